// HostStream: the base of the host's own capture sources. It implements the stream
// interfaces of include/lumivex/capture_stream.h the way a camera driver's wrapper would:
// a producer thread of its own makes a frame every 1 / frame-rate seconds, paced by an
// absolute clock, and publishes it as the newest frame.
//
// Threads and locks:
// - The module's threads (the colour converter's worker, or the decoder inside the camera
//   adapter's LockFrame) call LockFrame / UnlockFrame / GetStreamInfo; any thread may call
//   Control.
// - m_mutex guards the published frame. A LockFrame that gives a frame marks it held
//   (m_bHeld) until UnlockFrame; the producer writes the next picture into the other buffer
//   and swaps only while no consumer holds the published one, so a held frame never changes.
// - The producer thread is started by the first Start and stopped by the stop commands or by
//   destruction; Produce runs on it alone.
#ifndef HOST_HOST_STREAM_H
#define HOST_HOST_STREAM_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lumivex/lumivex.h>

// One frame buffer: the record handed out and the storage its pointers point into.
struct HostFrame {
  FrameRecord record{};
  std::vector<uint8_t> storage;
};

class HostStream : public ICaptureStreamEx,
                   public ICaptureStreamControl,
                   public ICaptureStreamProperty {
 public:
  HostStream(uint32_t fourcc, int32_t width, int32_t height, double fps);

  // IUnknown: the object starts with one reference, its creator's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureStreamControl: the stop commands end the producer thread.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;
  // ICaptureStreamProperty: property 0 says that StreamInfo.nTopDownMark tells the row order
  // (the host's frames are stored top row first).
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) override;

  uint32_t FourCC() const { return m_nFourCC; }
  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }
  double FrameRate() const { return m_dFrameRate; }
  int64_t FramesProduced() const { return m_nProduced.load(); }
  // Stops the producer thread and waits for it (also done by destruction).
  void StopProducer();
  // A one-line description for the program's output.
  virtual std::string Describe() const = 0;

 protected:
  virtual ~HostStream();

  // Called once on the thread of the first Start, before the producer runs; false refuses
  // Start with E_FAIL.
  virtual bool Prepare() { return true; }
  // Writes picture number n (0, 1, 2 ...) into frame, on the producer thread. Returns false
  // when no picture could be made; nothing is published then.
  virtual bool Produce(HostFrame* frame, int64_t n) = 0;
  // Changes the description after construction (a file source learns its size on opening).
  void SetDescription(uint32_t fourcc, int32_t width, int32_t height, double fps);

 private:
  void ProducerLoop();

  volatile LONG m_nRef = 1;
  uint32_t m_nFourCC;
  int32_t m_nWidth, m_nHeight;
  double m_dFrameRate;

  std::mutex m_mutex;  // guards the fields up to m_nSequence
  std::condition_variable m_cv;
  HostFrame m_frames[2];
  int m_nFront = 0;        // index of the published frame
  bool m_bHasFrame = false;
  bool m_bHeld = false;    // a consumer holds the published frame
  int64_t m_nSequence = 0; // stamp of the published frame

  std::mutex m_threadLock;  // guards m_thread and m_bStarted
  std::thread m_thread;
  bool m_bStarted = false;
  bool m_bPrepared = false;
  std::atomic<bool> m_bStop{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopCv;
  std::atomic<int64_t> m_nProduced{0};
};

// Monotonic clock in nanoseconds.
int64_t HostNowNS();

#endif  // HOST_HOST_STREAM_H
