// Mutex and MutexLock: a std::mutex that the thread-safety analysis knows as a lock, and its
// scoped holder, for code that stands on the C++ library alone (the stand-in libraries, the
// host). Members name the mutex in GUARDED_BY; a MutexLock holds it for one scope.
//   base::Mutex m_mu;
//   int m_count GUARDED_BY(m_mu) = 0;
//   { base::MutexLock lock(&m_mu); ++m_count; }
// Not recursive. Waiting on a condition: a MutexLock's Native() gives the std::unique_lock
// that std::condition_variable needs.
#ifndef BASE_MUTEX_H
#define BASE_MUTEX_H

#include <mutex>

#include "base/thread_annotations.h"

namespace base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { m_mu.lock(); }
  void Unlock() RELEASE() { m_mu.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return m_mu.try_lock(); }

  std::mutex& Native() { return m_mu; }

 private:
  std::mutex m_mu;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : m_lock(mu->Native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For std::condition_variable::wait: the wait leaves and enters the mutex again, and the
  // scope holds it whenever the wait returns.
  std::unique_lock<std::mutex>& Native() { return m_lock; }

 private:
  std::unique_lock<std::mutex> m_lock;
};

}  // namespace base

#endif  // BASE_MUTEX_H
