#include "frame/base_thread.h"

BaseThread::BaseThread()
    : m_hThread(nullptr),
      m_hStopEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_hDoneEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_nPauseCount(0),
      m_nState(kNeverStarted) {}

BaseThread::~BaseThread() {
  SignalStop();
  WaitForExit();
  // Destroyed by its own worker (DeferDeleteToWorker): the thread cannot wait for itself; its
  // handle is closed below and the thread ends on its own right after.
  if (m_hThread && !m_bDeleteOnExit.load()) WaitForSingleObject(m_hThread, INFINITE);
  m_nPauseCount = 0;
  m_nState = kNeverStarted;
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  if (m_hDoneEvent) CloseHandle(m_hDoneEvent);
  if (m_hThread) CloseHandle(m_hThread);
  m_hStopEvent = m_hDoneEvent = m_hThread = nullptr;
}

int BaseThread::StartThread() {
  if (IsThreadAlive()) return 0;
  ResetEvent(m_hStopEvent);
  ResetEvent(m_hDoneEvent);
  if (m_hThread) {
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // The state goes to running before the thread exists: a body that returns at once then
  // leaves the state at ended, not at a running state that no thread will ever clear.
  const uint32_t previous = m_nState.exchange(kRunning);
  m_nPauseCount = 0;
  m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadEntry, this, 0, nullptr));
  if (!m_hThread) {
    m_nState = previous;
    SetEvent(m_hStopEvent);
    SetEvent(m_hDoneEvent);
    return 0;
  }
  Sleep(1);
  return 1;
}

int BaseThread::SignalStop() {
  if (!IsThreadAlive()) return 0;
  SetEvent(m_hStopEvent);
  if (m_nPauseCount.load() > 0) {
    m_nPauseCount = 0;
    m_nState = kRunning;
  }
  return 1;
}

DWORD BaseThread::WaitForExit() {
  if (!IsThreadAlive() || IsWorkerThread()) return 0;
  DWORD r = WaitForSingleObject(m_hDoneEvent, INFINITE);
  if (r == WAIT_OBJECT_0) WaitForSingleObject(m_hThread, INFINITE);
  return r;
}

void BaseThread::svc() {
  for (;;) {
    while (m_nState.load() == kPaused) Sleep(10);
    if (IsStopSignaled()) return;
    Sleep(1);
  }
}

bool BaseThread::IsStopSignaled() const {
  return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}

bool BaseThread::DeferDeleteToWorker() {
  if (!IsWorkerThread()) return false;
  m_bDeleteOnExit = true;
  SetEvent(m_hStopEvent);
  return true;
}

unsigned BaseThread::ThreadEntry(void* p) {
  auto* self = static_cast<BaseThread*>(p);
  CoInitialize(nullptr);
  self->m_dwThreadId = GetCurrentThreadId();
  self->svc();
  self->m_dwThreadId = 0;
  SetEvent(self->m_hDoneEvent);
  self->m_nState = kEnded;
  // The last reference went while the body ran on this thread: the object is destroyed here,
  // now that the body has returned. Nothing below touches it.
  if (self->m_bDeleteOnExit.load()) delete self;
  CoUninitialize();
  return 0;
}
