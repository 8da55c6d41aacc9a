// A configurable fake host source for the tests of every filter and of the camera adapter.
//
// It implements ICaptureStreamEx and, when configured to, ICaptureStreamControl,
// ICaptureStreamProperty and ICaptureStreamOwner. Tests publish the frame it hands out
// (packed, planar or coded bytes, any stamp), choose the results of Init, Start, Control and
// GetProperty, read back every call with its arguments, and read the exact reference count.
// The test owns the object: Release never deletes it, so a test can assert the count it ends at.
//
// Threads: Publish* may be called from the test thread while a filter's worker calls
// LockFrame/UnlockFrame; the frame lock (held from a successful LockFrame to UnlockFrame) keeps
// a published frame unchanged while a consumer holds it.
#ifndef TESTS_FAKES_FAKE_SOURCE_H
#define TESTS_FAKES_FAKE_SOURCE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <lumivex/lumivex.h>

#include "fakes/wait_until.h"

struct FakeSourceConfig {
  // Frames of one code and size, everything else at its default.
  static FakeSourceConfig Of(uint32_t fourcc, int32_t width, int32_t height) {
    FakeSourceConfig c;
    c.nFourCC = fourcc;
    c.nWidth = width;
    c.nHeight = height;
    return c;
  }

  uint32_t nFourCC = FOURCC_YUY2;
  int32_t nWidth = 64;
  int32_t nHeight = 48;
  double dFrameRate = 30.0;
  int32_t nOrigWidth = 0;
  int32_t nOrigHeight = 0;
  uint32_t nColorSpace = 0;
  uint32_t nTopDownMark = 0;
  HRESULT hrInit = S_OK;
  // Results of Start, taken in turn; when empty Start answers hrStart.
  std::deque<HRESULT> startResults;
  HRESULT hrStart = S_OK;
  HRESULT hrGetStreamInfo = S_OK;
  bool bHasControl = true;
  HRESULT hrControl = S_OK;
  bool bHasProperty = true;
  uint32_t nPropertyKind = 0;
  HRESULT hrProperty = S_OK;
  bool bHasOwner = false;
  // A source that honours stop: after Control(1) LockFrame gives no frame until the next Start.
  bool bHonourStop = false;
  // Every LockFrame raises the published frame's stamp by one, so each lock gives a new frame.
  bool bAutoAdvance = false;
  // Called at the start of every LockFrame, on the caller's thread, with no lock of the fake
  // held (a source that calls back into its consumer from there).
  std::function<void()> onLockFrame;
};

struct FakeCall {
  std::string method;
  uint32_t nCode = 0;     // Control code, GetProperty id
  void* pArg = nullptr;   // Control argument, UnlockFrame frame, owner pointer
  int64_t nSequence = 0;  // LockFrame: stamp handed out (0 when none)
};

class FakeSource : public ICaptureStreamEx,
                   public ICaptureStreamControl,
                   public ICaptureStreamProperty,
                   public ICaptureStreamOwner {
 public:
  explicit FakeSource(FakeSourceConfig config = {});
  virtual ~FakeSource();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureStreamControl
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;
  // ICaptureStreamProperty
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) override;
  // ICaptureStreamOwner
  HRESULT STDMETHODCALLTYPE AttachOwner(ILumivexOwn* pOwner) override;
  HRESULT STDMETHODCALLTYPE DetachOwner(ILumivexOwn* pOwner) override;

  // ---- frames -------------------------------------------------------------------------------
  // A packed picture (nLayout 0): rows of width * bitCount / 8 bytes. The storage is sized
  // exactly, so a reader that goes past the pixels is caught by AddressSanitizer.
  void PublishPacked(std::vector<uint8_t> pixels, int32_t width, int32_t height,
                     uint16_t bitCount, int64_t seq);
  // A planar picture (nLayout 1), the planes laid one after another in one exact block;
  // chroma planes of 4:2:0 formats have (height + 1) / 2 rows.
  void PublishPlanar(const std::vector<std::vector<uint8_t>>& planes,
                     const std::vector<int32_t>& strides, int32_t width, int32_t height,
                     int64_t seq);
  // Coded bytes (nDataKind 0), e.g. one JPEG picture.
  void PublishCoded(std::vector<uint8_t> bytes, int64_t seq);
  // Any record the test builds (frames whose header and pixels disagree, null pointers,
  // negative sizes ...). Its pointers may point into `storage`, which the fake keeps alive
  // (moving a vector keeps its buffer where it is).
  void PublishRecord(const FrameRecord& record, std::vector<uint8_t> storage);
  // The same with the stamp one past the one published last (handed out last, when the source
  // advances), taken under the frame lock: a new picture of a streaming source whose stamps
  // keep growing, however many frames its consumer took meanwhile.
  void PublishRecordAfterLast(const FrameRecord& record, std::vector<uint8_t> storage);
  // No frame at all: LockFrame answers E_FAIL with null.
  void ClearFrame();
  // Changes the stamp of the published frame only (repeats, 0, negative).
  void SetSequence(int64_t seq);

  // ---- description --------------------------------------------------------------------------
  void SetFormat(uint32_t fourcc, int32_t width, int32_t height);
  void SetFrameRate(double fps);
  // The description GetStreamInfo gives: host-owned bytes carry a fixed pattern.
  StreamInfo Info() const;
  // The pattern byte of host-owned offset i.
  static uint8_t HostPatternByte(size_t i) { return (uint8_t)(i * 7 + 3); }

  // ---- observation --------------------------------------------------------------------------
  LONG RefCount() const { return __atomic_load_n(&m_nRef, __ATOMIC_SEQ_CST); }
  std::vector<FakeCall> Calls() const;
  int CallCount(const std::string& method) const;
  std::vector<FakeCall> CallsOf(const std::string& method) const;
  void ClearCalls();
  ILumivexOwn* AttachedOwner() const;
  bool IsFrameLocked() const;
  // Calls that came while the test's reference was the only one (from a consumer that had
  // already released its last reference), by method name.
  std::vector<std::string> CallsWithoutAReference() const;
  int64_t PublishedSequence() const;

  // Fault injection and configuration changes at run time.
  void SetStartResults(std::deque<HRESULT> results, HRESULT hrAfter);
  void SetInitResult(HRESULT hr);
  void SetControlResult(HRESULT hr);

 private:
  void Record(const char* method, uint32_t code = 0, void* arg = nullptr, int64_t seq = 0);
  void ReplaceFrame(FrameRecord record, std::vector<uint8_t> storage, bool bAfterLast = false);

  volatile LONG m_nRef = 1;  // the test's reference

  mutable std::mutex m_cfgLock;  // guards m_cfg, m_calls, m_unreferencedCalls, m_pOwner
  FakeSourceConfig m_cfg;
  std::vector<FakeCall> m_calls;
  std::vector<std::string> m_unreferencedCalls;
  ILumivexOwn* m_pOwner = nullptr;

  // The frame lock: held (m_bLocked) from a LockFrame that gave a frame to its UnlockFrame.
  mutable std::mutex m_frameMutex;  // guards the fields below
  std::condition_variable m_frameCv;
  bool m_bLocked = false;
  bool m_bHasFrame = false;
  bool m_bStopped = false;  // bHonourStop: Control(1) came after the last Start
  FrameRecord m_frame{};
  std::vector<uint8_t> m_storage;
};


#endif  // TESTS_FAKES_FAKE_SOURCE_H
