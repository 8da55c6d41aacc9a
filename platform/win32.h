// The subset of Win32 that the system uses. On Windows this is simply the system headers; on
// POSIX the same names, types and semantics are provided by the sources in this folder.
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#include <lumivex/lvx_types.h>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <process.h>
#include <vfw.h>

// Library loading by name: a bare name is looked for in the folder of the module that holds
// the calling code, then in the system folder; never in the current directory or on PATH.
// A full path is loaded from exactly there; a relative one, which would be resolved against
// the current directory, is refused.
inline HMODULE LvxLoadLibraryBesideSelf(LPCWSTR name) {
  if (!name || !*name) return nullptr;
  const DWORD kSafe = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  const bool drive = ((name[0] | 0x20) >= L'a' && (name[0] | 0x20) <= L'z' && name[1] == L':' &&
                      (name[2] == L'\\' || name[2] == L'/'));
  if (drive || (name[0] == L'\\' && name[1] == L'\\')) return LoadLibraryExW(name, nullptr, kSafe);
  for (LPCWSTR c = name; *c; ++c)
    if (*c == L'\\' || *c == L'/' || *c == L':') return nullptr;
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH + 1];
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&LvxLoadLibraryBesideSelf), &self)) {
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);  // MAX_PATH: cut short
    if (n >= MAX_PATH) n = 0;
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    if (n > 0 && n + wcslen(name) < MAX_PATH) {
      wcscpy(path + n, name);
      if (HMODULE h = LoadLibraryExW(path, nullptr, kSafe)) return h;
    }
  }
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#undef LoadLibrary
#define LoadLibrary LvxLoadLibraryBesideSelf
#define LoadLibraryW LvxLoadLibraryBesideSelf

// For tests: 1 when COM is initialised on the calling thread, 0 otherwise (Windows keeps the
// count to itself).
inline int CoInitializeCountForThisThread() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr == RPC_E_CHANGED_MODE) return 1;
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE ? 1 : 0;
}
#else

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "base/thread_annotations.h"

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
struct CAPABILITY("mutex") CRITICAL_SECTION {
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

// ---- windows and drawing (X11) ---------------------------------------------------------------
// An HWND is an X11 window id. The layer opens its own display connection (DISPLAY) on first
// use and serialises every use of it, so each call may come from any thread, also while the
// window's owner works on the window over its own connection. Without a display, and on a
// window that does not exist (never did, or was destroyed by its owner), the calls fail the way
// Win32 calls fail on a bad window: GetDC gives null, GetClientRect gives FALSE and an empty
// rectangle. X errors caused by the layer's requests are turned into failed calls; they never
// reach the process's X error handler.
//
// Device contexts: a window DC (GetDC) draws into its window; a memory DC (CreateCompatibleDC)
// draws into the bitmap selected into it. Bitmaps (CreateCompatibleBitmap) are 32 bits per pixel
// in blue, green, red, x byte order, top row first, and live in shared memory that the server
// reads directly when the server offers MIT-SHM. Windows of depth 24 or 32 with a TrueColor
// visual of 8 bits per channel (red in the high byte) are supported; with any other visual
// CreateCompatibleBitmap fails.
typedef struct POINT {
  LONG x;
  LONG y;
} POINT;
typedef POINT* LPPOINT;
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;
typedef unsigned int UINT;
typedef void* HGDIOBJ;
typedef struct HDRAWDIB__* HDRAWDIB;

#define SRCCOPY 0x00CC0020u

// The client area: left and top 0, right and bottom its width and height. FALSE and an all-zero
// rectangle when the window can't be read.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// The window's outer rectangle (its border included) in screen (root window) coordinates.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// Converts a point of the client area to screen coordinates, in place.
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Marks a rectangle of the client area (null: the whole client area) for repainting: an expose
// event for it goes to the window's owner. With bErase the area is first cleared to the
// window's background.
BOOL InvalidateRect(HWND hWnd, LPCRECT lpRect, BOOL bErase);

// The DC of a window's client area (null: of the whole screen); null when the window can't be
// used. Released with ReleaseDC (returns 1 when released, 0 otherwise).
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// A memory DC compatible with hdc (null: with the screen). Its first selection gives back a
// stock 1x1 bitmap that DeleteObject leaves alone. Freed with DeleteDC.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// A cx x cy bitmap of hdc's depth; null for a size below 1, an unsupported visual or when
// memory runs out. Its pixels are undefined until drawn: BitBlt to a window leaves the window's
// background where the source was never drawn into.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Selects a bitmap into a memory DC; gives the previously selected one, null on failure (not a
// memory DC, not a bitmap, a bitmap selected into another DC, or of another depth).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Deletes a bitmap. FALSE for a handle that is not a bitmap and for a bitmap still selected
// into a DC (which stays usable), TRUE for the stock bitmap (which stays).
BOOL DeleteObject(HGDIOBJ ho);
// Copies a cx x cy rectangle from the source DC's bitmap at (x1, y1) to (x, y) of the
// destination: a window (XShmPutImage, waiting until the server has read the shared memory, or
// XPutImage) or another memory DC. Only SRCCOPY; the source must be a memory DC. The rectangle
// is clipped to the source bitmap (and to a destination bitmap).
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// DrawDib: scales a 32-bit uncompressed DIB (bottom-up for a positive biHeight, top-down for a
// negative one; rows of biWidth x 4 bytes) into a memory DC's bitmap with libyuv. The source
// rectangle (xSrc, ySrc, dxSrc, dySrc) is in picture coordinates, (0, 0) the top left; it must
// lie inside the picture. The destination rectangle is clipped to the bitmap. wFlags must be 0.
HDRAWDIB DrawDibOpen(void);
BOOL DrawDibClose(HDRAWDIB hdd);
BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                 LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc,
                 UINT wFlags);

// For tests: 1 when the layer's display connection puts images through MIT-SHM, 0 when it
// uses XPutImage (no extension, or the attach probe failed), -1 when there is no display.
int LvxWindowShmMode();

#endif  // _WIN32
#endif  // PLATFORM_WIN32_H
