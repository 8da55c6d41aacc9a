// HostSource: what every capture source of this program shares. It is one COM object with the
// stream interfaces of include/lumivex/capture_stream.h (ICaptureStreamEx, ICaptureStreamControl,
// ICaptureStreamProperty) under one reference count, describes its frames in StreamInfo from
// the four values it holds (code, size, frame rate; rows always top first), and tells the
// program what it is, how many frames it made and whether it ended the run.
//
// The frame exchange (Start, LockFrame, UnlockFrame, Control) is each source's own: a paced
// producer for generated and file pictures (HostStream), a capture thread for a camera
// (V4l2Source).
//
// The description is written before the source is handed to the module (construction, or the
// subclass's set-up on the creating thread) and read afterwards from any thread.
#ifndef HOST_HOST_SOURCE_H
#define HOST_HOST_SOURCE_H

#include <atomic>
#include <string>

#include <lumivex/lumivex.h>

class HostSource : public ICaptureStreamEx,
                   public ICaptureStreamControl,
                   public ICaptureStreamProperty {
 public:
  HostSource(uint32_t fourcc, int32_t width, int32_t height, double fps);

  // IUnknown: the object starts with one reference, its creator's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // ICaptureStreamEx: Init answers 0; GetStreamInfo describes the four values.
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureStreamProperty: property 0 says that StreamInfo.nTopDownMark tells the row order
  // (the host's frames are stored top row first).
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) override;

  uint32_t FourCC() const { return m_nFourCC; }
  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }
  double FrameRate() const { return m_dFrameRate; }
  // Frames published so far.
  int64_t FramesProduced() const { return m_nProduced.load(); }
  // A one-line description for the program's output.
  virtual std::string Describe() const = 0;
  // Empty while the source can go on; otherwise why it ended the run (a camera unplugged).
  virtual std::string EndMessage() const { return std::string(); }

 protected:
  virtual ~HostSource() = default;

  // Changes the description before the source is handed on (a file source learns its size on
  // opening, a camera what its driver granted).
  void SetDescription(uint32_t fourcc, int32_t width, int32_t height, double fps);
  void CountProduced() { m_nProduced.fetch_add(1); }

 private:
  volatile LONG m_nRef = 1;
  uint32_t m_nFourCC;
  int32_t m_nWidth, m_nHeight;
  double m_dFrameRate;
  std::atomic<int64_t> m_nProduced{0};
};

// Monotonic clock in nanoseconds.
int64_t HostNowNS();

#endif  // HOST_HOST_SOURCE_H
