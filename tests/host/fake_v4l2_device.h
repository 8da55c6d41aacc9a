// FakeV4l2Device: a scriptable camera behind the V4l2Device interface. It answers the ioctls
// of the V4L2 capture API with the formats, sizes and rates it is given, grants a mode the way
// drivers do (the nearest size it offers, the nearest rate) unless told to grant something
// else, hands out memory-mapped buffers, and fills a queued buffer with the next scripted frame:
// a test pattern in YUYV, UYVY or NV12 (rows padded when asked), or the JPEG picture it holds.
// On demand it answers a call with an error number (EBUSY, EIO, ENODEV, EAGAIN, EINTR ...),
// flags a buffer with V4L2_BUF_FLAG_ERROR or reports a short bytesused.
//
// It counts every call, open descriptor and mapping, so that tests can see that a source gave
// everything back. All members are guarded by one mutex; Poll waits on a condition variable
// for the next frame, so the capture thread and the test thread may use it at once.
#ifndef TESTS_HOST_FAKE_V4L2_DEVICE_H
#define TESTS_HOST_FAKE_V4L2_DEVICE_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "v4l2_device.h"

class FakeV4l2Device : public V4l2Device {
 public:
  enum class Call {
    kOpen, kClose, kQueryCap, kEnumFmt, kSFmt, kSParm, kReqBufs, kQueryBuf, kMmap, kMunmap,
    kQBuf, kDQBuf, kStreamOn, kStreamOff, kPoll
  };
  struct Size {
    uint32_t width, height;
    std::vector<double> fps;  // discrete rates
  };
  struct Format {
    uint32_t pixelformat;
    std::string description;
    std::vector<Size> sizes;
    uint32_t flags = 0;
  };
  // One scripted frame: its buffer flags and, when not negative, the bytesused to report
  // instead of the picture's size.
  struct Script {
    uint32_t flags;
    int64_t bytesused;
  };

  FakeV4l2Device();
  ~FakeV4l2Device() override;

  // ---- configuration (before the device is used) ----
  void SetNodes(const std::vector<std::string>& nodes) { Locked([&] { m_nodes = nodes; }); }
  // device_caps of a node (default V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING).
  void SetCaps(const std::string& node, uint32_t caps) { Locked([&] { m_caps[node] = caps; }); }
  void SetFormats(const std::vector<Format>& formats) { Locked([&] { m_formats = formats; }); }
  // S_FMT grants this instead of the nearest offered mode.
  void ForceFormat(uint32_t pixelformat, uint32_t width, uint32_t height);
  // S_PARM grants this rate instead of the nearest offered one; 0: the driver sets no rate
  // (no V4L2_CAP_TIMEPERFRAME).
  void ForceFps(double fps);
  // Bytes of padding after every row of the pictures.
  void SetRowPadding(uint32_t bytes) { Locked([&] { m_nRowPadding = bytes; }); }
  // The JPEG picture every MJPG frame carries (by default the colour pattern of
  // mjpeg_test_encoder.h at the granted size).
  void SetJpeg(const std::vector<uint8_t>& jpeg) { Locked([&] { m_jpeg = jpeg; }); }

  // ---- faults and frames ----
  // The next `times` calls of c answer -err.
  void FailNext(Call c, int err, int times = 1);
  // n more frames to deliver, each as script says.
  void QueueFrames(int n) { QueueFrames(n, Script{0, -1}); }
  void QueueFrames(int n, Script script);

  // ---- what happened ----
  int Calls(Call c) const;
  int OpenDescriptors() const;
  int MappedBuffers() const;
  int BadCalls() const;  // closes or unmaps of something not open or mapped
  bool Streaming() const;
  int FramesDelivered() const;
  // What the last S_FMT and S_PARM asked for.
  v4l2_pix_format LastFormatAsked() const;
  v4l2_fract LastIntervalAsked() const;
  // The tight picture (rows without padding) of delivered frame n (0, 1 ...) at the granted
  // mode, for YUYV, UYVY and NV12.
  std::vector<uint8_t> Picture(int n) const;
  // The time stamp the driver gives frame n, in nanoseconds.
  static int64_t TimestampNS(int n) { return 1000000000LL + (int64_t)n * 33333000LL; }

  // ---- V4l2Device ----
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* err) override;
  int Munmap(void* addr, size_t length) override;
  int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
  std::vector<std::string> ListNodes() override;

 private:
  struct Buffer {
    std::vector<uint8_t> memory;
    bool queued = false;
    bool mapped = false;
  };
  template <class F>
  void Locked(F f) {
    std::lock_guard<std::mutex> g(m_mutex);
    f();
  }
  int TakeFault(Call c);  // REQUIRES m_mutex
  int IoctlLocked(int fd, unsigned long request, void* arg);
  int SetFormat(v4l2_format* f);
  int SetParm(v4l2_streamparm* p);
  int Dequeue(v4l2_buffer* b);
  void Fill(Buffer* buf, int n, v4l2_buffer* b);
  std::vector<uint8_t> PictureLocked(int n) const;
  bool ReadyLocked() const;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_nodes{"/dev/video0"};
  std::map<std::string, uint32_t> m_caps;
  std::vector<Format> m_formats;
  bool m_bForceFormat = false;
  v4l2_pix_format m_forced{};
  bool m_bForceFps = false;
  double m_dForcedFps = 0;
  uint32_t m_nRowPadding = 0;
  std::vector<uint8_t> m_jpeg;

  std::map<Call, std::deque<int>> m_faults;
  std::deque<Script> m_script;
  std::map<Call, int> m_calls;
  std::map<int, std::string> m_open;  // descriptor -> node
  int m_nNextFd = 100;
  int m_nBadCalls = 0;

  v4l2_pix_format m_fmt{};      // the granted format
  v4l2_fract m_interval{1, 30};  // the granted interval
  v4l2_pix_format m_asked{};
  v4l2_fract m_askedInterval{0, 0};
  std::vector<Buffer> m_buffers;
  bool m_bStreaming = false;
  int m_nDelivered = 0;
};

#endif  // TESTS_HOST_FAKE_V4L2_DEVICE_H
