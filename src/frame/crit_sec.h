// CCritSec: a critical section (recursive, like every critical section of the system) that the
// thread-safety analysis knows as a lock. Members name it in GUARDED_BY; CSingleLock holds it
// for a scope.
#ifndef FRAME_CRIT_SEC_H
#define FRAME_CRIT_SEC_H

#include "base/thread_annotations.h"
#include "platform/win32.h"

class CAPABILITY("mutex") CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_cs); }
  ~CCritSec() { DeleteCriticalSection(&m_cs); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Enter() ACQUIRE() { EnterCriticalSection(&m_cs); }
  void Leave() RELEASE() { LeaveCriticalSection(&m_cs); }
  bool TryEnter() TRY_ACQUIRE(true) { return TryEnterCriticalSection(&m_cs) != 0; }

  CRITICAL_SECTION* Native() { return &m_cs; }

 private:
  CRITICAL_SECTION m_cs;
};

#endif  // FRAME_CRIT_SEC_H
