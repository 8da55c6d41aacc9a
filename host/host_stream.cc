#include "host_stream.h"

#include <chrono>

HostStream::HostStream(uint32_t fourcc, int32_t width, int32_t height, double fps)
    : HostSource(fourcc, width, height, fps) {}

// Subclasses stop the producer in their own destructors, before their members go.
HostStream::~HostStream() { StopProducer(); }

HRESULT HostStream::Start() {
  base::MutexLock g(&m_threadLock);
  if (m_bStarted) return S_OK;
  if (!m_bPrepared) {
    if (!Prepare()) return E_FAIL;
    m_bPrepared = true;
  }
  m_bStop = false;
  try {
    m_thread = std::thread(&HostStream::ProducerLoop, this);
  } catch (...) {
    return E_FAIL;
  }
  m_bStarted = true;
  return S_OK;
}

void HostStream::StopProducer() {
  std::thread t;
  {
    base::MutexLock g(&m_threadLock);
    if (!m_bStarted) return;
    m_bStarted = false;
    t = std::move(m_thread);
  }
  {
    base::MutexLock g(&m_stopMutex);
    m_bStop = true;
  }
  m_stopCv.notify_all();
  // Taking m_mutex once orders the stop flag before a producer that is about to wait for a
  // held frame, so the notification cannot be lost.
  { base::MutexLock g(&m_mutex); }
  m_cv.notify_all();
  if (t.joinable()) t.join();
}

void HostStream::ProducerLoop() {
  const int64_t period = (int64_t)(1e9 / (FrameRate() > 0 ? FrameRate() : 30.0));
  int64_t next = HostNowNS();
  for (int64_t n = 0; !m_bStop.load(); ++n) {
    // Sleep until this picture's time; the stop commands wake the thread at once.
    {
      base::MutexLock lk(&m_stopMutex);
      auto wait = std::chrono::nanoseconds(next - HostNowNS());
      if (wait.count() > 0) m_stopCv.wait_for(lk.Native(), wait, [&] { return m_bStop.load(); });
      if (m_bStop.load()) break;
    }
    int back;
    {
      base::MutexLock g(&m_mutex);
      back = 1 - m_nFront;
    }
    // The back buffer is never handed out, so it is written without the lock.
    if (Produce(&m_frames[back], n)) {
      base::MutexLock lk(&m_mutex);
      // Swap only while no consumer holds the published frame.
      while (m_bHeld && !m_bStop.load()) m_cv.wait(lk.Native());
      if (m_bStop.load()) break;
      m_nFront = back;
      m_frames[back].record.nSequence = ++m_nSequence;
      m_bHasFrame = true;
      CountProduced();
    }
    next += period;
    // Behind by more than a frame (a slow encoder, a stalled machine): start the clock anew
    // instead of producing a burst.
    int64_t now = HostNowNS();
    if (now - next > period) next = now;
  }
}

HRESULT HostStream::LockFrame(FrameRecord** ppFrame) {
  if (!ppFrame) return E_POINTER;
  base::MutexLock g(&m_mutex);
  if (!m_bHasFrame || m_bHeld) {
    *ppFrame = nullptr;
    return E_FAIL;
  }
  m_bHeld = true;
  *ppFrame = &m_frames[m_nFront].record;
  return S_OK;
}

HRESULT HostStream::UnlockFrame(FrameRecord*) {
  {
    base::MutexLock g(&m_mutex);
    if (!m_bHeld) return S_OK;
    m_bHeld = false;
  }
  m_cv.notify_all();
  return S_OK;
}

HRESULT HostStream::Control(uint32_t nCommand, void*) {
  switch (nCommand) {
    case CAPTURE_CMD_STOP:
    case CAPTURE_CMD_STOP_SIGNAL_3:
    case CAPTURE_CMD_STOP_SIGNAL_4:
      StopProducer();
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}
