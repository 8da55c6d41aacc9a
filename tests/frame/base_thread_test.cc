// BaseThread: start, the stop signal, waiting for the end, restarts and teardown.
#include <atomic>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "frame/base_thread.h"

namespace {

// A worker whose body either runs until the stop event is set or returns at once; on the way
// out it may linger, so that a wait that returns too early shows.
class CTestWorker : public BaseThread {
 public:
  enum Mode { kUntilStop, kReturnAtOnce };
  explicit CTestWorker(Mode mode, int lingerMs = 0) : m_mode(mode), m_nLingerMs(lingerMs) {}
  // The body reads this object's members: stop it before they go.
  ~CTestWorker() override {
    SignalStop();
    WaitForExit();
  }

  HANDLE thread() const { return m_hThread; }
  HANDLE stopEvent() const { return m_hStopEvent; }
  HANDLE doneEvent() const { return m_hDoneEvent; }

  std::atomic<int> entries{0};
  std::atomic<int> exits{0};
  std::atomic<int> comCount{-1};  // CoInitialize count seen by the body

 protected:
  void svc() override {
    comCount = CoInitializeCountForThisThread();
    ++entries;
    if (m_mode == kUntilStop)
      while (!IsStopSignaled()) Sleep(1);
    if (m_nLingerMs) Sleep(m_nLingerMs);
    ++exits;
  }

 private:
  const Mode m_mode;
  const int m_nLingerMs;
};

// A thread that is alive is not started again; it runs its body once with COM initialised.
TEST(BaseThreadThreadTest, StartOnRunningThreadReturnsZero) {
  CTestWorker w(CTestWorker::kUntilStop);
  EXPECT_EQ(w.GetThreadState(), (uint32_t)BaseThread::kNeverStarted);
  EXPECT_EQ(w.thread(), nullptr);
  EXPECT_EQ(w.StartThread(), 1);
  EXPECT_EQ(w.GetThreadState(), (uint32_t)BaseThread::kRunning);
  EXPECT_EQ(WaitForSingleObject(w.stopEvent(), 0), WAIT_TIMEOUT) << "reset before the start";
  EXPECT_EQ(WaitForSingleObject(w.doneEvent(), 0), WAIT_TIMEOUT) << "reset before the start";
  ASSERT_TRUE(WaitUntil([&] { return w.entries.load() == 1; }));
  HANDLE first = w.thread();
  EXPECT_EQ(w.StartThread(), 0);
  EXPECT_EQ(w.thread(), first);
  EXPECT_EQ(w.GetThreadState(), (uint32_t)BaseThread::kRunning);
  EXPECT_EQ(w.SignalStop(), 1);
  EXPECT_EQ(w.WaitForExit(), 0u);
  EXPECT_EQ(w.entries.load(), 1);
  EXPECT_EQ(w.exits.load(), 1);
  EXPECT_EQ(w.comCount.load(), 1);
}

// A body that returns by itself leaves the state at ended with the done event set; waiting
// and stopping then do nothing, and the thread can be started again, as often as wanted.
TEST(BaseThreadThreadTest, BodyReturningByItselfAndRestart) {
  CTestWorker w(CTestWorker::kReturnAtOnce);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(w.StartThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return w.GetThreadState() == BaseThread::kEnded; }));
    EXPECT_EQ(WaitForSingleObject(w.doneEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(w.WaitForExit(), 0u);
    EXPECT_EQ(w.SignalStop(), 0);
    EXPECT_EQ(WaitForSingleObject(w.stopEvent(), 0), WAIT_TIMEOUT) << "nothing to signal";
    EXPECT_EQ(w.entries.load(), run);
    ASSERT_TRUE(WaitUntil([&] { return w.exits.load() == run; }));
  }
}

// SignalStop and WaitForExit return only once the thread has ended: its body has run to
// its end, the done event and the thread handle are signalled. A second wait returns at once.
TEST(BaseThreadThreadTest, WaitReturnsOnlyAfterTheThreadEnded) {
  CTestWorker w(CTestWorker::kUntilStop, /*lingerMs=*/50);
  ASSERT_EQ(w.StartThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return w.entries.load() == 1; }));
  EXPECT_EQ(w.SignalStop(), 1);
  EXPECT_EQ(w.WaitForExit(), 0u);
  EXPECT_EQ(w.exits.load(), 1);
  EXPECT_EQ(w.GetThreadState(), (uint32_t)BaseThread::kEnded);
  EXPECT_EQ(WaitForSingleObject(w.doneEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(w.thread(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(w.WaitForExit(), 0u);
  EXPECT_EQ(w.SignalStop(), 0);
}

// Teardown of an object that never started a thread returns at once; before the start both
// events are set and nothing is alive to stop or wait for.
TEST(BaseThreadThreadTest, TeardownOfNeverStartedObject) {
  auto* w = new CTestWorker(CTestWorker::kUntilStop);
  EXPECT_EQ(WaitForSingleObject(w->stopEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(w->doneEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(w->SignalStop(), 0);
  EXPECT_EQ(w->WaitForExit(), 0u);
  EXPECT_FALSE(w->IsThreadAlive());
  delete w;
  BaseThread plain;  // the same through the base class alone
  EXPECT_EQ(plain.GetThreadState(), (uint32_t)BaseThread::kNeverStarted);
}

// A body that reads nothing of its subclass, stopped by the BaseThread teardown alone: the
// destructor returns only after the body has returned.
class CExternalWorker : public BaseThread {
 public:
  explicit CExternalWorker(std::atomic<int>* state) : m_pState(state) {}

 protected:
  void svc() override {
    std::atomic<int>* state = m_pState;  // read once, before the subclass may go
    state->store(1);
    while (!IsStopSignaled()) Sleep(1);
    Sleep(30);
    state->store(2);
  }

 private:
  std::atomic<int>* const m_pState;
};

TEST(BaseThreadThreadTest, TeardownStopsAndWaitsForARunningThread) {
  std::atomic<int> state{0};
  auto* w = new CExternalWorker(&state);
  ASSERT_EQ(w->StartThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return state.load() == 1; }));
  delete w;
  EXPECT_EQ(state.load(), 2);
}

// The default body idles while paused; the stop signal clears the pause, so the body sees the
// stop and returns.
class CPausableThread : public BaseThread {
 public:
  void Pause() {
    m_nPauseCount = 1;
    m_nState = kPaused;
  }
  int32_t PauseCount() const { return m_nPauseCount.load(); }
};

TEST(BaseThreadThreadTest, StopSignalClearsPause) {
  CPausableThread t;
  ASSERT_EQ(t.StartThread(), 1);
  t.Pause();
  EXPECT_TRUE(t.IsThreadAlive());
  EXPECT_EQ(t.SignalStop(), 1);
  EXPECT_EQ(t.PauseCount(), 0);
  EXPECT_NE(t.GetThreadState(), (uint32_t)BaseThread::kPaused);
  EXPECT_EQ(t.WaitForExit(), 0u);
  EXPECT_EQ(t.GetThreadState(), (uint32_t)BaseThread::kEnded);
}

}  // namespace
