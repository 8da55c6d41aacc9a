#include "convert/source_picture.h"

#include <limits.h>
#include <stdlib.h>

#include <math.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

bool Fits32(int64_t v) { return v >= 0 && v <= INT_MAX; }

// Sets a plane that owns exactly stride x rows bytes.
void SetOwnPlane(PlaneMem* pm, const uint8_t* p, int64_t stride, int64_t rows) {
  pm->p = p;
  pm->stride = stride;
  pm->rows = rows;
  pm->pLo = p;
  pm->pHi = p + stride * rows;
}

// Sets the chroma planes of a 4:2:0 format that follow the luma plane in one block of
// nBlock bytes starting at pBlock, in the standard arrangement: NV12's interleaved plane
// directly after luma; YV12's Cr plane after luma and its Cb plane after that. Fails when the
// block is too small.
bool SetChromaInBlock(const FormatShape& sh, const uint8_t* pBlock, int64_t nBlock,
                      int64_t lumaBytes, int64_t cstride, int64_t crows, SourcePicture* pic) {
  const int64_t csize = cstride * crows;
  const int64_t need = lumaBytes + (sh.nPlanes - 1) * csize;
  if (!Fits32(need) || need > nBlock) return false;
  const uint8_t* pHi = pBlock + nBlock;
  const uint8_t* first = pBlock + lumaBytes;
  auto set = [&](PlaneMem* pm, const uint8_t* p) {
    pm->p = p;
    pm->stride = cstride;
    pm->rows = crows;
    pm->pLo = pBlock;
    pm->pHi = pHi;
  };
  pic->plane[0].pLo = pBlock;
  pic->plane[0].pHi = pHi;
  if (sh.nPlanes == 2) {
    set(&pic->plane[1], first);
  } else {
    set(&pic->plane[2], first);           // Cr
    set(&pic->plane[1], first + csize);   // Cb
  }
  return true;
}

// A single-precision crop coordinate truncated toward zero into the 64-bit range.
int64_t TruncCoord(float v) {
  if (isnan(v)) return 0;
  if (v >= 9.2e18f) return INT64_MAX;
  if (v <= -9.2e18f) return INT64_MIN;
  return (int64_t)v;
}

}  // namespace

bool ShapeOf(int32_t fmt, FormatShape* s) {
  switch (fmt) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      *s = {1, 2, true, false, true};
      return true;
    case AV_PIX_FMT_YUV420P:
      *s = {3, 1, true, true, false};
      return true;
    case AV_PIX_FMT_NV12:
      *s = {2, 1, true, true, false};
      return true;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR:
      *s = {1, 4, false, false, false};
      return true;
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGB24:
      *s = {1, 3, false, false, false};
      return true;
    default:
      return false;
  }
}

bool DescribeSource(const FrameRecord& f, int32_t fmt, SourcePicture* pic) {
  FormatShape sh;
  if (!ShapeOf(fmt, &sh) || f.nDataKind != FRAME_DATAKIND_PICTURE) return false;
  const bool planar = sh.nPlanes > 1;
  if (f.nLayout == FRAME_LAYOUT_PACKED) {
    const int64_t w = f.bmiHeader.biWidth;
    const int64_t h = f.bmiHeader.biHeight < 0 ? -(int64_t)f.bmiHeader.biHeight
                                               : (int64_t)f.bmiHeader.biHeight;
    if (w <= 0 || h <= 0 || !f.pBits) return false;
    const int64_t have = f.bmiHeader.biSizeImage;
    // Single-plane formats: the header's bytes per pixel must be the format's.
    if (!planar && f.bmiHeader.biBitCount / 8 != sh.nBytes0) return false;
    const int64_t stride = (int64_t)sh.nBytes0 * w;
    const int64_t lumaBytes = stride * h;
    if (!Fits32(stride) || !Fits32(lumaBytes) || lumaBytes > have) return false;
    pic->width = (int32_t)w;
    pic->height = (int32_t)h;
    pic->plane[0] = {f.pBits, stride, h, f.pBits, f.pBits + have};
    if (!planar) return true;
    const int64_t cw = (w + 1) / 2;
    const int64_t cstride = sh.nPlanes == 2 ? 2 * cw : cw;
    return SetChromaInBlock(sh, f.pBits, have, lumaBytes, cstride, (h + 1) / 2, pic);
  }
  if (f.nLayout != FRAME_LAYOUT_PLANAR) return false;
  const int64_t w = f.nPlaneWidth;
  const int64_t h = f.nPlaneHeight;
  const int64_t s0 = f.nStride[0];
  if (w <= 0 || h <= 0 || !f.pPlane[0]) return false;
  // A packed 4:2:2 row of odd width needs a whole last pair only when the crop reaches it;
  // the region is trimmed to what the stride holds (see the caller).
  if (s0 < (int64_t)sh.nBytes0 * w || !Fits32(s0 * h)) return false;
  pic->width = (int32_t)w;
  pic->height = (int32_t)h;
  SetOwnPlane(&pic->plane[0], f.pPlane[0], s0, h);
  if (!planar) return true;
  const int64_t cw = (w + 1) / 2;
  const int64_t crows = (h + 1) / 2;
  const int64_t crowBytes = sh.nPlanes == 2 ? 2 * cw : cw;
  const bool hasPlanes = sh.nPlanes == 2 ? f.pPlane[1] != nullptr
                                         : (f.pPlane[1] != nullptr && f.pPlane[2] != nullptr);
  if (hasPlanes) {
    for (int i = 1; i < sh.nPlanes; ++i) {
      const int64_t cs = f.nStride[i];
      if (cs < crowBytes || !Fits32(cs * crows)) return false;
      SetOwnPlane(&pic->plane[i], f.pPlane[i], cs, crows);
    }
    return true;
  }
  if (f.pPlane[1] || f.pPlane[2]) return false;  // half a set of chroma planes
  // One block: the chroma strides are the record's when it gives them, else the standard ones.
  int64_t cs = f.nStride[1];
  if (cs <= 0) cs = sh.nPlanes == 2 ? std::max<int64_t>(s0, crowBytes) : (s0 + 1) / 2;
  if (cs < crowBytes) return false;
  const int64_t block = s0 * h + (sh.nPlanes - 1) * cs * crows;
  if (!Fits32(block)) return false;
  return SetChromaInBlock(sh, f.pPlane[0], block, s0 * h, cs, crows, pic);
}


Region ScalingRegion(const RECT& rc, int w, int h, const FormatShape& sh, int64_t stride0) {
  Region r = {0, 0, w, h};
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
  if (sh.bPacked422 && 2 * (int64_t)r.x0 + 4 * (((int64_t)r.cw + 1) / 2) > stride0) --r.cw;
  if (r.ch & 1) --r.ch;
  return r;
}

void CropAxis(int32_t start, int32_t end, int32_t n, int32_t* pos, int32_t* len) {
  *pos = 0;
  *len = n;
  if (end == 0) return;
  const int64_t extent = (int64_t)end - start + 1;
  if (extent < n && start >= 0 && end > start && start < n) {
    *pos = start;
    *len = (int32_t)std::min<int64_t>(extent, (int64_t)n - start);
  }
}

bool IsPackedPicture(const FrameRecord& f) {
  return f.nDataKind == FRAME_DATAKIND_PICTURE && f.nLayout == FRAME_LAYOUT_PACKED;
}

int64_t PackedHeight(const FrameRecord& f) { return llabs((int64_t)f.bmiHeader.biHeight); }

bool HoldsItsPixels(const FrameRecord& f, int bytesPerPixel) {
  const int64_t w = f.bmiHeader.biWidth > 0 ? f.bmiHeader.biWidth : 0;
  return bytesPerPixel * w * PackedHeight(f) <= (int64_t)f.bmiHeader.biSizeImage;
}

bool RectangleCrops(const RECT& rc, const StreamInfo& info) {
  const int32_t W = info.nWidth, H = info.nHeight;
  int64_t left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  if (info.nOrigWidth != 0 && info.nOrigWidth != W) {
    const float sx = (float)((double)W / info.nOrigWidth);
    const float sy = info.nOrigHeight > 0 ? (float)((double)H / info.nOrigHeight) : sx;
    left = TruncCoord((float)rc.left * sx);
    right = TruncCoord((float)rc.right * sx);
    top = TruncCoord((float)rc.top * sy);
    bottom = TruncCoord((float)rc.bottom * sy);
  }
  if (right <= left || bottom <= top) return false;
  const int64_t cw = right - left + 1, ch = bottom - top + 1;
  return (ch != 0 && ch != H) || (cw != 0 && cw != W);
}

