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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

#endif  // HOST_HOST_STREAM_H
