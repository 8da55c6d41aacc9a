/*
 * Runs a camera as a frame source, from finding and opening the node to handing pictures to a
 * consumer. Create goes through Setup, which opens the device and settles a mode; Start then maps
 * and queues buffers and launches the capture thread, whose loop passes each filled buffer to
 * Deliver. Setup steps report ok, busy or failed, so that a busy device can be tried again while
 * other failures are final for that attempt. Partly finished setup is undone in one place,
 * ReleaseDevice, which reads from the member flags how far it got. Deliver and LockFrame meet only
 * in the three-record exchange under m_frameLock.
 */
#include "v4l2_source.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "host_frames.h"

namespace {

// Largest picture side a driver's answer may give; anything beyond is taken for a fault.
constexpr uint32_t kMaxSide = 16384;

// The card field is a fixed array, so strnlen bounds the read even if the driver fills it without
// a terminating zero.
std::string CardOf(const v4l2_capability& cap) {
  return std::string((const char*)cap.card, strnlen((const char*)cap.card, sizeof cap.card));
}

// The capabilities field describes the whole device, which may have several nodes; device_caps
// describes the opened node. The node's own set is used when the driver fills it in, so a metadata
// node beside a camera is not taken for the camera.
uint32_t DeviceCaps(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Opens path and checks that it captures video with streaming I/O. The descriptor (>= 0), or
// -1 with the reason in *error; -EBUSY when open answered EBUSY.
int OpenCapture(V4l2Device& dev, const std::string& path, v4l2_capability* cap,
                std::string* error) {
  // O_NONBLOCK matters later: VIDIOC_DQBUF then answers EAGAIN instead of blocking, so the capture
  // loop keeps getting back to its stop flag.
  int fd = dev.Open(path, O_RDWR | O_NONBLOCK);
  if (fd == -EINTR || fd == -EAGAIN) fd = dev.Open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    switch (-fd) {
      case EBUSY:
        *error = "camera " + path + " is in use by another program";
        return -EBUSY;
      case ENOENT:
        *error = "no such device: " + path;
        break;
      case EACCES:
      case EPERM:
        *error = "no permission to open " + path + " (is the user in the video group?)";
        break;
      case ENODEV:
      case ENXIO:
        *error = "no device behind " + path + " (unplugged?)";
        break;
      default:
        *error = "cannot open " + path + ": " + strerror(-fd);
        break;
    }
    return -1;
  }
  memset(cap, 0, sizeof *cap);
  int r = V4l2Ioctl(dev, fd, VIDIOC_QUERYCAP, cap);
  if (r < 0) {
    *error = path + " is not a V4L2 device (VIDIOC_QUERYCAP: " + strerror(-r) + ")";
    dev.Close(fd);
    return -1;
  }
  const uint32_t caps = DeviceCaps(*cap);
  const std::string name = path + " (" + CardOf(*cap) + ")";
  // From here on each refusal closes the descriptor itself, because the caller gets no descriptor
  // to close when the result is negative.
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
    *error = (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
                 ? name + " captures only multi-planar video, which this host does not read"
                 : name + " is not a video capture device";
    dev.Close(fd);
    return -1;
  }
  if (!(caps & V4L2_CAP_STREAMING)) {
    *error = name + " has no streaming I/O (memory-mapped buffers), which this host needs";
    dev.Close(fd);
    return -1;
  }
  return fd;
}

// The first node that opens as a capture device with streaming I/O; a busy node counts (it is
// most likely the camera). Empty, with the reason in *error, when there is none.
std::string FirstCaptureDevice(V4l2Device& dev, std::string* error) {
  const std::vector<std::string> nodes = dev.ListNodes();
  for (const std::string& node : nodes) {
    v4l2_capability cap;
    // The reason one node was refused is dropped: a single camera often has nodes that do not
    // capture, and the search simply moves on to the next.
    std::string why;
    int fd = OpenCapture(dev, node, &cap, &why);
    if (fd == -EBUSY) return node;
    if (fd >= 0) {
      dev.Close(fd);
      return node;
    }
  }
  *error = nodes.empty() ? "no camera: there is no /dev/video* device"
                         : "no camera: none of the /dev/video* devices captures video with "
                           "streaming I/O";
  return std::string();
}

// A capture buffer of memory-mapped I/O, for QUERYBUF, QBUF and DQBUF.
v4l2_buffer MmapBuffer(uint32_t index) {
  v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  return b;
}

// Compares rates rather than fractions, with a relative tolerance of one in a thousand. 1/30 and
// 1001/30000 give 30 and about 29.970, which differ by 0.02997 against an allowed 0.03, so they
// count as equal; 25 and 30 do not. Two zero intervals are equal as well.
bool SameFps(v4l2_fract a, v4l2_fract b) {
  const double fa = V4l2Fps(a), fb = V4l2Fps(b);
  return fabs(fa - fb) <= 1e-3 * fmax(fa, fb);
}

}  // namespace

// The zeros leave the source without a description. Negotiate takes a width other than 0 as the
// sign that SetDescription has already been called.
V4l2Source::V4l2Source(V4l2Device& dev, const Options& options, MessageFn messages)
    : HostSource(0, 0, 0, 0), m_dev(dev), m_options(options), m_fnMessages(std::move(messages)) {}

// The thread must be joined before the members go: destroying a joinable std::thread terminates
// the process.
V4l2Source::~V4l2Source() { StopCapture(); }

V4l2Source* V4l2Source::Create(V4l2Device& dev, const Options& options, MessageFn messages,
                               std::string* error) {
  V4l2Source* s = new (std::nothrow) V4l2Source(dev, options, std::move(messages));
  if (!s) {
    *error = "out of memory";
    return nullptr;
  }
  if (!s->Setup(error)) {
    // The destructor is private, so a source that failed its setup is given up through Release
    // like any other.
    s->Release();
    return nullptr;
  }
  return s;
}

V4l2Source* V4l2Source::Create(const std::string& path, const V4l2Request& request,
                               std::string* error) {
  Options options;
  options.path = path;
  options.request = request;
  return Create(SystemV4l2Device(), options, nullptr, error);
}

bool V4l2Source::List(V4l2Device& dev, const std::string& path, std::string* out,
                      std::string* error) {
  std::string node = path.empty() ? FirstCaptureDevice(dev, error) : path;
  if (node.empty()) return false;
  v4l2_capability cap;
  int fd = OpenCapture(dev, node, &cap, error);
  if (fd < 0) return false;
  std::vector<V4l2Format> formats;
  int r = EnumerateV4l2Formats(dev, fd, &formats);
  // Closed before the result is looked at, so success and failure both leave no descriptor open.
  // FirstCaptureDevice had closed the node too, which is why it is opened anew above.
  dev.Close(fd);
  if (r < 0) {
    *error = "cannot enumerate the formats of " + node + ": " + strerror(-r);
    return false;
  }
  *out = node + ": " + CardOf(cap) + " (" +
         std::string((const char*)cap.driver, strnlen((const char*)cap.driver, sizeof cap.driver)) +
         ")\n" + FormatV4l2Listing(formats);
  return true;
}

void V4l2Source::Say(Level level, const std::string& text) const {
  if (m_fnMessages) {
    m_fnMessages(level, text);
    return;
  }
  FILE* out = level == Level::kError ? stderr : stdout;
  fprintf(out, "%s%s\n", level == Level::kError ? "lumivex-host: " : "camera:  ", text.c_str());
  // Flushed at once so that a message shows up in time even when the output is a pipe or a file.
  fflush(out);
}

// On success the device stays open and negotiated, so the first Start goes straight to its
// buffers. The path is resolved only here; later starts reopen the same node.
bool V4l2Source::Setup(std::string* error) {
  m_path = m_options.path.empty() ? FirstCaptureDevice(m_dev, error) : m_options.path;
  if (m_path.empty()) return false;
  base::MutexLock g(&m_stateLock);
  Outcome o = OpenDevice(error);
  if (o == Outcome::kOk) o = Negotiate(error);
  if (o == Outcome::kFailed) {
    ReleaseDevice();
    return false;
  }
  if (o == Outcome::kBusy) {
    // Described by what it would ask for; Start asks again.
    ReleaseDevice();
    // No mode is chosen yet when open or the format enumeration was busy, so the request is filled
    // up with fixed defaults. When only the negotiation was busy, m_asked already holds a mode
    // picked from the device's list.
    if (!m_bModeChosen) {
      const V4l2Request& r = m_options.request;
      m_asked.pixelformat = r.pixelformat ? r.pixelformat : V4L2_PIX_FMT_MJPEG;
      m_asked.width = r.width ? r.width : 1280;
      m_asked.height = r.height ? r.height : 720;
      // The rate is kept to a thousandth of a frame: 29.97 fps becomes 1000/29970 seconds per
      // frame.
      m_asked.interval = r.fps > 0 ? v4l2_fract{1000, (uint32_t)lround(r.fps * 1000)}
                                   : v4l2_fract{1, 30};
      // Makes a later OpenDevice skip ChooseV4l2Mode, so that Start asks for the very mode
      // described here.
      m_bModeChosen = true;
    }
    m_granted = m_asked;
    SetDescription(ModuleFourCCOfV4l2(m_asked.pixelformat), (int32_t)m_asked.width,
                   (int32_t)m_asked.height, V4l2Fps(m_asked.interval));
    Say(Level::kError, *error + "; starting will try again");
  }
  return true;
}

// Card name, format list and mode survive a close, so a reopening fills in only what is still
// missing. Once m_fd is set, a failure leaves the descriptor to the caller's ReleaseDevice.
V4l2Source::Outcome V4l2Source::OpenDevice(std::string* error) {
  v4l2_capability cap;
  int fd = OpenCapture(m_dev, m_path, &cap, error);
  if (fd == -EBUSY) return Outcome::kBusy;
  if (fd < 0) return Outcome::kFailed;
  m_fd = fd;
  if (m_card.empty()) m_card = CardOf(cap);
  if (m_formats.empty()) {
    int r = EnumerateV4l2Formats(m_dev, fd, &m_formats);
    if (r < 0) {
      *error = ErrorText("VIDIOC_ENUM_FMT", r);
      return r == -EBUSY ? Outcome::kBusy : Outcome::kFailed;
    }
  }
  if (!m_bModeChosen) {
    if (!ChooseV4l2Mode(m_formats, m_options.request, &m_asked, error)) {
      *error = m_path + ": " + *error;
      return Outcome::kFailed;
    }
    m_bModeChosen = true;
  }
  return Outcome::kOk;
}

// Needs an open m_fd. VIDIOC_S_FMT may succeed with other values than those asked, so everything
// after it works from the structure the driver wrote back.
V4l2Source::Outcome V4l2Source::Negotiate(std::string* error) {
  v4l2_format f;
  memset(&f, 0, sizeof f);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = m_asked.pixelformat;
  f.fmt.pix.width = m_asked.width;
  f.fmt.pix.height = m_asked.height;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  int r = V4l2Ioctl(m_dev, m_fd, VIDIOC_S_FMT, &f);
  if (r < 0) {
    *error = r == -EBUSY ? "camera " + m_path + " is in use by another program"
                         : ErrorText("VIDIOC_S_FMT", r);
    return r == -EBUSY ? Outcome::kBusy : Outcome::kFailed;
  }
  V4l2Mode granted;
  granted.pixelformat = f.fmt.pix.pixelformat;
  granted.width = f.fmt.pix.width;
  granted.height = f.fmt.pix.height;
  const uint32_t fourcc = ModuleFourCCOfV4l2(granted.pixelformat);
  if (!fourcc) {
    *error = "camera " + m_path + " gave " + FourCCName(granted.pixelformat) +
             " when asked for " + FourCCName(m_asked.pixelformat) +
             ", which this host does not read";
    return Outcome::kFailed;
  }
  // YUYV and UYVY share colour between two neighbouring pixels and NV12 between blocks of 2x2, so
  // odd sides are refused for them; MJPG carries its own picture geometry and is exempt.
  if (granted.width == 0 || granted.height == 0 || granted.width > kMaxSide ||
      granted.height > kMaxSide ||
      (fourcc != FOURCC_MJPG && (granted.width % 2 || granted.height % 2))) {
    *error = "camera " + m_path + " gave an unusable size " + std::to_string(granted.width) +
             "x" + std::to_string(granted.height);
    return Outcome::kFailed;
  }

  v4l2_streamparm p;
  memset(&p, 0, sizeof p);
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  p.parm.capture.timeperframe = m_asked.interval;
  r = V4l2Ioctl(m_dev, m_fd, VIDIOC_S_PARM, &p);
  if (r == -EBUSY) {
    *error = "camera " + m_path + " is in use by another program";
    return Outcome::kBusy;
  }
  // A refused or ignored rate does not stop the capture, apart from EBUSY above. The driver's
  // interval is believed only if the call succeeded, the capability bit is set and neither part is
  // zero; otherwise the asked rate is assumed.
  const v4l2_fract& t = p.parm.capture.timeperframe;
  if (r == 0 && (p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) && t.numerator &&
      t.denominator) {
    granted.interval = t;
  } else {
    granted.interval = m_asked.interval;
    Say(Level::kInfo, m_path + " sets no frame rate; taking " +
                          std::to_string((int)lround(V4l2Fps(m_asked.interval))) + " fps");
  }

  // A source described before (the device was busy at creation, or this is a new start after a
  // stop) keeps its description: the module built its chain from it.
  const bool described = Width() != 0;
  if (described) {
    // Code and size must match the description; the frame rate may differ, and the description
    // then keeps the earlier one.
    if (fourcc != FourCC() || (int32_t)granted.width != Width() ||
        (int32_t)granted.height != Height()) {
      *error = "camera " + m_path + " now gives " + DescribeV4l2Mode(granted) +
               " instead of the " + DescribeV4l2Mode(m_granted) + " it described";
      return Outcome::kFailed;
    }
  }
  if (granted.pixelformat != m_asked.pixelformat || granted.width != m_asked.width ||
      granted.height != m_asked.height || !SameFps(granted.interval, m_asked.interval))
    Say(Level::kInfo, "asked " + m_path + " for " + DescribeV4l2Mode(m_asked) +
                          ", the driver granted " + DescribeV4l2Mode(granted));

  m_granted = granted;
  m_pFormat = FindHostFormat(fourcc);
  const uint32_t row = fourcc == FOURCC_NV12 ? granted.width : granted.width * 2;
  // A pitch below the bytes one row needs, such as 0, is replaced by the packed row: 1280 bytes
  // for NV12 at width 1280, 2560 for YUYV.
  m_nBytesPerLine = f.fmt.pix.bytesperline >= row ? f.fmt.pix.bytesperline : row;
  // For NV12 at 1280x720 with a pitch of 1344, the sum below is 1344*720 for luma, 1344*359 for
  // all but the last chroma row and 1280 for that one: 1451456 bytes.
  const size_t bpl = m_nBytesPerLine, h = granted.height;
  // The last row need not carry its padding.
  m_nPictureBytes = fourcc == FOURCC_NV12 ? bpl * h + bpl * ((h + 1) / 2 - 1) + row
                                          : bpl * (h - 1) + row;
  // Compressed pictures vary in length, so there is no size to hold them to; Deliver only asks
  // that they are not empty.
  if (fourcc == FOURCC_MJPG) m_nPictureBytes = 0;
  if (!described)
    SetDescription(fourcc, (int32_t)granted.width, (int32_t)granted.height,
                   V4l2Fps(granted.interval));
  m_bNegotiated = true;
  return Outcome::kOk;
}

// On failure it returns with the work half done. m_bBuffersRequested, m_buffers and m_bStreaming
// record each step, and StartCapture's call of ReleaseDevice undoes exactly those.
V4l2Source::Outcome V4l2Source::StartStreaming(std::string* error) {
  auto fail = [&](const char* call, int r) {
    *error = r == -EBUSY ? "camera " + m_path + " is in use by another program"
                         : ErrorText(call, r);
    return r == -EBUSY ? Outcome::kBusy : Outcome::kFailed;
  };
  v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = m_options.nBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  int r = V4l2Ioctl(m_dev, m_fd, VIDIOC_REQBUFS, &req);
  if (r < 0) return fail("VIDIOC_REQBUFS", r);
  m_bBuffersRequested = true;
  // The driver writes back how many buffers it really gave, which may be more or fewer than asked.
  // With two, it can fill one while the capture thread copies the other.
  if (req.count < 2) {
    *error = "camera " + m_path + " gave " + std::to_string(req.count) +
             " buffer(s); capture needs at least 2";
    return Outcome::kFailed;
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b = MmapBuffer(i);
    if ((r = V4l2Ioctl(m_dev, m_fd, VIDIOC_QUERYBUF, &b)) < 0) return fail("VIDIOC_QUERYBUF", r);
    int err = 0;
    void* p = m_dev.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset, &err);
    if (!p) return fail("mmap", err);
    m_buffers.push_back(Buffer{p, b.length});
  }
  // All buffers are queued before streaming starts, so the driver has room for its first pictures.
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b = MmapBuffer(i);
    if ((r = V4l2Ioctl(m_dev, m_fd, VIDIOC_QBUF, &b)) < 0) return fail("VIDIOC_QBUF", r);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if ((r = V4l2Ioctl(m_dev, m_fd, VIDIOC_STREAMON, &type)) < 0) return fail("VIDIOC_STREAMON", r);
  m_bStreaming = true;
  return Outcome::kOk;
}

// Everything Start set up, in reverse order; the capture thread is not running.
void V4l2Source::ReleaseDevice() {
  // Makes a second call harmless, so stop, failed start and destruction can all end here.
  if (m_fd < 0) return;
  if (m_bStreaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    V4l2Ioctl(m_dev, m_fd, VIDIOC_STREAMOFF, &type);
    m_bStreaming = false;
  }
  // Unmapped before the buffers are given back, because a driver may answer EBUSY to freeing
  // buffers that are still mapped.
  for (const Buffer& b : m_buffers) m_dev.Munmap(b.pStart, b.nLength);
  m_buffers.clear();
  if (m_bBuffersRequested) {
    v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The count left at 0 by the memset asks the driver to free its buffers.
    V4l2Ioctl(m_dev, m_fd, VIDIOC_REQBUFS, &req);
    m_bBuffersRequested = false;
  }
  m_dev.Close(m_fd);
  m_fd = -1;
  m_bNegotiated = false;
}

HRESULT V4l2Source::Start() {
  try {
    return StartCapture();
  } catch (...) {  // the strings of the messages
    return E_OUTOFMEMORY;
  }
}

HRESULT V4l2Source::StartCapture() {
  std::string error;
  Outcome o;
  {
    base::MutexLock g(&m_stateLock);
    // Checked before the thread: a capture thread that ended by a failure stays joinable until it
    // is joined, and the test below would report it as running. A source whose capture has ended
    // this way cannot be started again.
    if (!EndMessage().empty()) return E_FAIL;
    if (m_thread.joinable()) return S_OK;
    o = m_fd < 0 ? OpenDevice(&error) : Outcome::kOk;
    if (o == Outcome::kOk && !m_bNegotiated) o = Negotiate(&error);
    if (o == Outcome::kOk) o = StartStreaming(&error);
    if (o == Outcome::kOk) {
      // StopCapture leaves the flag set, so it is cleared before the new thread can read it;
      // otherwise the loop would end at once.
      m_bStop = false;
      try {
        m_thread = std::thread(&V4l2Source::CaptureLoop, this);
      } catch (...) {
        error = "cannot start the capture thread";
        o = Outcome::kFailed;
      }
    }
    // Also covers a thread that could not be created, when the device is already streaming.
    if (o != Outcome::kOk) ReleaseDevice();
  }
  if (o == Outcome::kOk) return S_OK;
  // Reported after the block has released m_stateLock, so the message function may call back into
  // the source.
  Say(Level::kError, error);
  return o == Outcome::kBusy ? CAPTURE_E_DEVICE_BUSY : E_FAIL;
}

void V4l2Source::StopCapture() {
  base::MutexLock g(&m_stateLock);
  // The capture thread takes no lock that Stop holds, so joining under m_stateLock is safe;
  // it looks at m_bStop at least every nPollTimeoutMs.
  m_bStop = true;
  if (m_thread.joinable()) m_thread.join();
  ReleaseDevice();
}

HRESULT V4l2Source::Control(uint32_t nCommand, void*) {
  switch (nCommand) {
    case CAPTURE_CMD_STOP:
    case CAPTURE_CMD_STOP_SIGNAL_3:
    case CAPTURE_CMD_STOP_SIGNAL_4:
      StopCapture();
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

void V4l2Source::CaptureLoop() {
  while (!m_bStop.load()) {
    pollfd p;
    p.fd = m_fd;
    p.events = POLLIN;
    p.revents = 0;
    int r = m_dev.Poll(&p, 1, m_options.nPollTimeoutMs);
    // A timeout or an interrupted wait leads back to the stop flag, which bounds how long
    // StopCapture waits in its join.
    if (r == 0 || r == -EINTR || r == -EAGAIN) continue;
    if (r < 0) return End("poll", r);
    v4l2_buffer b = MmapBuffer(0);
    // The events poll returned are not examined: if it woke for an error, this call reports which
    // one.
    r = m_dev.Ioctl(m_fd, VIDIOC_DQBUF, &b);
    if (r == -EAGAIN || r == -EINTR) continue;
    if (r < 0) return End("VIDIOC_DQBUF", r);
    // Deliver uses the index to pick a mapping without checking it again.
    if (b.index >= m_buffers.size()) return End("VIDIOC_DQBUF", -EINVAL);
    Deliver(b);
    // Dropped pictures are queued again too; otherwise each bad one would cost the driver a buffer
    // until none was left.
    r = V4l2Ioctl(m_dev, m_fd, VIDIOC_QBUF, &b);
    if (r < 0) return End("VIDIOC_QBUF", r);
  }
}

void V4l2Source::Deliver(const v4l2_buffer& b) {
  const Buffer& buf = m_buffers[b.index];
  const bool coded = m_pFormat->eShape == HostShape::kCoded;
  // The length test keeps the copies below inside the mapping and, for uncompressed pictures,
  // ensures that all rows are there.
  if ((b.flags & V4L2_BUF_FLAG_ERROR) || b.bytesused > buf.nLength ||
      (coded ? b.bytesused == 0 : b.bytesused < m_nPictureBytes)) {
    m_nDropped.fetch_add(1);
    return;
  }
  int w;
  {
    base::MutexLock g(&m_frameLock);
    // At most two of the three records are taken, so the search ends by 2: with 0 published and 1
    // held it gives 2, with 0 published and none held it gives 1.
    for (w = 0; w == m_nFront || w == m_nHeld; ++w) {
    }
  }
  // Record w is neither published nor held: the consumer cannot reach it until it is
  // published below.
  Frame& f = m_frames[w];
  const uint8_t* data = static_cast<const uint8_t*>(buf.pStart);
  if (coded) {
    std::vector<uint8_t>& s = f.frame.storage;
    try {
      // The storage only grows, so after a few pictures allocations become rare. A picture of
      // 50000 bytes needs 50064.
      if (s.size() < b.bytesused + kCodedPadding) s.resize(b.bytesused + kCodedPadding);
    } catch (...) {  // no memory for this picture: it is dropped like a bad one
      m_nDropped.fetch_add(1);
      return;
    }
    memcpy(s.data(), data, b.bytesused);
    // Cleared for each picture, since the bytes behind a shorter one still hold the rest of a
    // longer predecessor.
    memset(s.data() + b.bytesused, 0, kCodedPadding);
    FrameRecord& r = f.frame.record;
    memset(&r, 0, sizeof r);
    r.nFrameType = 2;
    r.nDataKind = FRAME_DATAKIND_CODED;
    r.nLayout = FRAME_LAYOUT_CODED;
    // Set anew each time because a resize may have moved the storage.
    r.pData = s.data();
    r.nDataSize = (int32_t)b.bytesused;
    r.nDataCapacity = (int32_t)s.size();
  } else if (!CopyPicture(data, &f.frame)) {
    m_nDropped.fetch_add(1);
    return;
  }
  base::MutexLock g(&m_frameLock);
  // Number, time stamp and index change under one lock, so a consumer never sees a record with
  // another's values. Dropped pictures get no number and leave no gap. A stamp of 12 s and 345678
  // us becomes 12345678000 ns.
  f.frame.record.nSequence = ++m_nSequence;
  f.nTimestampNS = (int64_t)b.timestamp.tv_sec * 1000000000LL + (int64_t)b.timestamp.tv_usec * 1000;
  m_nFront = w;
  CountProduced();
}

// The picture's rows into the host's planar record at its own width, leaving out the driver's
// row padding.
bool V4l2Source::CopyPicture(const uint8_t* data, HostFrame* frame) const {
  const int w = (int)m_granted.width, h = (int)m_granted.height;
  const FrameRecord& r = frame->record;
  // The record is laid out at first use or when the size differs; otherwise its memory is reused.
  if (frame->storage.empty() || r.nPlaneWidth != w || r.nPlaneHeight != h) {
    try {
      if (!ShapeHostFrame(frame, *m_pFormat, w, h)) return false;
    } catch (...) {
      return false;
    }
  }
  const size_t bpl = m_nBytesPerLine;
  // Source rows advance by the driver's pitch, host rows by their stride, and a whole stride is
  // copied. The stride must therefore carry no padding: Deliver's length check counts only the
  // picture's own bytes in the last row.
  const size_t row = (size_t)r.nStride[0];
  for (int y = 0; y < h; ++y) memcpy(r.pPlane[0] + y * row, data + y * bpl, row);
  if (m_pFormat->eShape == HostShape::kSemiPlanar) {
    // The chroma rows follow h full luma pitches and use the same pitch: at 1344 x 720 they begin
    // at byte 967680.
    const uint8_t* uv = data + bpl * h;
    const size_t uvRow = (size_t)r.nStride[1];
    for (int y = 0; y < (h + 1) / 2; ++y) memcpy(r.pPlane[1] + y * uvRow, uv + y * bpl, uvRow);
  }
  return true;
}

HRESULT V4l2Source::LockFrame(FrameRecord** ppFrame) {
  if (!ppFrame) return E_POINTER;
  base::MutexLock g(&m_frameLock);
  // One record can be held at a time, so a second call before UnlockFrame fails, as does one
  // before the first picture.
  if (m_nFront < 0 || m_nHeld >= 0) {
    *ppFrame = nullptr;
    return E_FAIL;
  }
  // The record stays published as well, so locking again before a new picture arrives gives the
  // same record with the same nSequence.
  m_nHeld = m_nFront;
  *ppFrame = &m_frames[m_nHeld].frame.record;
  return S_OK;
}

// The argument is ignored: whatever is held is released, and the capture thread may write to it
// once it is no longer the published one.
HRESULT V4l2Source::UnlockFrame(FrameRecord*) {
  base::MutexLock g(&m_frameLock);
  m_nHeld = -1;
  return S_OK;
}

int64_t V4l2Source::TimestampNS(const FrameRecord* frame) const {
  base::MutexLock g(&m_frameLock);
  // Only the address is compared, so a stale or foreign pointer is never read through.
  if (m_nHeld < 0 || frame != &m_frames[m_nHeld].frame.record) return -1;
  return m_frames[m_nHeld].nTimestampNS;
}

std::string V4l2Source::Describe() const {
  char buf[64];
  // Four significant digits print 30 as "30" and 30000/1001 as "29.97".
  snprintf(buf, sizeof buf, " at %.4g fps", FrameRate());
  std::string s = "camera " + m_path;
  if (!m_card.empty()) s += " (" + m_card + ")";
  return s + " " + FourCCName(m_granted.pixelformat) + " " + std::to_string(Width()) + "x" +
         std::to_string(Height()) + buf;
}

std::string V4l2Source::EndMessage() const {
  // Answers a copy made under the lock, because the capture thread may set the message at the same
  // moment.
  base::MutexLock g(&m_frameLock);
  return m_endMessage;
}

// Takes the negative errno as the device calls return it.
std::string V4l2Source::ErrorText(const char* call, int err) const {
  switch (-err) {
    case ENODEV:
      return "camera " + m_path + " was unplugged (" + call + ": no such device)";
    case EIO:
      return "camera " + m_path + " stopped with an input/output error (" + call +
             "); unplug it and plug it in again";
    default:
      return "camera " + m_path + ": " + call + " failed: " + strerror(-err);
  }
}

// Runs on the capture thread, which leaves its loop right after. The message is stored before it
// is reported, so a message function that asks EndMessage finds it, and the lock is released first
// so that this cannot deadlock. The device stays open until StopCapture.
void V4l2Source::End(const char* call, int err) {
  std::string text = ErrorText(call, err);
  {
    base::MutexLock g(&m_frameLock);
    m_endMessage = text;
  }
  Say(Level::kError, text);
}
