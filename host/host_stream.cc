#include "host_stream.h"

#include <string.h>
#include <time.h>

#include <chrono>

int64_t HostNowNS() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

HostStream::HostStream(uint32_t fourcc, int32_t width, int32_t height, double fps)
    : m_nFourCC(fourcc), m_nWidth(width), m_nHeight(height), m_dFrameRate(fps) {}

// Subclasses stop the producer in their own destructors, before their members go.
HostStream::~HostStream() { StopProducer(); }

void HostStream::SetDescription(uint32_t fourcc, int32_t width, int32_t height, double fps) {
  m_nFourCC = fourcc;
  m_nWidth = width;
  m_nHeight = height;
  m_dFrameRate = fps;
}

HRESULT HostStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
    p = static_cast<ICaptureStreamEx*>(this);
  else if (IsEqualGUID(riid, IID_ICaptureStreamControl))
    p = static_cast<ICaptureStreamControl*>(this);
  else if (IsEqualGUID(riid, IID_ICaptureStreamProperty))
    p = static_cast<ICaptureStreamProperty*>(this);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG HostStream::AddRef() { return (ULONG)__atomic_add_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST); }

ULONG HostStream::Release() {
  LONG n = __atomic_sub_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST);
  if (n == 0) delete this;
  return (ULONG)n;
}

HRESULT HostStream::Init() { return S_OK; }

HRESULT HostStream::Start() {
  std::lock_guard<std::mutex> g(m_threadLock);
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
    std::lock_guard<std::mutex> g(m_threadLock);
    if (!m_bStarted) return;
    m_bStarted = false;
    t = std::move(m_thread);
  }
  {
    std::lock_guard<std::mutex> g(m_stopMutex);
    m_bStop = true;
  }
  m_stopCv.notify_all();
  // Taking m_mutex once orders the stop flag before a producer that is about to wait for a
  // held frame, so the notification cannot be lost.
  { std::lock_guard<std::mutex> g(m_mutex); }
  m_cv.notify_all();
  if (t.joinable()) t.join();
}

void HostStream::ProducerLoop() {
  const int64_t period = (int64_t)(1e9 / (m_dFrameRate > 0 ? m_dFrameRate : 30.0));
  int64_t next = HostNowNS();
  for (int64_t n = 0; !m_bStop.load(); ++n) {
    // Sleep until this picture's time; the stop commands wake the thread at once.
    {
      std::unique_lock<std::mutex> lk(m_stopMutex);
      auto wait = std::chrono::nanoseconds(next - HostNowNS());
      if (wait.count() > 0) m_stopCv.wait_for(lk, wait, [&] { return m_bStop.load(); });
      if (m_bStop.load()) break;
    }
    int back;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      back = 1 - m_nFront;
    }
    // The back buffer is never handed out, so it is written without the lock.
    if (Produce(&m_frames[back], n)) {
      std::unique_lock<std::mutex> lk(m_mutex);
      // Swap only while no consumer holds the published frame.
      m_cv.wait(lk, [&] { return !m_bHeld || m_bStop.load(); });
      if (m_bStop.load()) break;
      m_nFront = back;
      m_frames[back].record.nSequence = ++m_nSequence;
      m_bHasFrame = true;
      m_nProduced.fetch_add(1);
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
  std::lock_guard<std::mutex> g(m_mutex);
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
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_bHeld) return S_OK;
    m_bHeld = false;
  }
  m_cv.notify_all();
  return S_OK;
}

HRESULT HostStream::GetStreamInfo(StreamInfo* pInfo) {
  if (!pInfo) return E_POINTER;
  // The default description (the values every holder starts from), then this stream's fields.
  InitStreamInfo(pInfo);
  pInfo->nFourCC = m_nFourCC;
  pInfo->nWidth = m_nWidth;
  pInfo->nHeight = m_nHeight;
  pInfo->dFrameRate = m_dFrameRate;
  pInfo->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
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

HRESULT HostStream::GetProperty(uint32_t nId, void* pBlock) {
  if (!pBlock) return E_POINTER;
  if (nId != 0) return E_INVALIDARG;
  uint32_t kind = CAPTURE_PROPERTY_KIND_ROW_MARK;
  memcpy(pBlock, &kind, sizeof kind);
  return S_OK;
}
