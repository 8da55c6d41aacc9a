/*
 * Carries out the camera source's system calls and turns their errno convention into results, so
 * that callers never read errno themselves. SystemDevice holds no data, and one shared instance
 * serves the whole program. V4l2Ioctl adds the retry on top of the interface, so it works the same
 * with another V4l2Device.
 */
#include "v4l2_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace {

class SystemDevice : public V4l2Device {
 public:
  int Open(const std::string& path, int flags) override {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r = ::ioctl(fd, request, arg);
    return r < 0 ? -errno : r;
  }
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* err) override {
    void* p = ::mmap(nullptr, length, prot, flags, fd, offset);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated here.
    if (p == MAP_FAILED) {
      *err = -errno;
      return nullptr;
    }
    return p;
  }
  int Munmap(void* addr, size_t length) override {
    return ::munmap(addr, length) < 0 ? -errno : 0;
  }
  int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override {
    int r = ::poll(fds, count, timeoutMs);
    return r < 0 ? -errno : r;
  }
  std::vector<std::string> ListNodes() override {
    // /dev/videoN in the order of N (video10 after video9, not after video1).
    std::vector<std::pair<long, std::string>> found;
    if (DIR* d = opendir("/dev")) {
      while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "video", 5) != 0) continue;
        char* end = nullptr;
        long n = strtol(e->d_name + 5, &end, 10);
        // Skips names with no number after "video" or with something behind it, such as "video0x".
        if (end == e->d_name + 5 || *end) continue;
        found.emplace_back(n, std::string("/dev/") + e->d_name);
      }
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& f : found) nodes.push_back(f.second);
    return nodes;
  }
};

}  // namespace

V4l2Device& SystemV4l2Device() {
  static SystemDevice device;
  return device;
}

int V4l2Ioctl(V4l2Device& dev, int fd, unsigned long request, void* arg) {
  int r = 0;
  // The tries follow one another without a pause. After the last one the caller can still receive
  // -EINTR or -EAGAIN.
  for (int i = 0; i < kV4l2Retries; ++i) {
    r = dev.Ioctl(fd, request, arg);
    if (r != -EINTR && r != -EAGAIN) break;
  }
  return r;
}
