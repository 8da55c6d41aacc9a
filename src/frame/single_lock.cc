/*
 * Enters a critical section once, whichever constructor is used, and leaves it on destruction.
 */
#include "frame/single_lock.h"

CSingleLock::CSingleLock(CCritSec* pCS) : CSingleLock(pCS->Native()) {}

CSingleLock::CSingleLock(CRITICAL_SECTION* pCS) : m_pCS(pCS), m_bLocked(1) {
  EnterCriticalSection(m_pCS);
}

CSingleLock::~CSingleLock() {
  if (m_bLocked) LeaveCriticalSection(m_pCS);
  m_bLocked = 0;
}
