// HostStream: the base of the host's paced sources (test pattern, video file). Its frame
// exchange works the way a camera driver's wrapper would: a producer thread of its own makes a
// frame every 1 / frame-rate seconds, paced by an absolute clock, and publishes it as the
// newest frame.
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
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "host_source.h"

// One frame buffer: the record handed out and the storage its pointers point into.
struct HostFrame {
  FrameRecord record{};
  std::vector<uint8_t> storage;
};

class HostStream : public HostSource {
 public:
  HostStream(uint32_t fourcc, int32_t width, int32_t height, double fps);

  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  // ICaptureStreamControl: the stop commands end the producer thread.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;

  // Stops the producer thread and waits for it (also done by destruction).
  void StopProducer();

 protected:
  ~HostStream() override;

  // Called once on the thread of the first Start, before the producer runs; false refuses
  // Start with E_FAIL.
  virtual bool Prepare() { return true; }
  // Writes picture number n (0, 1, 2 ...) into frame, on the producer thread. Returns false
  // when no picture could be made; nothing is published then.
  virtual bool Produce(HostFrame* frame, int64_t n) = 0;
 private:
  void ProducerLoop();

  base::Mutex m_mutex;
  std::condition_variable m_cv;  // with m_mutex: the published frame was let go, or stop
  // The published frame (m_frames[m_nFront]) changes only under m_mutex; the other one is
  // written by the producer alone and never handed out.
  HostFrame m_frames[2];
  int m_nFront GUARDED_BY(m_mutex) = 0;  // index of the published frame
  bool m_bHasFrame GUARDED_BY(m_mutex) = false;
  bool m_bHeld GUARDED_BY(m_mutex) = false;     // a consumer holds the published frame
  int64_t m_nSequence GUARDED_BY(m_mutex) = 0;  // stamp of the published frame

  // Never held together with m_stopMutex or m_mutex.
  base::Mutex m_threadLock;
  std::thread m_thread GUARDED_BY(m_threadLock);
  bool m_bStarted GUARDED_BY(m_threadLock) = false;
  bool m_bPrepared GUARDED_BY(m_threadLock) = false;
  // Written under m_stopMutex, so that the producer's timed wait cannot miss it; read anywhere.
  std::atomic<bool> m_bStop{false};
  base::Mutex m_stopMutex;
  std::condition_variable m_stopCv;  // with m_stopMutex: m_bStop was set
};

#endif  // HOST_HOST_STREAM_H
