// V4l2Source: a V4L2 camera (/dev/videoN) as a host source. It opens the device, checks that it
// captures video with streaming I/O, enumerates what it offers, asks for the chosen mode
// (VIDIOC_S_FMT, VIDIOC_S_PARM) and describes what the driver granted. Start maps the driver's
// buffers (VIDIOC_REQBUFS, VIDIOC_QUERYBUF, mmap, VIDIOC_QBUF, VIDIOC_STREAMON) and starts a
// capture thread that waits with poll, dequeues each filled buffer, copies its bytesused bytes
// into a frame record of its own and queues the buffer again.
//
// Frames: three records. The capture thread writes into one that is neither published nor held,
// then publishes it with the next nSequence (1, 2, 3 ...) under m_frameLock; LockFrame hands
// out the published record and marks it held until UnlockFrame. A held record is therefore never
// written, and the capture thread never waits for a consumer (the driver's buffers keep
// flowing). YUYV, UYVY and NV12 pictures are stored in the host's planar records at their
// width (the driver's row padding left out); MJPG pictures as coded bytes followed by
// kCodedPadding zero bytes, as libavcodec wants its input. The driver's time stamp of each
// record is kept beside it (TimestampNS).
//
// Failures: Start answers CAPTURE_E_DEVICE_BUSY when open, S_FMT, S_PARM, REQBUFS or STREAMON
// answers EBUSY (the device is used by another program), E_FAIL for any other failure; either
// way it leaves the device closed and may be called again. A buffer with V4L2_BUF_FLAG_ERROR,
// and a YUYV, UYVY or NV12 buffer with fewer bytes than its picture, is dropped and counted.
// EINTR and EAGAIN are tried again. ENODEV (unplugged), EIO and any other failure of the
// capture thread end the capture: the thread reports the message through the message
// function and EndMessage answers it from then on.
//
// Threads and locks:
// - Start, Control and StopCapture may come from any thread; m_stateLock serialises them and
//   guards the device state (descriptor, buffers, thread).
// - The capture thread uses the descriptor and the mapped buffers without a lock: they change
//   only while it is not running (StopCapture joins it before unmapping).
// - m_frameLock guards the exchange (m_nFront, m_nHeld, m_nSequence, the time stamps) and the
//   end message; the record being written is reserved by the capture thread alone.
// - The message function is called from the thread that finds the news (the creating thread,
//   Start's thread or the capture thread), never with a lock held.
#ifndef HOST_V4L2_SOURCE_H
#define HOST_V4L2_SOURCE_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "host_formats.h"
#include "host_source.h"
#include "host_stream.h"
#include "v4l2_device.h"
#include "v4l2_formats.h"

class V4l2Source : public HostSource {
 public:
  enum class Level { kInfo, kError };
  using MessageFn = std::function<void(Level, const std::string&)>;

  struct Options {
    std::string path;  // empty: the first capture device of V4l2Device::ListNodes
    V4l2Request request;
    uint32_t nBuffers = 4;       // asked of REQBUFS
    int nPollTimeoutMs = 100;    // how long the capture thread waits before it looks at Stop
  };

  // Bytes of zeros after each coded picture.
  static constexpr size_t kCodedPadding = 64;

  // Opens and sets up the device. Null, with the reason in *error, when it cannot be used (no
  // such device, not a capture device, none of the formats this host reads). A device that is
  // busy now gives a source all the same, described by what it would ask for; its Start tries
  // again. messages gets the notes (what the driver granted when it differs from what was asked)
  // and the errors; null prints them on standard output and standard error.
  static V4l2Source* Create(V4l2Device& dev, const Options& options, MessageFn messages,
                            std::string* error);
  // The same on the system's device, with the default options and the messages printed.
  static V4l2Source* Create(const std::string& path, const V4l2Request& request,
                            std::string* error);

  // The --list text of a device (path empty: the first capture device): the device line and
  // its formats, sizes and rates. False, with the reason in *error, when it cannot be read.
  static bool List(V4l2Device& dev, const std::string& path, std::string* out,
                   std::string* error);

  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  // ICaptureStreamControl: the stop commands (1, 3, 4) stop the capture and close the device.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;

  std::string Describe() const override;
  std::string EndMessage() const override;

  const std::string& Path() const { return m_path; }
  const V4l2Mode& Asked() const { return m_asked; }
  // What the driver granted (valid once the negotiation went through).
  const V4l2Mode& Granted() const { return m_granted; }
  int64_t FramesDropped() const { return m_nDropped.load(); }
  // The driver's time stamp in nanoseconds of a record this source handed out and the caller
  // still holds; -1 for any other pointer.
  int64_t TimestampNS(const FrameRecord* frame) const;
  // Stops the capture thread, stops streaming, unmaps the buffers and closes the device (also
  // done by the stop commands and by destruction).
  void StopCapture();

 private:
  enum class Outcome { kOk, kBusy, kFailed };
  struct Buffer {
    void* pStart = nullptr;
    size_t nLength = 0;
  };
  struct Frame {
    HostFrame frame;
    int64_t nTimestampNS = 0;
  };

  V4l2Source(V4l2Device& dev, const Options& options, MessageFn messages);
  ~V4l2Source() override;

  HRESULT StartCapture();
  bool Setup(std::string* error);
  Outcome OpenDevice(std::string* error) REQUIRES(m_stateLock);
  Outcome Negotiate(std::string* error) REQUIRES(m_stateLock);
  Outcome StartStreaming(std::string* error) REQUIRES(m_stateLock);
  void ReleaseDevice() REQUIRES(m_stateLock);
  void CaptureLoop();
  void Deliver(const v4l2_buffer& b);
  bool CopyPicture(const uint8_t* data, HostFrame* frame) const;
  void End(const char* call, int err);
  std::string ErrorText(const char* call, int err) const;
  void Say(Level level, const std::string& text) const;

  V4l2Device& m_dev;
  const Options m_options;
  const MessageFn m_fnMessages;
  std::string m_path;
  std::string m_card;
  std::vector<V4l2Format> m_formats;
  bool m_bModeChosen = false;
  V4l2Mode m_asked;
  V4l2Mode m_granted;
  const HostFormat* m_pFormat = nullptr;  // the host's layout of the granted code
  uint32_t m_nBytesPerLine = 0;           // the driver's row pitch
  size_t m_nPictureBytes = 0;             // bytes a full uncompressed picture takes

  // Device state. m_fd and m_buffers change only under m_stateLock while no capture thread
  // runs; the capture thread reads them without it.
  base::Mutex m_stateLock;
  int m_fd = -1;
  bool m_bNegotiated GUARDED_BY(m_stateLock) = false;
  bool m_bBuffersRequested GUARDED_BY(m_stateLock) = false;
  bool m_bStreaming GUARDED_BY(m_stateLock) = false;
  std::vector<Buffer> m_buffers;
  std::thread m_thread GUARDED_BY(m_stateLock);
  std::atomic<bool> m_bStop{false};

  // The exchange. Taken inside m_stateLock (StartCapture reads the end message); the capture
  // thread takes it alone. A record that is neither published nor held is written by the
  // capture thread without it.
  mutable base::Mutex m_frameLock ACQUIRED_AFTER(m_stateLock);
  Frame m_frames[3];
  int m_nFront GUARDED_BY(m_frameLock) = -1;  // the published record, -1 before the first
  int m_nHeld GUARDED_BY(m_frameLock) = -1;   // the record a consumer holds, -1 when none
  int64_t m_nSequence GUARDED_BY(m_frameLock) = 0;
  std::string m_endMessage GUARDED_BY(m_frameLock);

  std::atomic<int64_t> m_nDropped{0};
};

#endif  // HOST_V4L2_SOURCE_H
