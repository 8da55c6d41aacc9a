// Frame shapes on the host side: building the records of the host's own sources, and finding
// the planes of the frames the module hands out.
#ifndef HOST_HOST_FRAMES_H
#define HOST_HOST_FRAMES_H

#include <stdint.h>

#include "host_formats.h"
#include "host_stream.h"

// Planes and strides of a picture, as libswscale takes them.
struct PicturePlanes {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
  int width = 0;
  int height = 0;
};

// Sizes frame's storage and fills its record for a picture of width x height in the host's
// shape for fmt (not for MJPG). Returns false for a size the shape cannot hold (a 4:2:2 code
// with an odd width, sizes below 1).
bool ShapeHostFrame(HostFrame* frame, const HostFormat& fmt, int width, int height);
// Copies one coded picture of size bytes into frame's storage, which only grows, and fills
// its record as coded bytes.
void SetCodedHostFrame(HostFrame* frame, const uint8_t* data, int size);
// The planes of a record that ShapeHostFrame made.
PicturePlanes HostFramePlanes(const FrameRecord& record, const HostFormat& fmt);

// The planes of a picture that the module handed out in a stream of format fmt: a packed
// record (bitmap header, pBits; formats of several planes in their standard arrangement inside
// the one block) or a planar record (plane pointers and strides). False for a record that is
// no picture or whose size is not positive.
bool ModuleFramePlanes(const FrameRecord& record, const HostFormat& fmt, PicturePlanes* out);

#endif  // HOST_HOST_FRAMES_H
