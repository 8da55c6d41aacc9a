// CSingleLock: holds a critical section for the span of one scope, on every path out of it.
#ifndef FRAME_SINGLE_LOCK_H
#define FRAME_SINGLE_LOCK_H

#include "platform/win32.h"

class CSingleLock {
 public:
  explicit CSingleLock(CRITICAL_SECTION* pCS);
  virtual ~CSingleLock();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CRITICAL_SECTION* m_pCS;
  uint32_t m_bLocked;
};

#endif  // FRAME_SINGLE_LOCK_H
