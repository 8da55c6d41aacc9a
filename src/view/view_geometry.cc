/*
 * Computes where a picture lies in a window and which part of a frame a crop shows.
 * ViewDestinationRect picks a box, the client area or a scaled centred one, and FitRectToAspect
 * trims it to the ratio from ViewTargetAspect. Sizes are worked out in 64 bits or doubles and
 * saturated on the way back to 32-bit rectangles.
 */
#include "view/view_geometry.h"

namespace {

// trunc of a double into the 32-bit range; NaN gives 0.
int64_t TruncSat(double v) {
  // Only NaN differs from itself; it would pass both range checks below and reach a cast that is
  // undefined for it.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(v);
}

LONG Sat32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(v);
}

RECT MakeRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return RECT{Sat32(left), Sat32(top), Sat32(right), Sat32(bottom)};
}

}  // namespace

double ViewTargetAspect(const ViewLayout& layout) {
  if (layout.mode == Aspect16x9) return 1.7777777777777777;
  if (layout.mode == Aspect4x3) return 1.3333333333333333;
  if (layout.aspectDen != 0)
    return static_cast<double>(layout.aspectNum) / (static_cast<double>(layout.aspectDen) + 1e-6);
  return static_cast<double>(layout.frameWidth) / (static_cast<double>(layout.frameHeight) + 1e-6);
}

RECT FitRectToAspect(const RECT& box, double aspect) {
  // In 64 bits: the margins of a box that spans the whole 32-bit range must not overflow.
  int64_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  const int64_t bw = right - left, bh = bottom - top;
  if (static_cast<double>(bw) / static_cast<double>(bh) >= aspect) {
    // Adding 0.5 before truncation rounds to the nearest pixel. A 1000 x 601 box at 4:3 keeps 801
    // columns, so d = 199: 99 go to the left bar and 100 to the right.
    const int64_t d = bw - TruncSat(static_cast<double>(bh) * aspect + 0.5);
    left += d / 2;
    right -= (d + 1) / 2;
  } else {
    const int64_t d = bh - TruncSat(static_cast<double>(bw) / aspect + 0.5);
    top += d / 2;
    bottom -= (d + 1) / 2;
  }
  return MakeRect(left, top, right, bottom);
}

RECT ViewDestinationRect(const RECT& client, const ViewLayout& layout) {
  if (layout.mode == AspectStretch || layout.mode == AspectCrop) return client;
  const int64_t cw = static_cast<int64_t>(client.right) - client.left;
  const int64_t ch = static_cast<int64_t>(client.bottom) - client.top;
  RECT box = client;
  if (layout.scale > 0.01) {
    const int64_t w = TruncSat(layout.frameWidth * layout.scale);
    const int64_t h = TruncSat(layout.frameHeight * layout.scale);
    // The scaled box counts only if both sides fit; otherwise the whole client area is used. A 640
    // x 480 frame at 0.5 in 800 x 600 gives 320 x 240 at (240, 180).
    if (cw >= w && ch >= h) {
      const int64_t left = (cw - w) / 2, top = (ch - h) / 2;
      box = MakeRect(left, top, left + w, top + h);
    }
  }
  // FitRectToAspect divides by the box height, so an empty height must stop here.
  if (box.bottom == box.top) return RECT{0, 0, 0, 0};
  return FitRectToAspect(box, ViewTargetAspect(layout));
}

RECT ViewCropSourceRect(int32_t width, int32_t height, const RECT* client) {
  RECT r{0, 0, width, height};
  if (!client) return r;
  const double cw = static_cast<double>(client->right) - client->left;
  const double ch = static_cast<double>(client->bottom) - client->top;
  // The small addend keeps a window of height 0 from dividing by zero.
  const double wa = cw / (ch + 1e-7);
  if (width / (height + 1e-7) > wa) {
    // A 1920 x 1080 frame in a square window keeps 1080 columns, from 420 to 1500.
    const int64_t nw = TruncSat(height * wa + 0.5);
    const int64_t left = (static_cast<int64_t>(width) - nw) / 2;
    r.left = Sat32(left);
    r.right = Sat32(left + nw);
  } else {
    // A 640 x 480 frame in a 1600 x 900 window keeps 360 rows, from 60 to 420.
    const int64_t nh = TruncSat(width / wa + 0.5);
    const int64_t top = (static_cast<int64_t>(height) - nh) / 2;
    r.top = Sat32(top);
    r.bottom = Sat32(top + nh);
  }
  return r;
}
