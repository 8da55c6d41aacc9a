/*
 * Turns crop rectangles with inclusive ends into pixel regions, or into a yes or no on whether
 * they crop. ScalingRegion and CropAxis keep the whole axis when a rectangle does not qualify;
 * RectangleCrops first scales it to the delivered size, with TruncCoord bringing the products back
 * to integers.
 */
#include "convert/source_picture.h"

#include <limits.h>
#include <stdlib.h>

#include <math.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// A single-precision crop coordinate truncated toward zero into the 64-bit range.
int64_t TruncCoord(float v) {
  if (isnan(v)) return 0;
  // Casting a float beyond the 64-bit range is undefined, so values near 2^63 saturate first.
  if (v >= 9.2e18f) return INT64_MAX;
  if (v <= -9.2e18f) return INT64_MIN;
  return (int64_t)v;
}

}  // namespace

Region ScalingRegion(const RECT& rc, int w, int h, const FormatShape& sh, int64_t stride0) {
  Region r = {0, 0, w, h};
  // With w = 1920, columns 1900 to 2100 pass (extent 201) and clip to 20 columns.
  if (rc.left >= 0 && rc.right > rc.left && (int64_t)rc.right - rc.left + 1 < w && rc.left < w) {
    r.x0 = rc.left;
    r.cw = (int)(std::min<int64_t>(rc.right, w - 1) - rc.left + 1);
  }
  if (rc.top >= 0 && rc.bottom > rc.top && (int64_t)rc.bottom - rc.top + 1 < h && rc.top < h) {
    r.y0 = rc.top;
    r.ch = (int)(std::min<int64_t>(rc.bottom, h - 1) - rc.top + 1);
  }
  // A pair of columns (rows) shares its chroma, so the region starts on an even column for
  // 4:2:2 and 4:2:0 and on an even row for 4:2:0.
  if (sh.bHalfX && (r.x0 & 1)) --r.x0;
  if (sh.bHalfY && (r.y0 & 1)) --r.y0;
  // Five columns from 0 need 12 bytes; a 10-byte row leaves four.
  if (sh.bPacked422 && 2 * (int64_t)r.x0 + 4 * (((int64_t)r.cw + 1) / 2) > stride0) --r.cw;
  if (r.ch & 1) --r.ch;
  return r;
}

void CropAxis(int32_t start, int32_t end, int32_t n, int32_t* pos, int32_t* len) {
  *pos = 0;
  *len = n;
  if (end == 0) return;
  const int64_t extent = (int64_t)end - start + 1;
  // For n = 100, 90 to 120 gives position 90, length 10.
  if (extent < n && start >= 0 && end > start && start < n) {
    *pos = start;
    *len = (int32_t)std::min<int64_t>(extent, (int64_t)n - start);
  }
}

bool IsPackedPicture(const FrameRecord& f) {
  return f.nDataKind == FRAME_DATAKIND_PICTURE && f.nLayout == FRAME_LAYOUT_PACKED;
}

// Widened before llabs, since the magnitude of INT32_MIN does not fit 32 bits.
int64_t PackedHeight(const FrameRecord& f) { return llabs((int64_t)f.bmiHeader.biHeight); }

bool RectangleCrops(const RECT& rc, const StreamInfo& info) {
  const int32_t W = info.nWidth, H = info.nHeight;
  int64_t left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  if (info.nOrigWidth != 0 && info.nOrigWidth != W) {
    const float sx = (float)((double)W / info.nOrigWidth);
    const float sy = info.nOrigHeight > 0 ? (float)((double)H / info.nOrigHeight) : sx;
    // Halving 1920 to 960 takes right 1919 to 959.5, then 959, so a full-width rectangle still
    // spans 960 columns.
    left = TruncCoord((float)rc.left * sx);
    right = TruncCoord((float)rc.right * sx);
    top = TruncCoord((float)rc.top * sy);
    bottom = TruncCoord((float)rc.bottom * sy);
  }
  if (right <= left || bottom <= top) return false;
  const int64_t cw = right - left + 1, ch = bottom - top + 1;
  return (ch != 0 && ch != H) || (cw != 0 && cw != W);
}

