// Kernel objects of the platform layer: events, waits, thread handles, recursive critical
// sections, interlocked counters and Sleep.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A manual-reset event stays set for every wait until it is reset; an auto-reset one lets
// exactly one wait through per SetEvent.
TEST(EventTest, ResetModes) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    // Results of three zero-timeout waits after creation, and after a SetEvent.
    DWORD afterCreate[3];
    DWORD afterSet[3];
  };
  const Case kCases[] = {
      {"manual, unset", TRUE, FALSE, {WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
       {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0}},
      {"manual, set", TRUE, TRUE, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
       {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0}},
      {"auto, unset", FALSE, FALSE, {WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
       {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT}},
      {"auto, set", FALSE, TRUE, {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT},
       {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    for (DWORD expected : c.afterCreate) EXPECT_EQ(WaitForSingleObject(e, 0), expected);
    EXPECT_TRUE(SetEvent(e));
    for (DWORD expected : c.afterSet) EXPECT_EQ(WaitForSingleObject(e, 0), expected);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

// A timed wait on an event that nobody sets times out, and not before its time.
TEST(EventTest, TimedWaitTimesOut) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  for (DWORD ms : {1u, 30u, 1001u}) {
    SCOPED_TRACE(ms);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), (int64_t)ms);
  }
  CloseHandle(e);
}

// Calls on handles that are not events or threads fail instead of touching anything.
TEST(EventTest, BadHandlesFail) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(nullptr));
  uint64_t notAnObject[4] = {0, 0, 0, 0};
  EXPECT_EQ(WaitForSingleObject(notAnObject, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(notAnObject));
}

// One SetEvent on a manual-reset event releases every thread that waits on it, and wakes a
// timed wait before its time-out.
TEST(EventThreadTest, SetReleasesEveryWaiter) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  std::atomic<int> started{0};
  std::vector<DWORD> results(5, WAIT_FAILED);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      ++started;
      results[i] = WaitForSingleObject(e, i == 0 ? 60000 : INFINITE);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 5; }));
  EXPECT_TRUE(SetEvent(e));
  for (auto& t : threads) t.join();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i], WAIT_OBJECT_0) << "waiter " << i;
  CloseHandle(e);
}

// A SetEvent on a manual-reset event releases every thread waiting at that moment, even when
// a ResetEvent follows at once: no waiter may miss the pulse.
TEST(EventThreadTest, SetThenResetReleasesEveryWaiter) {
  constexpr int kWaiters = 40;
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
      threads.emplace_back([&] {
        if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++released;
      });
    ASSERT_TRUE(WaitUntil([&] { return WaitingThreadCount(e) == kWaiters; }));
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(ResetEvent(e));
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_EQ(WaitingThreadCount(e), 0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
  CloseHandle(e);
}

// A wait that begins after the pulse is not released by it.
TEST(EventThreadTest, PulseIsOverForLaterWaiters) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  SetEvent(e);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitingThreadCount(e), 0);
  EXPECT_EQ(WaitingThreadCount(nullptr), -1);
  CloseHandle(e);
}

struct ThreadArgs {
  HANDLE hGo;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<DWORD> threadId{0};
};

unsigned BlockUntilGo(void* p) {
  auto* a = static_cast<ThreadArgs*>(p);
  a->threadId = GetCurrentThreadId();
  ++a->runs;
  WaitForSingleObject(a->hGo, INFINITE);
  a->finished = true;
  return 0;
}

// A thread handle is signalled once the thread's function has returned, and stays signalled.
TEST(ThreadHandleThreadTest, WaitableUntilTheThreadEnds) {
  ThreadArgs args;
  args.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BlockUntilGo, &args, 0, nullptr));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return args.runs.load() == 1; }));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
  EXPECT_NE(args.threadId.load(), GetCurrentThreadId());
  SetEvent(args.hGo);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(args.finished.load());
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(args.runs.load(), 1);
  EXPECT_TRUE(CloseHandle(h));
  CloseHandle(args.hGo);
}

// Closing the handle of a running thread leaves the thread to run to its end.
TEST(ThreadHandleThreadTest, CloseWhileRunning) {
  ThreadArgs args;
  args.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BlockUntilGo, &args, 0, nullptr));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return args.runs.load() == 1; }));
  EXPECT_TRUE(CloseHandle(h));
  SetEvent(args.hGo);
  EXPECT_TRUE(WaitUntil([&] { return args.finished.load(); }));
  CloseHandle(args.hGo);
}

// Set by a thread-local object's destructor, which runs after the thread's start function
// has returned, on the way to the thread's end.
struct ExitMarker {
  std::atomic<bool>* pDone = nullptr;
  ~ExitMarker() {
    if (!pDone) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pDone->store(true);
  }
};
thread_local ExitMarker t_exitMarker;

unsigned MarkOnExit(void* p) {
  t_exitMarker.pDone = static_cast<std::atomic<bool>*>(p);
  return 0;
}

// The handle is signalled only once the thread has terminated: after the thread-local
// destructors, for every waiter at once, with or without a time limit.
TEST(ThreadHandleThreadTest, SignalledOnlyAfterTheThreadTerminated) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> done{false};
    HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, MarkOnExit, &done, 0, nullptr));
    ASSERT_NE(h, nullptr);
    std::vector<std::thread> waiters;
    std::atomic<int> sawDone{0};
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&, i] {
        if (WaitForSingleObject(h, i == 0 ? INFINITE : 60000) == WAIT_OBJECT_0 && done.load())
          ++sawDone;
      });
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(sawDone.load(), 3);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST(ThreadHandleTest, NoFunctionNoThread) {
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

// The owner may enter its critical section again; others get it only after as many leaves.
TEST(CriticalSectionThreadTest, RecursiveOwnership) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  auto otherThreadGets = [&cs] {
    BOOL got = FALSE;
    std::thread t([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    return got != FALSE;
  };
  EXPECT_TRUE(otherThreadGets());
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // third level, same thread
  EXPECT_FALSE(otherThreadGets());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(otherThreadGets());  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(otherThreadGets());
  DeleteCriticalSection(&cs);
}

// Threads that update a plain counter under a critical section (entered twice each time) lose
// no update.
TEST(CriticalSectionThreadTest, MutualExclusion) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  int64_t counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        counter = counter + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, (int64_t)kThreads * kRounds);
  DeleteCriticalSection(&cs);
}

// The return values of the interlocked operations, as Windows defines them.
TEST(InterlockedTest, ResultValues) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 42), 5);  // the previous value
  EXPECT_EQ(v, 42);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 41), 42);  // no match: unchanged
  EXPECT_EQ(v, 42);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 42), 42);  // match: swapped
  EXPECT_EQ(v, 7);
  v = 0;
  EXPECT_EQ(InterlockedDecrement(&v), -1);
  v = INT32_MAX;
  EXPECT_EQ(InterlockedIncrement(&v), INT32_MIN);  // wraps like a 32-bit register
}

TEST(InterlockedThreadTest, ConcurrentCountsAreExact) {
  volatile LONG up = 0, down = 0, both = 0;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        InterlockedIncrement(&up);
        InterlockedDecrement(&down);
        InterlockedIncrement(&both);
        InterlockedDecrement(&both);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(up, kThreads * kRounds);
  EXPECT_EQ(down, -kThreads * kRounds);
  EXPECT_EQ(both, 0);
}

TEST(SleepTest, SleepsAtLeastTheTimeAsked) {
  for (DWORD ms : {0u, 1u, 25u}) {
    SCOPED_TRACE(ms);
    const auto start = Clock::now();
    Sleep(ms);
    EXPECT_GE(ElapsedMs(start), (int64_t)ms);
  }
}

}  // namespace
