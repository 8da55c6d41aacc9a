// The colour converter's scaling path: the upstream's newest frame, cut to the crop rectangle,
// converted and scaled in one libswscale pass into the work frame, then published.
//
// Runs with m_csConvert held (one conversion at a time), on the worker thread or inside a pull
// LockFrame. It holds the upstream frame from its LockFrame to its UnlockFrame, takes m_csCrop
// only to copy the rectangle and m_csFrame only to publish.
//
// Reading the source safely. The picture's planes are found from the record (the bitmap header
// for layout 0, the plane pointers and strides for layout 1; a multi-plane format given as one
// block is found in its standard arrangement) and checked against what the record says it holds:
// a frame whose header and pixels disagree, or whose byte counts leave 32-bit arithmetic, is
// skipped with a log line. The region read always lies inside the picture. libswscale's vector
// code loads whole registers and so reads a little past the end of the last bytes of a row that
// it needs; rows for which that would leave the frame's memory are handed to the scaler from a
// copy with room after it (the same picture, cut into consecutive slices), so nothing outside the
// source frame is ever read.
#include <limits.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "convert/color_converter.h"
#include "convert/frame_buffers.h"
#include "frame/single_lock.h"
#include "qx_log/qx_log.h"

namespace {

// Bytes beyond the last byte of a row that libswscale may load while reading that row. Its
// vector input code has been seen to load up to 32 bytes past the end of the rows of the
// table's formats; the margin is four times that.
constexpr ptrdiff_t kScalerReadSlack = 128;
// The largest reduction in height (region rows over target rows) at which libswscale takes a
// picture in slices; beyond it, it asserts or faults on some slice layouts.
constexpr int64_t kMaxSlicedReduction = 4;
// Row length of the copies is rounded up to this, so the copies are aligned like frames.
constexpr size_t kScratchAlign = 64;

// How the table's source formats lay out their pixels.
struct FormatShape {
  int nPlanes;      // 1, 2 (luma + interleaved chroma) or 3 (luma, Cb, Cr)
  int nBytes0;      // bytes per pixel of plane 0
  bool bHalfX;      // chroma is shared by pairs of columns: even crop origin x
  bool bHalfY;      // chroma is shared by pairs of rows: even crop origin y
  bool bPacked422;  // Y/Cb/Y/Cr in one plane: rows are read in whole 4-byte pairs
};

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

// One plane of the source picture as stored: first stored row, stride, rows, and the memory
// of the frame that contains it ([pLo, pHi)), within which every read must stay.
struct PlaneMem {
  const uint8_t* p = nullptr;
  int64_t stride = 0;
  int64_t rows = 0;
  const uint8_t* pLo = nullptr;
  const uint8_t* pHi = nullptr;
};

struct SourcePicture {
  int32_t width = 0;
  int32_t height = 0;
  PlaneMem plane[3];
};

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

// Finds the planes of a source frame and checks them against what the record says it holds.
// False when the frame cannot be read safely (the caller skips it).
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

// The scaler's view of the region: per plane the first row read, the signed step from one row
// read to the next, the bytes read per row, the chroma row shift and the memory bounds.
struct ScalerInput {
  int nPlanes = 0;
  const uint8_t* row0[3] = {};
  int64_t step[3] = {};
  int64_t rowBytes[3] = {};
  int64_t unit[3] = {};  // bytes of one pixel (a pair for packed 4:2:2) of the plane
  int vshift[3] = {};
  const uint8_t* pLo[3] = {};
  const uint8_t* pHi[3] = {};
  int rows = 0;  // luma rows of the region (even)
};

// A row of n bytes into a copy of stride bytes, the rest filled with its last unit-byte pixel.
void CopyRowPadded(uint8_t* dst, const uint8_t* src, int64_t n, int64_t unit, int64_t stride) {
  memcpy(dst, src, (size_t)n);
  for (int64_t at = n; at < stride; at += unit)
    memcpy(dst + at, src + n - unit, (size_t)std::min(unit, stride - at));
}

// Whether libswscale can read region row r (luma rows) in place, slack included.
bool RowInPlace(const ScalerInput& in, int r) {
  for (int i = 0; i < in.nPlanes; ++i) {
    const int64_t off = (in.row0[i] - in.pLo[i]) + (int64_t)(r >> in.vshift[i]) * in.step[i];
    if (off < 0 || off + in.rowBytes[i] + kScalerReadSlack > in.pHi[i] - in.pLo[i]) return false;
  }
  return true;
}

// NV12 sources at the target's size towards NV12 or planar 4:2:0 targets: a copy of the luma
// rows and a copy or split of the chroma pairs. libswscale's own routines for these two cases
// are not usable: its copy of a semi-planar picture copies only half of each chroma row, and its
// split stores with aligned vector moves that fault on chroma rows that do not start on a
// 16-byte boundary (odd chroma widths).
void CopyNV12(const ScalerInput& in, int width, int32_t dstFmt, uint8_t* const dst[4],
              const int dstStride[4]) {
  for (int r = 0; r < in.rows; ++r)
    memcpy(dst[0] + (int64_t)r * dstStride[0], in.row0[0] + (int64_t)r * in.step[0],
           (size_t)width);
  const int cw = (width + 1) / 2;
  for (int r = 0; r < in.rows / 2; ++r) {
    const uint8_t* s = in.row0[1] + (int64_t)r * in.step[1];
    if (dstFmt == AV_PIX_FMT_NV12) {
      memcpy(dst[1] + (int64_t)r * dstStride[1], s, (size_t)(2 * cw));
      continue;
    }
    uint8_t* u = dst[1] + (int64_t)r * dstStride[1];
    uint8_t* v = dst[2] + (int64_t)r * dstStride[2];
    for (int x = 0; x < cw; ++x) {
      u[x] = s[2 * x];
      v[x] = s[2 * x + 1];
    }
  }
}

}  // namespace

bool CColorConverterSourceEx::MakeScaler(int cw, int ch, int32_t dstFmt, int dstW, int dstH) {
  QX_Log(L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src Width:%d Height:%d "
         L"Dst Width:%d Height:%d",
         cw, ch, dstW, dstH);
  m_pSwsCtx = sws_getContext(cw, ch, (AVPixelFormat)m_nSrcPixFmt, dstW, dstH,
                             (AVPixelFormat)dstFmt, SWS_BICUBLIN, nullptr, nullptr, nullptr);
  if (!m_pSwsCtx) {
    m_nScalerDstFmt = -1;
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal sws_getContext Failed");
    return false;
  }
  // BT.709 both ways, limited range, for RGBA to planar 4:2:0 and for a source that marks
  // BT.709 towards BGRA; the scaler's BT.601 default otherwise.
  if ((m_nSrcPixFmt == AV_PIX_FMT_RGBA && dstFmt == AV_PIX_FMT_YUV420P) ||
      (m_SrcInfo.nColorSpace == 1 && dstFmt == AV_PIX_FMT_BGRA)) {
    const int* inv = sws_getCoefficients(SWS_CS_ITU709);
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(m_pSwsCtx, inv, 0, table, 0, 0, 1 << 16, 1 << 16);
  }
  m_nScalerDstFmt = dstFmt;
  m_nScalerDstW = dstW;
  m_nScalerDstH = dstH;
  return true;
}

int CColorConverterSourceEx::ConvertFrameNormal() {
  FrameRecord* pSrc = nullptr;
  m_pSrcStream->LockFrame(&pSrc);
  if (!pSrc) {
    m_pSrcStream->UnlockFrame(nullptr);
    return 0;
  }
  if (pSrc->nSequence <= m_nLastSrcSeq) {
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }
  const int64_t seq = pSrc->nSequence;
  m_nLastSrcSeq = seq;

  SourcePicture pic;
  FormatShape sh;
  if (!ShapeOf(m_nSrcPixFmt, &sh) || !DescribeSource(*pSrc, m_nSrcPixFmt, &pic)) {
    const bool packed = pSrc->nLayout == FRAME_LAYOUT_PACKED;
    QX_Log(L"Warn: [Color-Converter] ConvertFrameNormal Bad Src Frame Layout:%d Width:%d "
           L"Height:%d",
           (int)pSrc->nLayout, packed ? (int)pSrc->bmiHeader.biWidth : (int)pSrc->nPlaneWidth,
           packed ? (int)pSrc->bmiHeader.biHeight : (int)pSrc->nPlaneHeight);
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }
  const int w = pic.width;
  const int h = pic.height;

  // Crop region, each direction judged alone: it crops when its origin is not negative, its end
  // lies after its origin and its extent is below the picture's; an end past the picture is
  // clipped to it, and an origin past the picture leaves the whole extent.
  RECT rc;
  {
    CSingleLock lock(&m_csCrop);  // only to copy the rectangle
    rc = m_rcCrop;
  }
  int x0 = 0, cw = w, y0 = 0, ch = h;
  if (rc.left >= 0 && rc.right > rc.left && (int64_t)rc.right - rc.left + 1 < w && rc.left < w) {
    x0 = rc.left;
    cw = (int)(std::min<int64_t>(rc.right, w - 1) - rc.left + 1);
  }
  if (rc.top >= 0 && rc.bottom > rc.top && (int64_t)rc.bottom - rc.top + 1 < h && rc.top < h) {
    y0 = rc.top;
    ch = (int)(std::min<int64_t>(rc.bottom, h - 1) - rc.top + 1);
  }
  // Chroma alignment of the origin: a pair of columns (rows) shares its chroma, so the region
  // starts on an even column for 4:2:2 and 4:2:0 and on an even row for 4:2:0.
  if (sh.bHalfX && (x0 & 1)) --x0;
  if (sh.bHalfY && (y0 & 1)) --y0;
  // A packed 4:2:2 row is read in whole pairs; a last odd column that the row does not hold
  // completely is left out.
  if (sh.bPacked422 && 2 * (int64_t)x0 + 4 * (((int64_t)cw + 1) / 2) > pic.plane[0].stride) --cw;
  if (ch & 1) --ch;  // the scaler always reads an even number of rows

  // Size change: the scaler is made for the region's size.
  if (m_nSrcWidth > 0 && m_nSrcHeight > 0 && (m_nSrcWidth != cw || m_nSrcHeight != ch)) {
    QX_Log(L"Info: [Color-Converter] ConvertFrameNormal Src Changed Old Width:%d Height:%d New "
           L"Width:%d Height:%d",
           m_nSrcWidth, m_nSrcHeight, cw, ch);
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
  }
  if (!(m_nSrcWidth > 0 && m_nSrcHeight > 0 && m_nSrcWidth == cw && m_nSrcHeight == ch)) {
    m_nSrcWidth = cw;
    m_nSrcHeight = ch;
  }

  // The destination is the frames' shape once they are made (they are never re-made), else
  // the target's.
  const bool ownFrames =
      FrameHasRecordedShape(m_pWorkFrame) && FrameHasRecordedShape(m_pOutFrame);
  int32_t dstFmt = ownFrames ? m_nFramePixFmt : m_nOutPixFmt;
  int dstW = ownFrames ? m_nFrameWidth : m_nOutWidth;
  int dstH = ownFrames ? m_nFrameHeight : m_nOutHeight;
  if (m_pSwsCtx && (m_nScalerDstFmt != dstFmt || m_nScalerDstW != dstW || m_nScalerDstH != dstH)) {
    sws_freeContext(m_pSwsCtx);  // made for frames that another path has replaced since
    m_pSwsCtx = nullptr;
  }
  if (!m_pSwsCtx && !MakeScaler(cw, ch, dstFmt, dstW, dstH)) {
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }

  // Source planes: each moved to the region's first pixel, the stride that of the whole
  // picture; rows stored bottom first (layout 0 with m_bSrcFlip) are read upwards.
  ScalerInput in;
  in.nPlanes = sh.nPlanes;
  in.rows = ch;
  const bool flip = pSrc->nLayout == FRAME_LAYOUT_PACKED && m_bSrcFlip;
  for (int i = 0; i < sh.nPlanes; ++i) {
    const PlaneMem& pm = pic.plane[i];
    const bool chroma = i > 0;
    const int vshift = chroma && sh.bHalfY ? 1 : 0;
    const int64_t px = chroma ? x0 / 2 : x0;
    const int64_t bpp = chroma ? (sh.nPlanes == 2 ? 2 : 1) : sh.nBytes0;
    const int64_t first = (int64_t)y0 >> vshift;
    const int64_t count = (int64_t)ch >> vshift;
    const int64_t pixels = chroma ? ((int64_t)cw + 1) / 2 : cw;
    in.rowBytes[i] = sh.bPacked422 ? 4 * ((pixels + 1) / 2) : pixels * bpp;
    in.unit[i] = sh.bPacked422 ? 4 : bpp;
    in.vshift[i] = vshift;
    in.pLo[i] = pm.pLo;
    in.pHi[i] = pm.pHi;
    const int64_t row = flip ? first + count - 1 : first;
    in.row0[i] = pm.p + row * pm.stride + px * bpp;
    in.step[i] = flip ? -pm.stride : pm.stride;
  }

  if (!EnsureOutFrames()) {
    m_pSrcStream->UnlockFrame(pSrc);
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal CreateFrame Failed Width:%d Height:%d",
           m_nOutWidth, m_nOutHeight);
    return 0;
  }
  // Frames just made in place of another path's have the target's shape: the scaler must be
  // the one for them.
  dstFmt = m_nFramePixFmt;
  dstW = m_nFrameWidth;
  dstH = m_nFrameHeight;
  if (m_nScalerDstFmt != dstFmt || m_nScalerDstW != dstW || m_nScalerDstH != dstH) {
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
    if (!MakeScaler(cw, ch, dstFmt, dstW, dstH)) {
      m_pSrcStream->UnlockFrame(pSrc);
      return 0;
    }
  }

  // Destination planes of the work frame.
  FrameRecord* pDst = m_pWorkFrame;
  uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
  int dstStride[4] = {0, 0, 0, 0};
  if (pDst->nLayout == FRAME_LAYOUT_PACKED) {
    const int64_t H = pDst->bmiHeader.biHeight;
    if (m_nFramePixFmt == AV_PIX_FMT_NV12) {
      // Luma and the interleaved chroma plane after it, as the record describes them.
      const int64_t ys = pDst->nStride[0], cs = pDst->nStride[1], crows = (H + 1) / 2;
      dst[0] = pDst->pBits;
      dst[1] = pDst->pBits + ys * H;
      dstStride[0] = (int)ys;
      dstStride[1] = (int)cs;
      if (m_bOutFlip) {
        dst[0] += (H - 1) * ys;
        dst[1] += (crows - 1) * cs;
        dstStride[0] = -dstStride[0];
        dstStride[1] = -dstStride[1];
      }
    } else {
      const int64_t stride = (int64_t)(pDst->bmiHeader.biBitCount / 8) * pDst->bmiHeader.biWidth;
      dst[0] = pDst->pBits;
      dstStride[0] = (int)stride;
      if (m_bOutFlip) {
        dst[0] += (H - 1) * stride;
        dstStride[0] = -dstStride[0];
      }
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      dst[i] = pDst->pPlane[i];
      dstStride[i] = pDst->nStride[i];
    }
  }

  if (m_nSrcPixFmt == AV_PIX_FMT_NV12 &&
      (dstFmt == AV_PIX_FMT_YUV420P || dstFmt == AV_PIX_FMT_NV12) && cw == dstW && ch == dstH) {
    CopyNV12(in, cw, dstFmt, dst, dstStride);
    m_pSrcStream->UnlockFrame(pSrc);
    PublishWorkFrame(seq);
    m_nFrameIn++;
    if (m_bPaced) Sleep(1);
    return 1;
  }

  // Rows whose reading would leave the frame's memory come from a copy: a head (flipped
  // reading starts at the frame's end) and a tail; both even, for 4:2:0 chroma rows.
  int head = 0;
  while (head < in.rows && !RowInPlace(in, head)) ++head;
  int tail = in.rows;
  while (tail > head && !RowInPlace(in, tail - 1)) --tail;
  head = (head + 1) & ~1;
  tail &= ~1;
  if (tail < head) tail = head;
  // libswscale 5.1 asserts or faults when a picture reduced more than fourfold in height comes
  // in slices: such a region is read whole from the copy, in one call.
  if ((head > 0 || tail < in.rows) && in.rows > kMaxSlicedReduction * (int64_t)m_nScalerDstH)
    head = tail = in.rows;

  bool ok = true;
  if (head > 0 || tail < in.rows) {
    // Copies: per plane, the rows of the region in reading order, each followed by the read
    // slack filled with its last pixel. libswscale uses the pixel after the last one of a row in
    // the last chroma sample of an odd width, so the slack makes that the edge pixel itself.
    int64_t scratchStride[3] = {};
    int64_t need = 0;
    const int copyRows = head + (in.rows - tail);
    for (int i = 0; i < in.nPlanes; ++i) {
      scratchStride[i] = (in.rowBytes[i] + kScalerReadSlack + (int64_t)kScratchAlign - 1) &
                         ~((int64_t)kScratchAlign - 1);
      need += scratchStride[i] * (copyRows >> in.vshift[i]);
    }
    if ((size_t)need > m_nScratchBytes) {
      FreeFrameBlock(m_pScratch);
      m_pScratch = AllocFrameBlock((size_t)need);
      m_nScratchBytes = m_pScratch ? (size_t)need : 0;
    }
    ok = m_pScratch != nullptr;
    if (ok) {
      // Slices in order: copied head, in-place middle, copied tail.
      const uint8_t* headPlane[4] = {}, *tailPlane[4] = {};
      int scratchStrides[4] = {};
      uint8_t* at = m_pScratch;
      for (int i = 0; i < in.nPlanes; ++i) {
        scratchStrides[i] = (int)scratchStride[i];
        const int hr = head >> in.vshift[i];
        const int tr = (in.rows - tail) >> in.vshift[i];
        const int t0 = tail >> in.vshift[i];
        headPlane[i] = at;
        for (int r = 0; r < hr; ++r, at += scratchStride[i])
          CopyRowPadded(at, in.row0[i] + (int64_t)r * in.step[i], in.rowBytes[i], in.unit[i],
                        scratchStride[i]);
        tailPlane[i] = at;
        for (int r = 0; r < tr; ++r, at += scratchStride[i])
          CopyRowPadded(at, in.row0[i] + (int64_t)(t0 + r) * in.step[i], in.rowBytes[i],
                        in.unit[i], scratchStride[i]);
      }
      if (head > 0)
        sws_scale(m_pSwsCtx, headPlane, scratchStrides, 0, head, dst, dstStride);
      if (tail > head) {
        const uint8_t* mid[4] = {};
        int midStride[4] = {};
        for (int i = 0; i < in.nPlanes; ++i) {
          mid[i] = in.row0[i] + (int64_t)(head >> in.vshift[i]) * in.step[i];
          midStride[i] = (int)in.step[i];
        }
        sws_scale(m_pSwsCtx, mid, midStride, head, tail - head, dst, dstStride);
      }
      if (in.rows > tail)
        sws_scale(m_pSwsCtx, tailPlane, scratchStrides, tail, in.rows - tail, dst, dstStride);
    }
  } else {
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (int i = 0; i < in.nPlanes; ++i) {
      src[i] = in.row0[i];
      srcStride[i] = (int)in.step[i];
    }
    sws_scale(m_pSwsCtx, src, srcStride, 0, in.rows, dst, dstStride);
  }
  m_pSrcStream->UnlockFrame(pSrc);
  if (!ok) {
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal Out Of Memory");
    return 0;
  }

  PublishWorkFrame(seq);
  m_nFrameIn++;
  if (m_bPaced) Sleep(1);
  return 1;
}
