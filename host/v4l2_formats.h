// What a V4L2 capture device offers and which of it the camera source asks for: the
// enumeration of formats, frame sizes and frame intervals (VIDIOC_ENUM_FMT,
// VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS), its listing in the form users know from
// `v4l2-ctl --list-formats-ext`, and the choice of a mode from the user's request.
//
// Pure functions over the device interface; no state.
#ifndef HOST_V4L2_FORMATS_H
#define HOST_V4L2_FORMATS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "host_formats.h"  // FourCCName: the characters of a V4L2 code too
#include "v4l2_device.h"

// The frame intervals offered at one size: a list (V4L2_FRMIVAL_TYPE_DISCRETE) or a range
// (stepwise or continuous: min, max and step in seconds per frame).
struct V4l2Rates {
  uint32_t type = V4L2_FRMIVAL_TYPE_DISCRETE;
  std::vector<v4l2_fract> discrete;
  v4l2_fract min{0, 1}, max{0, 1}, step{0, 1};
};

struct V4l2Size {
  uint32_t width = 0, height = 0;
  V4l2Rates rates;
};

struct V4l2Format {
  uint32_t pixelformat = 0;
  uint32_t flags = 0;  // V4L2_FMT_FLAG_*
  std::string description;
  // V4L2_FRMSIZE_TYPE_DISCRETE: every size in sizes. Stepwise or continuous: the range in
  // stepwise, and sizes holds the largest size with the rates offered there.
  uint32_t sizeType = V4L2_FRMSIZE_TYPE_DISCRETE;
  v4l2_frmsize_stepwise stepwise{};
  std::vector<V4l2Size> sizes;
};

// Reads every capture format with its sizes and rates. 0 or -errno of the failing call (the
// enumeration's own end, EINVAL, is no failure).
int EnumerateV4l2Formats(V4l2Device& dev, int fd, std::vector<V4l2Format>* out);

// The listing: one block per format ("[0]: 'MJPG' (Motion-JPEG, compressed)"), each size
// ("Size: Discrete 1280x720") and its rates ("Interval: Discrete 0.033s (30.000 fps)").
std::string FormatV4l2Listing(const std::vector<V4l2Format>& formats);

// The user's wishes; 0 leaves a value to the defaults.
struct V4l2Request {
  uint32_t pixelformat = 0;  // V4L2_PIX_FMT_MJPEG, _YUYV, _UYVY or _NV12
  uint32_t width = 0, height = 0;
  double fps = 0;
};

// The mode asked of the driver.
struct V4l2Mode {
  uint32_t pixelformat = 0;
  uint32_t width = 0, height = 0;
  v4l2_fract interval{1, 30};  // seconds per frame
};

// Chooses the mode to ask for. The format: the one requested, or MJPG when it offers a size at
// the requested rate (30 fps without one) or more, else YUYV, UYVY, NV12 in that order under
// the same test, else the first of them that is offered at all. The size: the one requested,
// or the largest of the format's sizes at that rate or more (the largest of all when none
// reaches it). The rate: the one requested, or the slowest offered at that size that still
// reaches 30 fps (the fastest when none does). False, with the reason in *error, when the
// device offers none of the four formats or not the one requested.
bool ChooseV4l2Mode(const std::vector<V4l2Format>& formats, const V4l2Request& request,
                    V4l2Mode* mode, std::string* error);

// The module's four-character code for a V4L2 pixel format this host reads (YUYV is the
// module's YUY2), or 0.
uint32_t ModuleFourCCOfV4l2(uint32_t pixelformat);
// The V4L2 pixel format named on the command line ("MJPG", "YUYV" or "YUY2", "UYVY", "NV12"),
// or 0.
uint32_t V4l2PixelFormatByName(const std::string& name);
// Frames per second of an interval (0 for a zero interval).
double V4l2Fps(v4l2_fract interval);
// "MJPG 1280x720 at 30 fps".
std::string DescribeV4l2Mode(const V4l2Mode& mode);

#endif  // HOST_V4L2_FORMATS_H
