// V4l2Device: the system calls through which the camera source talks to a video device node
// (open, close, ioctl, mmap, munmap, poll), behind one small interface so that a scripted
// device can stand in for a camera. Every call answers like the system call, with the error
// number in the result instead of errno: a negative value is -errno.
//
// Calls may come from any thread; the system implementation keeps no state.
#ifndef HOST_V4L2_DEVICE_H
#define HOST_V4L2_DEVICE_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

class V4l2Device {
 public:
  virtual ~V4l2Device() = default;

  // A descriptor (>= 0) or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  // 0 or -errno.
  virtual int Close(int fd) = 0;
  // The ioctl's result (>= 0) or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // The mapping, or null with -errno in *err.
  virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* err) = 0;
  // 0 or -errno.
  virtual int Munmap(void* addr, size_t length) = 0;
  // The number of descriptors with events (0 after the time-out), or -errno.
  virtual int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) = 0;
  // The video device nodes to look at when no device is named, in order (/dev/video0 first).
  virtual std::vector<std::string> ListNodes() = 0;
};

// The real system calls.
V4l2Device& SystemV4l2Device();

// An ioctl tried again while it answers EINTR or EAGAIN, at most kV4l2Retries times; then the
// last answer.
constexpr int kV4l2Retries = 100;
int V4l2Ioctl(V4l2Device& dev, int fd, unsigned long request, void* arg);

#endif  // HOST_V4L2_DEVICE_H
