// BaseThread: one worker thread per object, with a stop event that the body polls and a done
// event that the thread sets when the body has returned.
//
// BaseThread takes no lock of its own: the subclass serialises StartThread, SignalStop and
// WaitForExit under its own critical section. WaitForExit and the teardown block without a
// time limit, so a body must reach a stop-event test in bounded time, and a caller must not
// wait for the worker while holding a lock the body still has to take.
#ifndef FRAME_BASE_THREAD_H
#define FRAME_BASE_THREAD_H

#include <atomic>

#include "platform/win32.h"

class BaseThread {
 public:
  enum State : uint32_t { kNeverStarted = 0, kRunning = 1, kPaused = 2, kEnded = 3 };

  BaseThread();
  // Teardown: SignalStop, WaitForExit, wait for the thread, close every handle. A subclass
  // whose body uses its own members stops its worker in its own destructor first.
  virtual ~BaseThread();

  // Starts a thread running svc. Returns 1 when one was started, 0 when a thread is alive
  // (nothing changes) or could not be created (both events are then set).
  int StartThread();
  // Sets the stop event and clears pauses. Returns 0 when no thread is alive, else 1.
  int SignalStop();
  // Waits without time limit until the thread has ended. Returns 0 when no thread is alive or
  // the done event was set, else the failed wait's result. Called on the worker thread itself
  // (a stop from inside a call the body made), it returns 0 at once: the body ends after the
  // call returns to it.
  DWORD WaitForExit();
  // True when the caller runs on this object's worker thread.
  bool IsWorkerThread() const { return m_dwThreadId.load() == GetCurrentThreadId(); }

  uint32_t GetThreadState() const { return m_nState.load(); }
  bool IsThreadAlive() const {
    uint32_t s = m_nState.load();
    return s == kRunning || s == kPaused;
  }

 protected:
  // The thread body. The default one idles while paused and returns once the stop event is set.
  virtual void svc();
  // Tests the stop event without waiting.
  bool IsStopSignaled() const;
  // For a subclass whose last reference is dropped: on the worker's own thread (from inside a
  // call the body made), the object cannot be destroyed under the running body. Then the stop
  // event is set, the object is destroyed by the thread once the body has returned, and this
  // returns true; on any other thread it returns false and the caller destroys the object.
  bool DeferDeleteToWorker();

  HANDLE m_hThread;      // the running or last run thread; null before the first start
  HANDLE m_hStopEvent;   // manual-reset; set = the body must return
  HANDLE m_hDoneEvent;   // manual-reset; set by the thread after the body returned
  std::atomic<int32_t> m_nPauseCount;
  std::atomic<uint32_t> m_nState;  // State; written by the controller and by the thread
  std::atomic<DWORD> m_dwThreadId{0};  // the worker's id while its body runs, else 0
  std::atomic<bool> m_bDeleteOnExit{false};  // set by DeferDeleteToWorker

 private:
  static unsigned ThreadEntry(void* self);
};

#endif  // FRAME_BASE_THREAD_H
