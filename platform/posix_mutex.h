// PosixMutex and PosixLock: a pthread mutex that the thread-safety analysis knows as a lock,
// and its scoped holder, for the layer's own objects that wait on a pthread condition (kernel
// objects). Not part of win32.h. Not recursive.
//   PosixMutex mutex;
//   bool signaled GUARDED_BY(mutex) = false;
//   { PosixLock hold(&mutex); while (!signaled) pthread_cond_wait(&cond, mutex.Native()); }
#ifndef PLATFORM_POSIX_MUTEX_H
#define PLATFORM_POSIX_MUTEX_H

#include <pthread.h>

#include "base/thread_annotations.h"

class CAPABILITY("mutex") PosixMutex {
 public:
  PosixMutex() { pthread_mutex_init(&m_mutex, nullptr); }
  ~PosixMutex() { pthread_mutex_destroy(&m_mutex); }
  PosixMutex(const PosixMutex&) = delete;
  PosixMutex& operator=(const PosixMutex&) = delete;

  void Lock() ACQUIRE() { pthread_mutex_lock(&m_mutex); }
  void Unlock() RELEASE() { pthread_mutex_unlock(&m_mutex); }
  // For pthread_cond_wait and pthread_cond_timedwait, which leave the mutex and enter it again
  // before they return: the caller holds it throughout, as far as the analysis is concerned.
  pthread_mutex_t* Native() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

class SCOPED_CAPABILITY PosixLock {
 public:
  explicit PosixLock(PosixMutex* mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
  ~PosixLock() RELEASE() { m_mutex->Unlock(); }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  PosixMutex* const m_mutex;
};

#endif  // PLATFORM_POSIX_MUTEX_H
