// What both example hosts share: loading the module and creating its objects, a reference
// holder, and a capture source of the host's own (a moving test pattern). It builds on Linux
// and, for the camera example, with mingw-w64 for Windows.
#ifndef LUMIVEX_EXAMPLE_HOST_H
#define LUMIVEX_EXAMPLE_HOST_H

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lumivex/lumivex.h>

// The module's path: the first argument, else the installed module that the build found;
// built without one, the module of this binary interface from the system's library folders
// (on Windows: the program's own folder).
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
#ifdef _WIN32
  // The libraries the module imports are found in its own folder, then the system folder,
  // never in the current directory or on PATH. The flags need a full path; a bare name is
  // taken from the program's folder.
  wchar_t wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH)) return nullptr;
  const bool full = path.find_first_of("\\/:") != std::string::npos;
  HMODULE module = full ? LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                                            LOAD_LIBRARY_SEARCH_SYSTEM32)
                        : LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                                            LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    fprintf(stderr, "cannot load %s: error %lu\n", path.c_str(), (unsigned long)GetLastError());
    return nullptr;
  }
  return reinterpret_cast<PFN_DllGetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  return reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
#endif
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
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A host capture source: YUY2 pictures (two pixels in four bytes: Y0 U Y1 V), the top half red,
// the bottom half blue, with a white column 16 pixels wide that moves 8 pixels a picture. It makes a picture when a
// consumer asks for one and the frame time has come, so it needs no thread of its own. It also
// takes the consumer's stop command (ICaptureStreamControl): two interfaces, so a pointer to it
// goes to SetCaptureStream through LvxStreamUnknown.
//
// Frame exchange: LockFrame hands out the one record and marks it held; the record and its
// pixels are written only inside LockFrame while nobody holds them, so they stay unchanged
// until the consumer's UnlockFrame. nSequence is the picture's number counted from 1.
class PatternSource final : public ICaptureStreamEx, public ICaptureStreamControl {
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
    if (riid == IID_IUnknown || riid == IID_ICaptureStreamEx) {
      *ppv = static_cast<ICaptureStreamEx*>(this);  // one IUnknown for the object's identity
    } else if (riid == IID_ICaptureStreamControl) {
      *ppv = static_cast<ICaptureStreamControl*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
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
    if (m_nStartNS == 0) m_nStartNS = NowNS();  // pictures count from the first start
    m_bStopped = false;
    return S_OK;
  }
  // The consumer's commands: stop (1, and 3 and 4, which do not wait) ends the delivery until
  // the next Start; other commands are not this source's.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void*) override {
    if (nCommand != CAPTURE_CMD_STOP && nCommand != CAPTURE_CMD_STOP_SIGNAL_3 &&
        nCommand != CAPTURE_CMD_STOP_SIGNAL_4)
      return E_NOTIMPL;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override {
    if (!ppFrame) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *ppFrame = nullptr;
    // Not started (or stopped), or held by another consumer.
    if (m_nStartNS == 0 || m_bStopped || m_bHeld) return E_FAIL;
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
  bool m_bStopped = false;
  bool m_bHeld = false;
};

#endif  // LUMIVEX_EXAMPLE_HOST_H
