// A host source for the black-box tests of the camera adapter: compiled, like a third-party
// host, against include/ alone. It hands out packed 32-bit BGRA frames (or YUY2 frames in a
// planar record) that the test publishes, answers Start with results the test chooses, and
// records the control commands that reach it.
//
// Threads: the module's converter worker calls LockFrame/UnlockFrame while the test thread
// publishes; m_lock guards everything, and a published frame is replaced only while no
// consumer holds it.
#ifndef TESTS_API_CAMERA_API_SOURCE_H
#define TESTS_API_CAMERA_API_SOURCE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <string.h>

#include <lumivex/lumivex.h>

#include "../fakes/wait_until.h"

class ApiSource : public ICaptureStreamEx, public ICaptureStreamControl {
 public:
  ApiSource(uint32_t fourcc, int32_t width, int32_t height) : m_fourcc(fourcc), m_w(width), m_h(height) {}
  virtual ~ApiSource() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
      *ppv = static_cast<ICaptureStreamEx*>(this);
    else if (IsEqualGUID(riid, IID_ICaptureStreamControl))
      *ppv = static_cast<ICaptureStreamControl*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The test owns the object; the count is only observed.
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--m_ref; }

  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_starts;
    if (m_startResults.empty()) return S_OK;
    HRESULT hr = m_startResults.front();
    m_startResults.pop_front();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** pp) override {
    if (!pp) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_has || m_held) {
      *pp = nullptr;
      return E_FAIL;
    }
    m_held = true;
    *pp = &m_frame;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_held = false;
    }
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* p) override {
    if (!p) return E_POINTER;
    // Host-owned bytes carry a pattern, so that a description passed on can be checked.
    for (size_t i = 0; i < sizeof *p; ++i) reinterpret_cast<uint8_t*>(p)[i] = HostByte(i);
    p->nFourCC = m_fourcc;
    p->nWidth = m_w;
    p->nHeight = m_h;
    p->dFrameRate = 30.0;
    p->nOrigWidth = p->nOrigHeight = 0;
    p->nColorSpace = 0;
    p->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Control(uint32_t code, void*) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_controls.push_back(code);
    return S_OK;
  }

  static uint8_t HostByte(size_t i) { return (uint8_t)(i * 13 + 5); }

  // Publishes a picture: BGRA pixels (top row first) for a BGRA source, YUY2 bytes for a
  // YUY2 source, with stamp seq; waits while a consumer holds the previous one.
  void Publish(std::vector<uint8_t> pixels, int64_t seq) {
    std::unique_lock<std::mutex> lk(m_lock);
    m_cv.wait(lk, [&] { return !m_held; });
    m_pixels = std::move(pixels);
    memset(&m_frame, 0, sizeof m_frame);
    m_frame.nFrameType = 2;
    m_frame.nDataKind = FRAME_DATAKIND_PICTURE;
    if (m_fourcc == FOURCC_YUY2) {
      m_frame.nLayout = FRAME_LAYOUT_PLANAR;
      m_frame.pPlane[0] = m_pixels.data();
      m_frame.nPlaneWidth = m_w;
      m_frame.nPlaneHeight = m_h;
      m_frame.nStride[0] = m_w * 2;
    } else {
      m_frame.nLayout = FRAME_LAYOUT_PACKED;
      m_frame.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      m_frame.bmiHeader.biWidth = m_w;
      m_frame.bmiHeader.biHeight = m_h;
      m_frame.bmiHeader.biPlanes = 1;
      m_frame.bmiHeader.biBitCount = 32;
      m_frame.bmiHeader.biSizeImage = (DWORD)(m_w * m_h * 4);
      m_frame.pBits = m_pixels.data();
    }
    m_frame.nSequence = seq;
    m_has = true;
  }
  void SetStartResults(std::deque<HRESULT> r) {
    std::lock_guard<std::mutex> g(m_lock);
    m_startResults = std::move(r);
  }
  std::vector<uint32_t> Controls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_controls;
  }
  int Starts() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_starts;
  }
  long RefCount() const { return m_ref.load(); }

 private:
  const uint32_t m_fourcc;
  const int32_t m_w, m_h;
  std::atomic<long> m_ref{1};
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_has = false, m_held = false;
  FrameRecord m_frame{};
  std::vector<uint8_t> m_pixels;
  std::deque<HRESULT> m_startResults;
  std::vector<uint32_t> m_controls;
  int m_starts = 0;
};

#endif  // TESTS_API_CAMERA_API_SOURCE_H
