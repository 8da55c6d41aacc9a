// What both example hosts share: loading the module and creating its objects, a reference
// holder, and a capture source of the host's own (a moving test pattern).
#ifndef LUMIVEX_EXAMPLE_HOST_H
#define LUMIVEX_EXAMPLE_HOST_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <lumivex/lumivex.h>

// The module's path: the first argument, else the installed module that the build found;
// built without one, the module of this binary interface from the system's library folders.
inline std::string ModulePath(int argc, char** argv) {
  if (argc > 1) return argv[1];
#ifdef LUMIVEX_MODULE_PATH
  return LUMIVEX_MODULE_PATH;
#else
  return LUMIVEX_MODULE_FILE;
#endif
}

// Loads the module and returns its one export; the module stays loaded for the life of the
// process. Give a path: a bare file name is looked for in the system's library folders.
inline PFN_DllGetClassObject LoadModule(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  return reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
}

// One object of class clsid through its class factory, asked for interface riid.
inline HRESULT CreateObject(PFN_DllGetClassObject getClassObject, REFCLSID clsid, REFIID riid,
                            void** ppv) {
  void* p = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, &p);
  if (FAILED(hr)) return hr;
  IClassFactory* factory = static_cast<IClassFactory*>(p);
  hr = factory->CreateInstance(nullptr, riid, ppv);
  factory->Release();
  return hr;
}

// Holds one interface reference and releases it when it goes out of scope.
template <class I>
class Ref {
 public:
  Ref() = default;
  explicit Ref(I* p) : m_p(p) {}  // takes over a reference the caller owns
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (m_p) m_p->Release();
  }
  I* get() const { return m_p; }
  I* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void** out() { return reinterpret_cast<void**>(&m_p); }  // for QueryInterface, CreateObject
  template <class U>
  HRESULT As(REFIID riid, Ref<U>* to) const { return m_p->QueryInterface(riid, to->out()); }

 private:
  I* m_p = nullptr;
};

inline int64_t NowNS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A host capture source: YUY2 pictures (two pixels in four bytes: Y0 U Y1 V), the top half red,
// the bottom half blue, with a white column 16 pixels wide that moves 8 pixels a picture. It makes a picture when a
// consumer asks for one and the frame time has come, so it needs no thread of its own.
//
// Frame exchange: LockFrame hands out the one record and marks it held; the record and its
// pixels are written only inside LockFrame while nobody holds them, so they stay unchanged
// until the consumer's UnlockFrame. nSequence is the picture's number counted from 1.
class PatternSource final : public ICaptureStreamEx {
 public:
  PatternSource(int32_t width, int32_t height, double fps)
      : m_nWidth(width), m_nHeight(height), m_dFrameRate(fps),
        m_pixels((size_t)width * height * 2) {
    memset(&m_frame, 0, sizeof m_frame);
    m_frame.nFrameType = 2;
    m_frame.nDataKind = FRAME_DATAKIND_PICTURE;
    m_frame.nLayout = FRAME_LAYOUT_PACKED;
    m_frame.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_frame.bmiHeader.biWidth = width;
    m_frame.bmiHeader.biHeight = height;  // positive; the row order is in StreamInfo
    m_frame.bmiHeader.biPlanes = 1;
    m_frame.bmiHeader.biBitCount = 16;
    m_frame.bmiHeader.biSizeImage = (DWORD)m_pixels.size();
    m_frame.pBits = m_pixels.data();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_ICaptureStreamEx) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ICaptureStreamEx*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_nRef;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nStartNS == 0) m_nStartNS = NowNS();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override {
    if (!ppFrame) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *ppFrame = nullptr;
    if (m_nStartNS == 0 || m_bHeld) return E_FAIL;  // not started, or held by another consumer
    const int64_t due = (int64_t)((NowNS() - m_nStartNS) * m_dFrameRate / 1e9) + 1;
    if (due > m_frame.nSequence) Draw(due);
    m_bHeld = true;
    *ppFrame = &m_frame;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override {
    if (!pInfo) return E_POINTER;
    InitStreamInfo(pInfo);  // the defaults every description starts from
    pInfo->nFourCC = FOURCC_YUY2;
    pInfo->nWidth = m_nWidth;
    pInfo->nHeight = m_nHeight;
    pInfo->dFrameRate = m_dFrameRate;
    pInfo->nTopDownMark = STREAMINFO_TOPDOWN_MARK;  // the first row in memory is the top row
    return S_OK;
  }

 private:
  ~PatternSource() = default;  // through Release only

  // Writes picture number n (from 1) and stamps it; called under m_mutex while not held.
  void Draw(int64_t n) {
    static const uint8_t kRed[4] = {81, 90, 81, 240}, kBlue[4] = {41, 240, 41, 110},
                         kWhite[4] = {235, 128, 235, 128};  // BT.601 Y U Y V
    const int32_t column = (int32_t)(n * 8 % m_nWidth) / 2;  // first pixel pair
    for (int32_t y = 0; y < m_nHeight; ++y) {
      uint8_t* row = m_pixels.data() + (size_t)y * m_nWidth * 2;
      for (int32_t x = 0; x < m_nWidth / 2; ++x) {
        const uint8_t* c = x >= column && x < column + 8 ? kWhite : y < m_nHeight / 2 ? kRed : kBlue;
        memcpy(row + 4 * x, c, 4);
      }
    }
    m_frame.nSequence = n;
  }

  std::atomic<ULONG> m_nRef{1};  // the creator's reference
  const int32_t m_nWidth, m_nHeight;
  const double m_dFrameRate;
  std::mutex m_mutex;  // guards everything below
  std::vector<uint8_t> m_pixels;
  FrameRecord m_frame;
  int64_t m_nStartNS = 0;
  bool m_bHeld = false;
};

#endif  // LUMIVEX_EXAMPLE_HOST_H
