#include "base/mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool TryLockFromAnotherThread(base::Mutex* mu) {
  bool locked = false;
  std::thread t([&] {
    if (mu->TryLock()) {
      locked = true;
      mu->Unlock();
    }
  });
  t.join();
  return locked;
}

TEST(MutexTest, AScopedLockHoldsTheMutexUntilItsScopeEnds) {
  base::Mutex mu;
  {
    base::MutexLock hold(&mu);
    EXPECT_FALSE(TryLockFromAnotherThread(&mu));
  }
  EXPECT_TRUE(TryLockFromAnotherThread(&mu));
}

// A condition wait through the scoped lock leaves the mutex while it waits and holds it again
// when it returns.
TEST(MutexTest, AConditionWaitLeavesTheMutexWhileItWaits) {
  base::Mutex mu;
  std::condition_variable cv;
  bool ready = false;  // guarded by mu
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting.load()) std::this_thread::yield();
    base::MutexLock hold(&mu);  // possible only while the waiter waits
    ready = true;
    cv.notify_all();
  });
  {
    base::MutexLock hold(&mu);
    waiting = true;
    // Bounded, so that a wait that never leaves the mutex fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready && cv.wait_until(hold.Native(), deadline) != std::cv_status::timeout) {
    }
    EXPECT_TRUE(ready);
    EXPECT_FALSE(TryLockFromAnotherThread(&mu));
  }
  setter.join();
}

}  // namespace
