// CSingleLock: holds a critical section for the span of one scope, on every path out of it.
// With a CCritSec the thread-safety analysis sees the scope as holding that lock.
#ifndef FRAME_SINGLE_LOCK_H
#define FRAME_SINGLE_LOCK_H

#include "base/thread_annotations.h"
#include "frame/crit_sec.h"
#include "platform/win32.h"

class SCOPED_CAPABILITY CSingleLock {
 public:
  explicit CSingleLock(CCritSec* pCS) ACQUIRE(pCS);
  // A raw critical section: the analysis sees the lock, but no member can name it in
  // GUARDED_BY; prefer CCritSec.
  explicit CSingleLock(CRITICAL_SECTION* pCS) ACQUIRE(pCS);
  virtual ~CSingleLock() RELEASE();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CRITICAL_SECTION* m_pCS;
  uint32_t m_bLocked;
};

#endif  // FRAME_SINGLE_LOCK_H
