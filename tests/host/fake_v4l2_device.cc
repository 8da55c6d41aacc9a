/*
 * Plays a V4L2 capture driver in memory, answering with 0 or more on success and a negative errno
 * on failure. Ioctl takes the mutex and hands the request to IoctlLocked. S_FMT fixes the granted
 * mode, REQBUFS sizes the buffers from it, and QBUF marks them ready to fill, so a caller must
 * keep that order. A dequeue needs streaming on, a scripted frame and a queued buffer; it then
 * pairs the two and paints the picture. Poll sleeps on the condition variable that new frames, new
 * faults and ioctls signal.
 */
#include "fake_v4l2_device.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <cstdlib>

#include "fakes/mjpeg_test_encoder.h"
#include "fakes/test_patterns.h"
#include "v4l2_formats.h"

namespace {

constexpr uint32_t kDefaultCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
// The offset is only a key that Mmap divides back into an index, so a buffer may be larger than
// the step. Buffer 2 has offset 2097152.
constexpr uint32_t kOffsetStep = 1u << 20;  // mmap offset of buffer i: i * kOffsetStep

// Longer text is cut to size - 1 bytes, and the zero fill supplies the terminator.
void CopyName(uint8_t* dst, size_t size, const std::string& s) {
  memset(dst, 0, size);
  memcpy(dst, s.data(), s.size() < size - 1 ? s.size() : size - 1);
}

// V4L2 gives seconds per frame, the inverse of the rate. The factor 1000 keeps three decimals:
// 29.97 becomes 1000/29970.
v4l2_fract IntervalOf(double fps) { return v4l2_fract{1000, (uint32_t)lround(fps * 1000)}; }

// Bytes in a row without padding. NV12 has one byte per pixel in luma rows, and its interleaved
// chroma rows are as long; the packed formats take two. At width 640 that is 640 against 1280.
uint32_t RowBytes(uint32_t pixelformat, uint32_t width) {
  return pixelformat == V4L2_PIX_FMT_NV12 ? width : width * 2;
}

}  // namespace

FakeV4l2Device::FakeV4l2Device() = default;
FakeV4l2Device::~FakeV4l2Device() = default;

// Stores only the format and size; SetFormat works out the stride and image size on its own copy.
// The mode need not be among the offered ones.
void FakeV4l2Device::ForceFormat(uint32_t pixelformat, uint32_t width, uint32_t height) {
  Locked([&] {
    m_bForceFormat = true;
    m_forced.pixelformat = pixelformat;
    m_forced.width = width;
    m_forced.height = height;
  });
}

void FakeV4l2Device::ForceFps(double fps) {
  Locked([&] {
    m_bForceFps = true;
    m_dForcedFps = fps;
  });
}

// Faults of one call queue up and come out in the order they were added. The notify matters
// because a pending DQBUF fault makes Poll report ready.
void FakeV4l2Device::FailNext(Call c, int err, int times) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (int i = 0; i < times; ++i) m_faults[c].push_back(err);
  }
  m_cv.notify_all();
}

void FakeV4l2Device::QueueFrames(int n, Script script) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (int i = 0; i < n; ++i) m_script.push_back(script);
  }
  m_cv.notify_all();
}

// Counts the call even when it is about to fail, then uses up the oldest fault. After FailNext(c,
// EIO, 2) the results are -EIO, -EIO, 0.
int FakeV4l2Device::TakeFault(Call c) {
  ++m_calls[c];
  auto it = m_faults.find(c);
  if (it == m_faults.end() || it->second.empty()) return 0;
  int err = it->second.front();
  it->second.pop_front();
  return -err;
}

int FakeV4l2Device::Calls(Call c) const {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_calls.find(c);
  return it == m_calls.end() ? 0 : it->second;
}

int FakeV4l2Device::OpenDescriptors() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return (int)m_open.size();
}

int FakeV4l2Device::MappedBuffers() const {
  std::lock_guard<std::mutex> g(m_mutex);
  int n = 0;
  for (const Buffer& b : m_buffers) n += b.mapped;
  return n;
}

int FakeV4l2Device::BadCalls() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_nBadCalls;
}

bool FakeV4l2Device::Streaming() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_bStreaming;
}

int FakeV4l2Device::FramesDelivered() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_nDelivered;
}

v4l2_pix_format FakeV4l2Device::LastFormatAsked() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_asked;
}

v4l2_fract FakeV4l2Device::LastIntervalAsked() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_askedInterval;
}

std::vector<uint8_t> FakeV4l2Device::Picture(int n) const {
  std::lock_guard<std::mutex> g(m_mutex);
  return PictureLocked(n);
}

// Draws from the current m_fmt, so a later S_FMT changes what an earlier frame number yields. The
// caller holds the mutex, which is not recursive.
std::vector<uint8_t> FakeV4l2Device::PictureLocked(int n) const {
  const int w = (int)m_fmt.width, h = (int)m_fmt.height;
  const uint32_t code = ModuleFourCCOfV4l2(m_fmt.pixelformat);
  testpat::TestFrame f = testpat::MakeFrame(code, w, h, testpat::StandardBlocks().Fn(w, h));
  std::vector<uint8_t> p = std::move(f.storage);
  // The frame's number in its first bytes, so that every frame differs from the one before.
  for (int i = 0; i < 4 && i < (int)p.size(); ++i) p[i] = (uint8_t)(n >> (8 * i));
  return p;
}

std::vector<std::string> FakeV4l2Device::ListNodes() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_nodes;
}

int FakeV4l2Device::Open(const std::string& path, int) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (int r = TakeFault(Call::kOpen)) return r;
  bool known = false;
  for (const std::string& n : m_nodes) known |= n == path;
  if (!known) return -ENOENT;
  // Numbers are not reused, so a second close of an old descriptor cannot hit a newer one.
  int fd = m_nNextFd++;
  m_open[fd] = path;
  return fd;
}

int FakeV4l2Device::Close(int fd) {
  std::lock_guard<std::mutex> g(m_mutex);
  ++m_calls[Call::kClose];
  if (!m_open.erase(fd)) {
    ++m_nBadCalls;
    return -EBADF;
  }
  if (m_open.empty()) {
    // The last descriptor gone: the driver frees its buffers.
    m_bStreaming = false;
    // One remaining mapping keeps the whole set, so pointers from Mmap outlive the descriptor and
    // Munmap can still find them.
    for (const Buffer& b : m_buffers)
      if (b.mapped) return 0;
    m_buffers.clear();
  }
  return 0;
}

void* FakeV4l2Device::Mmap(size_t length, int, int, int fd, off_t offset, int* err) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (int r = TakeFault(Call::kMmap)) {
    *err = r;
    return nullptr;
  }
  // Offset 1048576 gives buffer 1. An offset between steps, an index past the end or a length
  // other than the buffer's exact size is refused below.
  const size_t i = (size_t)offset / kOffsetStep;
  if (!m_open.count(fd) || offset % kOffsetStep || i >= m_buffers.size() ||
      length != m_buffers[i].memory.size()) {
    *err = -EINVAL;
    return nullptr;
  }
  m_buffers[i].mapped = true;
  // The caller gets the vector's own storage. It stays put because REQBUFS and the last Close
  // leave the buffers alone while one is mapped.
  return m_buffers[i].memory.data();
}

int FakeV4l2Device::Munmap(void* addr, size_t length) {
  std::lock_guard<std::mutex> g(m_mutex);
  ++m_calls[Call::kMunmap];
  for (Buffer& b : m_buffers) {
    if (b.mapped && b.memory.data() == addr && b.memory.size() == length) {
      b.mapped = false;
      return 0;
    }
  }
  ++m_nBadCalls;
  return -EINVAL;
}

// A pending DQBUF fault counts as ready even without streaming, so that a polling caller goes on
// to the dequeue that fails.
bool FakeV4l2Device::ReadyLocked() const {
  auto it = m_faults.find(Call::kDQBuf);
  if (it != m_faults.end() && !it->second.empty()) return true;
  if (!m_bStreaming || m_script.empty()) return false;
  for (const Buffer& b : m_buffers)
    if (b.queued) return true;
  return false;
}

int FakeV4l2Device::Poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_mutex);
  if (int r = TakeFault(Call::kPoll)) return r;
  if (count != 1 || !m_open.count(fds[0].fd)) return -EINVAL;
  fds[0].revents = 0;
  // The wait releases the mutex, letting another thread queue frames meanwhile. The condition is
  // tested first, so a waiting frame returns at once; a timeout leaves revents at 0.
  if (!m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return ReadyLocked(); }))
    return 0;
  fds[0].revents = POLLIN;
  return 1;
}

int FakeV4l2Device::Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // A closed descriptor is turned away before any fault is used up or call counted.
    if (!m_open.count(fd)) return -EBADF;
    r = IoctlLocked(fd, request, arg);
  }
  // QBUF or STREAMON may have made a frame available. Waking Poll after other requests does no
  // harm, since it tests its condition again.
  m_cv.notify_all();
  return r;
}

int FakeV4l2Device::IoctlLocked(int fd, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      if (int r = TakeFault(Call::kQueryCap)) return r;
      auto* cap = static_cast<v4l2_capability*>(arg);
      memset(cap, 0, sizeof *cap);
      CopyName(cap->driver, sizeof cap->driver, "fakecam");
      CopyName(cap->card, sizeof cap->card, "Fake Camera");
      auto it = m_caps.find(m_open[fd]);
      cap->device_caps = it == m_caps.end() ? kDefaultCaps : it->second;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      if (int r = TakeFault(Call::kEnumFmt)) return r;
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      // EINVAL past the last index is how V4L2 ends an enumeration; sizes and intervals below do
      // the same.
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= m_formats.size()) return -EINVAL;
      const Format& f = m_formats[d->index];
      d->pixelformat = f.pixelformat;
      d->flags = f.flags;
      CopyName(d->description, sizeof d->description, f.description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* e = static_cast<v4l2_frmsizeenum*>(arg);
      for (const Format& f : m_formats) {
        if (f.pixelformat != e->pixel_format) continue;
        if (e->index >= f.sizes.size()) return -EINVAL;
        e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        e->discrete.width = f.sizes[e->index].width;
        e->discrete.height = f.sizes[e->index].height;
        return 0;
      }
      return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      for (const Format& f : m_formats) {
        if (f.pixelformat != e->pixel_format) continue;
        for (const Size& s : f.sizes) {
          if (s.width != e->width || s.height != e->height) continue;
          if (e->index >= s.fps.size()) return -EINVAL;
          e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          e->discrete = IntervalOf(s.fps[e->index]);
          return 0;
        }
      }
      return -EINVAL;
    }
    case VIDIOC_S_FMT:
      if (int r = TakeFault(Call::kSFmt)) return r;
      return SetFormat(static_cast<v4l2_format*>(arg));
    case VIDIOC_S_PARM:
      if (int r = TakeFault(Call::kSParm)) return r;
      return SetParm(static_cast<v4l2_streamparm*>(arg));
    case VIDIOC_REQBUFS: {
      if (int r = TakeFault(Call::kReqBufs)) return r;
      auto* req = static_cast<v4l2_requestbuffers*>(arg);
      if (req->memory != V4L2_MEMORY_MMAP) return -EINVAL;
      for (const Buffer& b : m_buffers)
        if (b.mapped) return -EBUSY;  // as the kernel answers while buffers are mapped
      // Clearing before the resize gives every buffer fresh, unqueued state. A count of 0 just
      // frees them all.
      m_buffers.clear();
      m_buffers.resize(req->count);
      for (Buffer& b : m_buffers) b.memory.assign(m_fmt.sizeimage, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      if (int r = TakeFault(Call::kQueryBuf)) return r;
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= m_buffers.size()) return -EINVAL;
      b->length = (uint32_t)m_buffers[b->index].memory.size();
      b->m.offset = b->index * kOffsetStep;
      return 0;
    }
    case VIDIOC_QBUF: {
      if (int r = TakeFault(Call::kQBuf)) return r;
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= m_buffers.size() || m_buffers[b->index].queued) return -EINVAL;
      m_buffers[b->index].queued = true;
      return 0;
    }
    case VIDIOC_DQBUF:
      if (int r = TakeFault(Call::kDQBuf)) return r;
      return Dequeue(static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      if (int r = TakeFault(Call::kStreamOn)) return r;
      m_bStreaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      if (int r = TakeFault(Call::kStreamOff)) return r;
      m_bStreaming = false;
      // Stopping takes back all queued buffers, so they must be queued again before more frames
      // come. Scripted frames stay.
      for (Buffer& b : m_buffers) b.queued = false;
      return 0;
    default:
      return -ENOTTY;
  }
}

int FakeV4l2Device::SetFormat(v4l2_format* f) {
  if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
  // Recorded before the request can fail for lack of formats, so tests see it anyway.
  m_asked = f->fmt.pix;
  if (m_formats.empty()) return -EINVAL;
  v4l2_pix_format g{};
  if (m_bForceFormat) {
    g = m_forced;
  } else {
    // The asked format when offered, else the first; its offered size nearest to the asked.
    const Format* fmt = &m_formats[0];
    for (const Format& c : m_formats)
      if (c.pixelformat == f->fmt.pix.pixelformat) fmt = &c;
    g.pixelformat = fmt->pixelformat;
    uint64_t best = UINT64_MAX;
    for (const Size& s : fmt->sizes) {
      // Distance is the sum of both differences. For 1000x700, 1280x720 scores 280 + 20 = 300 and
      // beats 640x480 with 360 + 220 = 580. On a tie the earlier size stays.
      uint64_t d = (uint64_t)std::abs((int64_t)s.width - f->fmt.pix.width) +
                   (uint64_t)std::abs((int64_t)s.height - f->fmt.pix.height);
      if (d < best) {
        best = d;
        g.width = s.width;
        g.height = s.height;
      }
    }
  }
  g.field = V4L2_FIELD_NONE;
  if (g.pixelformat == V4L2_PIX_FMT_MJPEG) {
    g.bytesperline = 0;
    // Compressed pictures have no fixed row length, so this is just room for one; Fill cuts a
    // longer JPEG to it.
    g.sizeimage = g.width * g.height * 2;
  } else {
    g.bytesperline = RowBytes(g.pixelformat, g.width) + m_nRowPadding;
    g.sizeimage = g.bytesperline * g.height;
    // Chroma has half the rows, rounded up. Unpadded 640x480 gives 307200 + 153600 = 460800 bytes.
    if (g.pixelformat == V4L2_PIX_FMT_NV12) g.sizeimage += g.bytesperline * ((g.height + 1) / 2);
  }
  m_fmt = g;
  f->fmt.pix = g;
  return 0;
}

int FakeV4l2Device::SetParm(v4l2_streamparm* p) {
  if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
  m_askedInterval = p->parm.capture.timeperframe;
  // Success with everything zeroed: the missing capability bit tells the caller that no rate was
  // set.
  if (m_bForceFps && m_dForcedFps <= 0) {
    memset(&p->parm, 0, sizeof p->parm);
    return 0;
  }
  double fps = m_dForcedFps;
  if (!m_bForceFps) {
    // The offered rate nearest to the asked one at the granted size.
    const double asked = V4l2Fps(p->parm.capture.timeperframe);
    // Negative means no rate seen yet. Asked for 25 with 15 and 30 on offer, the loop ends on 30;
    // with no match at all, 30 is the fallback.
    double best = -1;
    for (const Format& f : m_formats) {
      if (f.pixelformat != m_fmt.pixelformat) continue;
      for (const Size& s : f.sizes) {
        if (s.width != m_fmt.width || s.height != m_fmt.height) continue;
        for (double r : s.fps)
          if (best < 0 || fabs(r - asked) < fabs(best - asked)) best = r;
      }
    }
    fps = best > 0 ? best : 30;
  }
  m_interval = IntervalOf(fps);
  p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  p->parm.capture.timeperframe = m_interval;
  return 0;
}

int FakeV4l2Device::Dequeue(v4l2_buffer* b) {
  if (!m_bStreaming) return -EINVAL;
  if (m_script.empty()) return -EAGAIN;
  // Takes the lowest queued index, not the buffer queued first. The script entry is consumed only
  // once a buffer is found.
  for (size_t i = 0; i < m_buffers.size(); ++i) {
    Buffer& buf = m_buffers[i];
    if (!buf.queued) continue;
    buf.queued = false;
    const Script s = m_script.front();
    m_script.pop_front();
    const int n = m_nDelivered++;
    b->index = (uint32_t)i;
    Fill(&buf, n, b);
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | s.flags;
    // Must follow Fill, which writes the picture's real size.
    if (s.bytesused >= 0) b->bytesused = (uint32_t)s.bytesused;
    b->sequence = (uint32_t)n;
    b->timestamp.tv_sec = TimestampNS(n) / 1000000000LL;
    // Frame 1 is stamped 1033333000 ns, which splits into 1 s and 33333 us.
    b->timestamp.tv_usec = (TimestampNS(n) % 1000000000LL) / 1000;
    b->length = (uint32_t)buf.memory.size();
    return 0;
  }
  return -EAGAIN;
}

void FakeV4l2Device::Fill(Buffer* buf, int n, v4l2_buffer* b) {
  uint8_t* dst = buf->memory.data();
  if (m_fmt.pixelformat == V4L2_PIX_FMT_MJPEG) {
    if (m_jpeg.empty()) {
      // The colour pattern at the granted size, encoded once.
      const int w = (int)m_fmt.width, h = (int)m_fmt.height;
      const std::vector<uint8_t> pattern = MakeColourPattern(w, h);
      m_jpeg = EncodeTestJpeg(pattern.data(), w, h, w * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 4);
    }
    const size_t size = m_jpeg.size() < buf->memory.size() ? m_jpeg.size() : buf->memory.size();
    memcpy(dst, m_jpeg.data(), size);
    b->bytesused = (uint32_t)size;
    return;
  }
  // The tight picture spread over padded rows: the luma (or packed) rows, then NV12's chroma.
  const std::vector<uint8_t> pic = PictureLocked(n);
  // With 640 pixels of YUYV and 16 bytes of padding, row is 1280 and bpl 1296: picture row y is
  // read at y * 1280 and written at y * 1296.
  const size_t row = RowBytes(m_fmt.pixelformat, m_fmt.width), bpl = m_fmt.bytesperline;
  size_t rows = m_fmt.height;
  if (m_fmt.pixelformat == V4L2_PIX_FMT_NV12) rows += (m_fmt.height + 1) / 2;
  memset(dst, 0xEE, buf->memory.size());  // padding that must not reach a frame
  for (size_t y = 0; y < rows && (y + 1) * row <= pic.size(); ++y)
    memcpy(dst + y * bpl, pic.data() + y * row, row);
  b->bytesused = m_fmt.sizeimage;
}
