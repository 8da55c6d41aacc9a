/*
 * Finds out what a camera offers and picks a mode from it. EnumerateV4l2Formats walks the driver's
 * three nested lists (formats, their sizes, the rates at each size) into V4l2Format entries, which
 * FormatV4l2Listing prints and ChooseV4l2Mode searches. V4L2 states rates as frame intervals in
 * seconds, so the shortest interval is the fastest rate; V4l2Fps and IntervalOf convert between
 * the two. The chosen mode is a wish: nothing here sets it on the device.
 */
#include "v4l2_formats.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <lumivex/capture_stream.h>

namespace {

// The formats this host hands on, in the order of preference for the default choice.
const uint32_t kReadable[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY,
                              V4L2_PIX_FMT_NV12};

constexpr double kDefaultFps = 30.0;
// Rates within this much of the target count as reaching it (29.97 for 30 does not; a driver's
// 1/30 written as 333333/10000000 does).
constexpr double kFpsSlack = 0.005;

// A zero denominator gives 0 instead of a division by zero.
double Seconds(v4l2_fract f) { return f.denominator ? (double)f.numerator / f.denominator : 0; }

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Append(std::string* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* s, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 255 characters is cut off, so one call should append no more than a line.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  *s += buf;
}

// Discrete rates come one per index until the driver answers -EINVAL. A continuous or stepwise
// range arrives whole in the first answer, so the loop ends there.
int EnumerateRates(V4l2Device& dev, int fd, uint32_t pixelformat, V4l2Size* size) {
  for (uint32_t i = 0;; ++i) {
    v4l2_frmivalenum e;
    // Cleared every time round, because V4L2 wants the reserved fields to be zero.
    memset(&e, 0, sizeof e);
    e.index = i;
    e.pixel_format = pixelformat;
    e.width = size->width;
    e.height = size->height;
    int r = V4l2Ioctl(dev, fd, VIDIOC_ENUM_FRAMEINTERVALS, &e);
    // The end of the list; a driver without the call offers no rates to list.
    if (r == -EINVAL || r == -ENOTTY) return 0;
    if (r < 0) return r;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      size->rates.type = V4L2_FRMIVAL_TYPE_DISCRETE;
      size->rates.discrete.push_back(e.discrete);
      continue;
    }
    size->rates.type = e.type;
    size->rates.min = e.stepwise.min;
    size->rates.max = e.stepwise.max;
    size->rates.step = e.stepwise.step;
    return 0;
  }
}

// Discrete sizes become one entry each. A range is kept in stepwise and adds a single entry with
// its largest size, so the rates of a range are those at that size.
int EnumerateSizes(V4l2Device& dev, int fd, V4l2Format* f) {
  for (uint32_t i = 0;; ++i) {
    v4l2_frmsizeenum e;
    memset(&e, 0, sizeof e);
    e.index = i;
    e.pixel_format = f->pixelformat;
    int r = V4l2Ioctl(dev, fd, VIDIOC_ENUM_FRAMESIZES, &e);
    // Ends the size list without an error; the sizes found so far still get their rates below.
    if (r == -EINVAL || r == -ENOTTY) break;
    if (r < 0) return r;
    V4l2Size size;
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      size.width = e.discrete.width;
      size.height = e.discrete.height;
      f->sizeType = V4L2_FRMSIZE_TYPE_DISCRETE;
      f->sizes.push_back(size);
      continue;
    }
    f->sizeType = e.type;
    f->stepwise = e.stepwise;
    size.width = e.stepwise.max_width;
    size.height = e.stepwise.max_height;
    f->sizes.push_back(size);
    break;
  }
  for (V4l2Size& s : f->sizes) {
    int r = EnumerateRates(dev, fd, f->pixelformat, &s);
    if (r < 0) return r;
  }
  return 0;
}

// The fastest rate offered at a size; +infinity when the driver lists no rates (it may then
// give any, and S_PARM tells).
double FastestFps(const V4l2Size& s) {
  // min is the shortest interval and thus the highest rate: 1/60 s is 60 fps.
  if (s.rates.type != V4L2_FRMIVAL_TYPE_DISCRETE) return V4l2Fps(s.rates.min);
  if (s.rates.discrete.empty()) return INFINITY;
  double best = 0;
  for (const v4l2_fract& f : s.rates.discrete) best = fmax(best, V4l2Fps(f));
  return best;
}

// The result points into formats and is valid as long as that vector is not changed.
const V4l2Format* Find(const std::vector<V4l2Format>& formats, uint32_t pixelformat) {
  for (const V4l2Format& f : formats)
    if (f.pixelformat == pixelformat) return &f;
  return nullptr;
}

// The largest size that reaches fps, or null.
const V4l2Size* LargestAt(const V4l2Format& f, double fps) {
  const V4l2Size* best = nullptr;
  for (const V4l2Size& s : f.sizes) {
    // With a target of 30, an interval of 333334/10000000 (29.99994 fps) passes thanks to the
    // slack, while 29.97 + 0.005 = 29.975 is still too slow.
    if (FastestFps(s) + kFpsSlack < fps) continue;
    // Compares areas in 64 bits; of two equal areas the first one listed stays.
    if (!best || (uint64_t)s.width * s.height > (uint64_t)best->width * best->height) best = &s;
  }
  return best;
}

// Whole rates become 1/fps, others are kept to a thousandth: 30 gives 1/30 and 7.5 gives
// 1000/7500.
v4l2_fract IntervalOf(double fps) {
  const double whole = floor(fps + 0.5);
  if (fabs(fps - whole) < 1e-9) return v4l2_fract{1, (uint32_t)whole};
  return v4l2_fract{1000, (uint32_t)floor(fps * 1000 + 0.5)};
}

// The default rate at a size: the slowest that still reaches 30 fps, else the fastest.
v4l2_fract DefaultInterval(const V4l2Size* s) {
  // No entry for the size means that no rates are known, so the plain default is asked for.
  if (!s) return IntervalOf(kDefaultFps);
  const V4l2Rates& r = s->rates;
  if (r.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
    // In a range, r.min is the fast end and r.max the slow end. If 30 lies between them it is
    // taken exactly.
    if (V4l2Fps(r.min) + kFpsSlack >= kDefaultFps && V4l2Fps(r.max) <= kDefaultFps + kFpsSlack)
      return IntervalOf(kDefaultFps);
    // Otherwise the end nearer to 30 is taken: 5 to 15 fps gives 15, and 60 to 120 fps gives 60.
    return V4l2Fps(r.min) + kFpsSlack < kDefaultFps ? r.min : r.max;
  }
  if (r.discrete.empty()) return IntervalOf(kDefaultFps);
  // From 60, 30 and 15 this picks 30; from 25 and 15, where none reaches 30, it picks 25.
  const v4l2_fract* reaching = nullptr;
  const v4l2_fract* fastest = &r.discrete[0];
  for (const v4l2_fract& f : r.discrete) {
    if (V4l2Fps(f) > V4l2Fps(*fastest)) fastest = &f;
    if (V4l2Fps(f) + kFpsSlack >= kDefaultFps && (!reaching || V4l2Fps(f) < V4l2Fps(*reaching)))
      reaching = &f;
  }
  return reaching ? *reaching : *fastest;
}

// Lists all formats it is given, including those this host cannot read, for use in error messages.
std::string ReadableList(const std::vector<V4l2Format>& formats) {
  std::string s;
  for (const V4l2Format& f : formats) {
    if (!s.empty()) s += ", ";
    s += FourCCName(f.pixelformat);
  }
  return s.empty() ? "none" : s;
}

void AppendRates(std::string* s, const V4l2Rates& r) {
  if (r.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
    for (const v4l2_fract& f : r.discrete)
      Append(s, "\t\t\tInterval: Discrete %.3fs (%.3f fps)\n", Seconds(f), V4l2Fps(f));
  } else if (r.type == V4L2_FRMIVAL_TYPE_CONTINUOUS) {
    // The intervals run from short to long, so the rates are passed in reverse to print the lower
    // one first.
    Append(s, "\t\t\tInterval: Continuous %.3fs - %.3fs (%.3f-%.3f fps)\n", Seconds(r.min),
           Seconds(r.max), V4l2Fps(r.max), V4l2Fps(r.min));
  } else {
    Append(s, "\t\t\tInterval: Stepwise %.3fs - %.3fs with step %.3fs (%.3f-%.3f fps)\n",
           Seconds(r.min), Seconds(r.max), Seconds(r.step), V4l2Fps(r.max), V4l2Fps(r.min));
  }
}

}  // namespace

// The rate is the inverse of the interval: 1/30 s gives 30. A zero numerator gives 0, so a broken
// interval never counts as fast.
double V4l2Fps(v4l2_fract f) { return f.numerator ? (double)f.denominator / f.numerator : 0; }

uint32_t ModuleFourCCOfV4l2(uint32_t pixelformat) {
  switch (pixelformat) {
    case V4L2_PIX_FMT_MJPEG: return FOURCC_MJPG;
    case V4L2_PIX_FMT_YUYV: return FOURCC_YUY2;
    case V4L2_PIX_FMT_UYVY: return FOURCC_UYVY;
    case V4L2_PIX_FMT_NV12: return FOURCC_NV12;
    default: return 0;
  }
}

// Names are matched exactly, in capitals. The 0 for an unknown name would mean "no format
// requested" in a V4l2Request, so callers must check for it first.
uint32_t V4l2PixelFormatByName(const std::string& name) {
  if (name == "MJPG") return V4L2_PIX_FMT_MJPEG;
  if (name == "YUYV" || name == "YUY2") return V4L2_PIX_FMT_YUYV;
  if (name == "UYVY") return V4L2_PIX_FMT_UYVY;
  if (name == "NV12") return V4L2_PIX_FMT_NV12;
  return 0;
}

std::string DescribeV4l2Mode(const V4l2Mode& m) {
  char buf[96];
  // Four significant digits keep 29.97 distinct from 30.
  snprintf(buf, sizeof buf, "%s %ux%u at %.4g fps", FourCCName(m.pixelformat).c_str(),
           m.width, m.height, V4l2Fps(m.interval));
  return buf;
}

// Returns 0 once the list has ended, or the negative error that stopped it, with the formats read
// before it left in *out. Unlike for sizes and rates, -ENOTTY is an error here.
int EnumerateV4l2Formats(V4l2Device& dev, int fd, std::vector<V4l2Format>* out) {
  out->clear();
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc d;
    memset(&d, 0, sizeof d);
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int r = V4l2Ioctl(dev, fd, VIDIOC_ENUM_FMT, &d);
    if (r == -EINVAL) return 0;
    if (r < 0) return r;
    V4l2Format f;
    f.pixelformat = d.pixelformat;
    f.flags = d.flags;
    // The driver's text sits in a fixed array; strnlen stops at its end should the terminator be
    // absent.
    f.description.assign((const char*)d.description,
                         strnlen((const char*)d.description, sizeof d.description));
    if ((r = EnumerateSizes(dev, fd, &f)) < 0) return r;
    out->push_back(std::move(f));
  }
}

std::string FormatV4l2Listing(const std::vector<V4l2Format>& formats) {
  std::string s = "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n";
  for (size_t i = 0; i < formats.size(); ++i) {
    const V4l2Format& f = formats[i];
    std::string flags;
    if (f.flags & V4L2_FMT_FLAG_COMPRESSED) flags += ", compressed";
    if (f.flags & V4L2_FMT_FLAG_EMULATED) flags += ", emulated";
    Append(&s, "\t[%zu]: '%s' (%s%s)\n", i, FourCCName(f.pixelformat).c_str(),
           f.description.c_str(), flags.c_str());
    if (f.sizeType == V4L2_FRMSIZE_TYPE_DISCRETE) {
      for (const V4l2Size& z : f.sizes) {
        Append(&s, "\t\tSize: Discrete %ux%u\n", z.width, z.height);
        AppendRates(&s, z.rates);
      }
      continue;
    }
    const v4l2_frmsize_stepwise& w = f.stepwise;
    if (f.sizeType == V4L2_FRMSIZE_TYPE_CONTINUOUS)
      Append(&s, "\t\tSize: Continuous %ux%u - %ux%u\n", w.min_width, w.min_height,
             w.max_width, w.max_height);
    else
      Append(&s, "\t\tSize: Stepwise %ux%u - %ux%u with step %u/%u\n", w.min_width,
             w.min_height, w.max_width, w.max_height, w.step_width, w.step_height);
    // A range has one entry in sizes, so its rates are printed once below the range's line.
    for (const V4l2Size& z : f.sizes) AppendRates(&s, z.rates);
  }
  return s;
}

// Settles format, size and rate in that order, each within the choice before it. False is returned
// when no readable format is offered or the requested one is missing; a size or rate that is not
// listed is no error.
bool ChooseV4l2Mode(const std::vector<V4l2Format>& formats, const V4l2Request& request,
                    V4l2Mode* mode, std::string* error) {
  // Filled in the order of kReadable and not in the driver's, so that the first match below is the
  // preferred one.
  std::vector<const V4l2Format*> offered;
  for (uint32_t pf : kReadable)
    if (const V4l2Format* f = Find(formats, pf)) offered.push_back(f);
  if (offered.empty()) {
    *error = "the camera offers none of the formats this host reads (MJPG, YUYV, UYVY, NV12); "
             "it offers " + ReadableList(formats);
    return false;
  }
  const double target = request.fps > 0 ? request.fps : kDefaultFps;
  const V4l2Format* format = nullptr;
  if (request.pixelformat) {
    format = Find(formats, request.pixelformat);
    if (!format) {
      *error = "the camera does not offer " + FourCCName(request.pixelformat) +
               "; it offers " + ReadableList(formats);
      return false;
    }
  } else {
    // With 1280x720 at 30 fps requested, MJPG wins if it reaches 30 at that size; if it gives 15
    // there and YUYV gives 30, YUYV is taken.
    for (const V4l2Format* f : offered) {
      // A requested size decides by its own rates; otherwise any size that reaches the rate.
      bool fits = false;
      for (const V4l2Size& s : f->sizes)
        if ((!request.width || (s.width == request.width && s.height == request.height)) &&
            FastestFps(s) + kFpsSlack >= target)
          fits = true;
      // A format without listed sizes cannot be ruled out, so it counts as fitting.
      if (fits || f->sizes.empty()) {
        format = f;
        break;
      }
    }
    // Nothing reaches the rate, so the preferred format is used all the same.
    if (!format) format = offered[0];
  }

  mode->pixelformat = format->pixelformat;
  const V4l2Size* size = nullptr;
  // A requested size is passed on as it is, listed or not. The search only finds its rates;
  // without a match size stays null and the default rate becomes 30.
  if (request.width) {
    mode->width = request.width;
    mode->height = request.height;
    for (const V4l2Size& s : format->sizes)
      if (s.width == request.width && s.height == request.height) size = &s;
  } else {
    size = LargestAt(*format, target);
    // No size reaches the target. With a rate of 0 every size qualifies, so this is the largest
    // one offered.
    if (!size) size = LargestAt(*format, 0);
    // A driver that lists no sizes is asked for VGA and answers with what it has.
    mode->width = size ? size->width : 640;
    mode->height = size ? size->height : 480;
  }
  // A requested rate is converted directly and not matched against the listed ones.
  mode->interval = request.fps > 0 ? IntervalOf(request.fps) : DefaultInterval(size);
  return true;
}
