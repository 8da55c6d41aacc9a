// CSingleLock holds its critical section for its scope, and leaves it on every way out.
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "frame/single_lock.h"

namespace {

// Whether a thread other than the caller can take the critical section now. (The owner itself
// always can: critical sections are recursive.)
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
  bool got = false;
  std::thread t([&] {
    got = TryEnterCriticalSection(cs) != FALSE;
    if (got) LeaveCriticalSection(cs);
  });
  t.join();
  return got;
}

enum class Path { kEnd, kEarlyReturn, kThrow, kNested };

// A method guarded by one CSingleLock that leaves by the given path. heldInside records
// whether the section was held while it ran. Outside the analysis: the nested path enters the
// same section twice on purpose (critical sections are recursive).
int Guarded(CRITICAL_SECTION* cs, Path path, bool* heldInside) NO_THREAD_SAFETY_ANALYSIS {
  CSingleLock lock(cs);
  *heldInside = !OtherThreadCanEnter(cs);
  if (path == Path::kEarlyReturn) return 1;
  if (path == Path::kThrow) throw std::runtime_error("leaves by unwinding");
  if (path == Path::kNested) {
    CSingleLock again(cs);  // the same section a second time, on the same thread
    *heldInside = *heldInside && !OtherThreadCanEnter(cs);
  }
  return 0;
}

TEST(CSingleLockThreadTest, LeavesOnEveryPathOut) {
  struct Case {
    const char* name;
    Path path;
  };
  const Case kCases[] = {{"end of scope", Path::kEnd},
                         {"early return", Path::kEarlyReturn},
                         {"exception", Path::kThrow},
                         {"nested on the same section", Path::kNested}};
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    bool heldInside = false;
    try {
      Guarded(&cs, c.path, &heldInside);
    } catch (const std::runtime_error&) {
      EXPECT_EQ(c.path, Path::kThrow);
    }
    EXPECT_TRUE(heldInside);
    EXPECT_TRUE(OtherThreadCanEnter(&cs)) << "still held after the scope";
  }
  DeleteCriticalSection(&cs);
}

}  // namespace
