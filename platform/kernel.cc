// Kernel objects on POSIX threads: events, threads that can be waited on, recursive critical
// sections, interlocked counters, Sleep and the code-page conversion.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/posix_mutex.h"
#include "platform/win32.h"

namespace {

// Every waitable handle is one of these. A handle's object is reference counted: the handle
// holds one reference, a running thread another, and each wait one for its duration.
//
// A thread handle is signalled only once its thread has terminated, as on Windows: when the
// start function has returned, the first waiter joins the thread, and every waiter sees the
// handle signalled only after that join. So a caller that waited for a thread knows that no
// instruction of this layer (nor a thread-local destructor) still runs on it, and may unload
// the code the thread ran.
struct KernelObject {
  enum Kind { kEvent = 0x45564E54, kThread = 0x54485244 };
  KernelObject(Kind k, bool manual, bool initiallySignaled)
      : kind(k), manualReset(manual), signaled(initiallySignaled) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~KernelObject() {
    // A thread nobody waited for releases its own resources when it ends.
    if (kind == kThread && started && !signaled) pthread_detach(tid);
    pthread_cond_destroy(&cond);
  }
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  const Kind kind;
  const bool manualReset;  // events: a wait that ends leaves the event set
  std::atomic<int> refs{1};
  PosixMutex mutex;
  pthread_cond_t cond;  // signalled with mutex held, waited on with it
  // An event: it is set. A thread: it has terminated and been joined.
  bool signaled GUARDED_BY(mutex);
  // Event only: raised by every SetEvent. A wait on a manual-reset event ends when the count
  // differs from the one it started with, so a SetEvent releases every thread waiting at that
  // moment even when a ResetEvent follows at once.
  uint64_t generation GUARDED_BY(mutex) = 0;
  // Threads waiting on the object now; read by tests.
  int waiters GUARDED_BY(mutex) = 0;
  // Thread only, written before the thread starts and read-only after.
  unsigned (*start)(void*) = nullptr;
  void* arg = nullptr;
  pthread_t tid{};
  bool started = false;                      // tid names a joinable thread
  bool returned GUARDED_BY(mutex) = false;  // the start function has returned
  bool joining GUARDED_BY(mutex) = false;   // a waiter is joining the thread
};

KernelObject* AsObject(HANDLE h) {
  auto* o = static_cast<KernelObject*>(h);
  if (!o || (o->kind != KernelObject::kEvent && o->kind != KernelObject::kThread)) return nullptr;
  return o;
}

void* ThreadMain(void* p) {
  auto* o = static_cast<KernelObject*>(p);
  o->start(o->arg);
  {
    PosixLock hold(&o->mutex);
    o->returned = true;
    pthread_cond_broadcast(&o->cond);
  }
  o->Release();
  return nullptr;
}

// True once the wait on o is over: the event is set (or, manual-reset, was set since the wait
// began), or the thread has terminated. Called with o->mutex held; for a thread whose start
// function has returned, the first caller joins it with the mutex released.
bool WaitSatisfiedLocked(KernelObject* o, uint64_t startGeneration) REQUIRES(o->mutex) {
  if (o->signaled) return true;
  if (o->kind == KernelObject::kEvent) return o->manualReset && o->generation != startGeneration;
  if (!o->returned || o->joining) return false;
  // The thread has left its start function; only its last instructions remain, so the join
  // is short even for a wait with a time limit.
  o->joining = true;
  o->mutex.Unlock();
  pthread_join(o->tid, nullptr);
  o->mutex.Lock();
  o->joining = false;
  o->signaled = true;
  pthread_cond_broadcast(&o->cond);
  return true;
}

}  // namespace

int WaitingThreadCount(HANDLE h) {
  KernelObject* o = AsObject(h);
  if (!o) return -1;
  PosixLock hold(&o->mutex);
  return o->waiters;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
  return new (std::nothrow) KernelObject(KernelObject::kEvent, bManualReset != 0,
                                         bInitialState != 0);
}

BOOL SetEvent(HANDLE h) {
  KernelObject* o = AsObject(h);
  if (!o || o->kind != KernelObject::kEvent) return FALSE;
  PosixLock hold(&o->mutex);
  o->signaled = true;
  ++o->generation;
  pthread_cond_broadcast(&o->cond);
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  KernelObject* o = AsObject(h);
  if (!o || o->kind != KernelObject::kEvent) return FALSE;
  PosixLock hold(&o->mutex);
  o->signaled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds) {
  KernelObject* o = AsObject(h);
  if (!o) return WAIT_FAILED;
  struct timespec deadline;
  if (dwMilliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += dwMilliseconds / 1000;
    deadline.tv_nsec += (long)(dwMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  DWORD result = WAIT_OBJECT_0;
  o->AddRef();  // the object outlives a CloseHandle made while this wait runs
  o->mutex.Lock();
  const uint64_t startGeneration = o->generation;
  ++o->waiters;
  while (!WaitSatisfiedLocked(o, startGeneration)) {
    if (dwMilliseconds == 0) {
      result = WAIT_TIMEOUT;
      break;
    }
    if (dwMilliseconds == INFINITE) {
      pthread_cond_wait(&o->cond, o->mutex.Native());
    } else if (pthread_cond_timedwait(&o->cond, o->mutex.Native(), &deadline) == ETIMEDOUT &&
               !WaitSatisfiedLocked(o, startGeneration)) {
      result = WAIT_TIMEOUT;
      break;
    }
  }
  --o->waiters;
  if (result == WAIT_OBJECT_0 && o->kind == KernelObject::kEvent && !o->manualReset)
    o->signaled = false;
  o->mutex.Unlock();
  o->Release();
  return result;
}

BOOL CloseHandle(HANDLE h) {
  KernelObject* o = AsObject(h);
  if (!o) return FALSE;
  o->Release();
  return TRUE;
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned,
                         unsigned* threadId) {
  if (!start) return 0;
  auto* o = new (std::nothrow) KernelObject(KernelObject::kThread, true, false);
  if (!o) return 0;
  o->start = start;
  o->arg = arg;
  o->refs.store(2);  // the handle's and the running thread's
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
  // Joinable: the first wait on the handle, or its last release, joins or detaches it.
  int rc = pthread_create(&o->tid, &attr, ThreadMain, o);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete o;
    return 0;
  }
  o->started = true;
  if (threadId) *threadId = 0;
  return reinterpret_cast<uintptr_t>(o);
}

void Sleep(DWORD dwMilliseconds) {
  struct timespec ts;
  ts.tv_sec = dwMilliseconds / 1000;
  ts.tv_nsec = (long)(dwMilliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

DWORD GetCurrentThreadId() { return (DWORD)syscall(SYS_gettid); }

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(&cs->mutex) == 0;
}

LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

namespace {

// Decodes the UTF-8 sequence that starts at s[i] (i < len). Only the well-formed sequences of
// the Unicode standard are accepted: no overlong forms, no surrogates, nothing above U+10FFFF.
// A malformed sequence gives U+FFFD and consumes its longest valid prefix, at least one byte,
// so that the bytes after it are read afresh.
uint32_t DecodeUtf8(const unsigned char* s, size_t len, size_t i, size_t* used) {
  const uint32_t lead = s[i];
  if (lead < 0x80) {
    *used = 1;
    return lead;
  }
  size_t extra;
  uint32_t c;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // below: overlong
    if (lead == 0xED) hi = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // below: overlong
    if (lead == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    *used = 1;  // a continuation byte, an overlong lead (C0, C1) or F5..FF
    return 0xFFFD;
  }
  size_t k = 1;
  for (; k <= extra && i + k < len; ++k) {
    const unsigned b = s[i + k];
    if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) break;
    c = (c << 6) | (b & 0x3F);
  }
  *used = k;
  return k == extra + 1 ? c : 0xFFFD;
}

}  // namespace

// The system code page is UTF-8; each malformed sequence becomes one U+FFFD.
int MultiByteToWideChar(unsigned, DWORD, LPCSTR src, int cchMultiByte, LPWSTR dst,
                        int cchWideChar) {
  if (!src || cchMultiByte == 0 || cchMultiByte < -1 || cchWideChar < 0) return 0;
  if (cchWideChar > 0 && !dst) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const size_t len = cchMultiByte == -1 ? strlen(src) + 1 : (size_t)cchMultiByte;
  int written = 0;
  for (size_t i = 0; i < len;) {
    size_t used = 1;
    const uint32_t c = DecodeUtf8(s, len, i, &used);
    i += used;
    if (cchWideChar != 0) {
      if (written >= cchWideChar) return 0;  // buffer too small
      dst[written] = (wchar_t)c;
    }
    ++written;
  }
  return written;
}
