// The subset of Win32 that the system uses. On Windows this is simply the system headers; on
// POSIX the same names, types and semantics are provided by the sources in this folder.
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#include <lumivex/lvx_types.h>

#ifdef _WIN32
#include <objbase.h>
#include <process.h>
#include <vfw.h>
#include <windows.h>
#else

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define CP_ACP 0u

typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void (*FARPROC)();
typedef struct SECURITY_ATTRIBUTES_* LPSECURITY_ATTRIBUTES;

// ---- kernel objects -------------------------------------------------------------------------
// Events are manual- or auto-reset; waitable handles are events and threads.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attrs, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// Waits for an event to be set or a thread to end. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED (bad handle).
// A manual-reset event releases every thread waiting at the time of a SetEvent, also when a
// ResetEvent follows at once; a thread handle is signalled once the thread has terminated.
DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds);
BOOL CloseHandle(HANDLE h);
int WaitingThreadCount(HANDLE h);  // threads inside a wait on h now; -1 for a bad handle (tests)

// Starts a thread running start(arg); the handle can be waited on and must be closed.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId);
void Sleep(DWORD dwMilliseconds);
DWORD GetCurrentThreadId();

// Critical sections are recursive: the owning thread may enter again and must leave as often.
// The lock lives inside the structure, so initialising one allocates nothing and cannot fail.
// Clang's thread-safety analysis knows it as a lock, so a scoped guard may name it.
#if defined(__clang__)
#define LVX_PLATFORM_LOCK_TYPE __attribute__((capability("mutex")))
#else
#define LVX_PLATFORM_LOCK_TYPE
#endif
struct LVX_PLATFORM_LOCK_TYPE CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

LONG InterlockedIncrement(volatile LONG* p);
LONG InterlockedDecrement(volatile LONG* p);
LONG InterlockedExchange(volatile LONG* p, LONG v);
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand);

// Converts a multibyte string (the system code page is UTF-8 here) to wide characters. With
// cchMultiByte -1 the terminating zero is converted too. Returns characters written (or
// needed, when cchWideChar is 0), 0 on failure.
int MultiByteToWideChar(unsigned codePage, DWORD flags, LPCSTR src, int cchMultiByte, LPWSTR dst,
                        int cchWideChar);

// ---- COM ------------------------------------------------------------------------------------
// There is no COM run time here: initialisation is counted per thread. CoInitialize returns
// S_OK for the first call on a thread and S_FALSE for nested ones.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
int CoInitializeCountForThisThread();  // for tests

// ---- modules --------------------------------------------------------------------------------
// Loads a library by name. Windows module names map to the local stand-ins (Korvane.dll ->
// libKorvane.so, ...). A bare name is looked for in the directory of this module first, then
// through the system's library directories, never in the current directory.
HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE h, LPCSTR procName);
BOOL FreeLibrary(HMODULE h);

#endif  // _WIN32
#endif  // PLATFORM_WIN32_H
