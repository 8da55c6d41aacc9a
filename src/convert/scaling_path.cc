// The colour converter's scaling path (see scaling_path.h).
#include "convert/scaling_path.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "stream/frame_record.h"
#include "convert/source_picture.h"
#include "platform/win32.h"
#include "qx_log/qx_log.h"
#include "stream/scoped_frame_lock.h"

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
// Bytes libswscale may store past the end of a destination row: its vector code writes whole
// registers, up to 15 pixels (60 bytes of BGRA) beyond the last one; the margin is twice that.
constexpr int64_t kScalerWriteSlack = 128;
// Widths (pixels) at which libswscale's stores end exactly at the end of every row.
constexpr int kScalerWriteUnit = 16;

bool IsPackedRgb(int32_t fmt) {
  return fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_RGBA || fmt == AV_PIX_FMT_ARGB ||
         fmt == AV_PIX_FMT_ABGR || fmt == AV_PIX_FMT_BGR24;
}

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


// The scaler's view of region r of the picture: each plane moved to the region's first pixel,
// the stride that of the whole picture; rows stored bottom first (layout 0 with bSrcFlip) are
// read upwards.
ScalerInput InputOf(const FramePlanes& pic, const FormatShape& sh, const Region& r, bool flip) {
  ScalerInput in;
  in.nPlanes = sh.nPlanes;
  in.rows = r.ch;
  for (int i = 0; i < sh.nPlanes; ++i) {
    const PlaneMem& pm = pic.plane[i];
    const bool chroma = i > 0;
    const int vshift = chroma && sh.bHalfY ? 1 : 0;
    const int64_t px = chroma ? r.x0 / 2 : r.x0;
    const int64_t bpp = chroma ? (sh.nPlanes == 2 ? 2 : 1) : sh.nBytes0;
    const int64_t first = (int64_t)r.y0 >> vshift;
    const int64_t count = (int64_t)r.ch >> vshift;
    const int64_t pixels = chroma ? ((int64_t)r.cw + 1) / 2 : r.cw;
    in.rowBytes[i] = sh.bPacked422 ? 4 * ((pixels + 1) / 2) : pixels * bpp;
    in.unit[i] = sh.bPacked422 ? 4 : bpp;
    in.vshift[i] = vshift;
    in.pLo[i] = pm.pLo;
    in.pHi[i] = pm.pHi;
    const int64_t row = flip ? first + count - 1 : first;
    in.row0[i] = pm.p + row * pm.stride + px * bpp;
    in.step[i] = flip ? -pm.stride : pm.stride;
  }
  return in;
}

// The region as libyuv reads it: the same rows, in place.
SameSizeConversion::Source SourceOf(const ScalerInput& in) {
  SameSizeConversion::Source s;
  for (int i = 0; i < in.nPlanes; ++i) {
    s.row0[i] = in.row0[i];
    s.step[i] = in.step[i];
  }
  return s;
}

void LogBadSource(const FrameRecord& f) {
  const bool packed = f.nLayout == FRAME_LAYOUT_PACKED;
  QX_Log(L"Warn: [Color-Converter] ConvertFrameNormal Bad Src Frame Layout:%d Width:%d "
         L"Height:%d",
         (int)f.nLayout, packed ? (int)f.bmiHeader.biWidth : (int)f.nPlaneWidth,
         packed ? (int)f.bmiHeader.biHeight : (int)f.nPlaneHeight);
}

}  // namespace

ScalingPath::~ScalingPath() {
  sws_freeContext(m_pSwsCtx);
  FreeFrameBlock(m_pScratch);
  FreeFrameBlock(m_pOutCopy);
}

bool ScalingPath::TakesFrame(const FrameRecord& /*src*/) const { return true; }

bool ScalingPath::MakeScaler(int cw, int ch, const Shape& dst, const ConvertRequest& req) {
  QX_Log(L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src Width:%d Height:%d "
         L"Dst Width:%d Height:%d",
         cw, ch, dst.nWidth, dst.nHeight);
  m_pSwsCtx = sws_getContext(cw, ch, (AVPixelFormat)req.nSrcPixFmt, dst.nWidth, dst.nHeight,
                             (AVPixelFormat)dst.nPixFmt, SWS_BICUBLIN, nullptr, nullptr, nullptr);
  if (!m_pSwsCtx) {
    m_scalerDst = Shape();
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal sws_getContext Failed");
    return false;
  }
  // BT.709 both ways, limited range, for RGBA to planar 4:2:0 and for a source that marks
  // BT.709 towards BGRA; the scaler's BT.601 default otherwise.
  const bool bt709ToBgra = req.nColorSpace == 1 && dst.nPixFmt == AV_PIX_FMT_BGRA;
  if ((req.nSrcPixFmt == AV_PIX_FMT_RGBA && dst.nPixFmt == AV_PIX_FMT_YUV420P) || bt709ToBgra) {
    const int* inv = sws_getCoefficients(SWS_CS_ITU709);
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(m_pSwsCtx, inv, 0, table, 0, 0, 1 << 16, 1 << 16);
  }
  m_sameSize.Choose(req.nSrcPixFmt, cw, ch, dst.nPixFmt, dst.nWidth, dst.nHeight, bt709ToBgra);
  m_scalerDst = dst;
  return true;
}

bool ScalingPath::PrepareScaler(int cw, int ch, const ConvertRequest& req) {
  // Size change: the scaler is made for the region's size.
  if (m_nSrcWidth > 0 && m_nSrcHeight > 0 && (m_nSrcWidth != cw || m_nSrcHeight != ch)) {
    QX_Log(L"Info: [Color-Converter] ConvertFrameNormal Src Changed Old Width:%d Height:%d New "
           L"Width:%d Height:%d",
           m_nSrcWidth, m_nSrcHeight, cw, ch);
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
  }
  m_nSrcWidth = cw;
  m_nSrcHeight = ch;
  // The destination is the records' shape once they are made (they are never re-made), else
  // the target's.
  Shape dst = m_frames;
  if (!m_pWorkFrame || !m_pOutFrame) {
    dst.nPixFmt = req.nOutPixFmt;
    dst.nLayout = req.nOutLayout;
    dst.nWidth = req.nOutWidth;
    dst.nHeight = req.nOutHeight;
  }
  return UseScalerFor(cw, ch, dst, req);
}

bool ScalingPath::UseScalerFor(int cw, int ch, const Shape& dst, const ConvertRequest& req) {
  if (m_pSwsCtx && (m_scalerDst.nPixFmt != dst.nPixFmt || m_scalerDst.nWidth != dst.nWidth ||
                    m_scalerDst.nHeight != dst.nHeight)) {
    sws_freeContext(m_pSwsCtx);  // made for another destination (records not made then)
    m_pSwsCtx = nullptr;
  }
  return m_pSwsCtx || MakeScaler(cw, ch, dst, req);
}

bool ScalingPath::EnsureFrames(const ConvertRequest& req) {
  if (m_pWorkFrame && m_pOutFrame) return true;
  if (!m_pWorkFrame && !m_pOutFrame) {
    // Both new: they take the target's shape, for good.
    m_frames.nPixFmt = req.nOutPixFmt;
    m_frames.nLayout = req.nOutLayout;
    m_frames.nWidth = req.nOutWidth;
    m_frames.nHeight = req.nOutHeight;
  }
  for (FrameRecord** pp : {&m_pOutFrame, &m_pWorkFrame})
    if (!*pp) CreateFrame((int)m_frames.nLayout, m_frames.nPixFmt, m_frames.nWidth,
                          m_frames.nHeight, pp);
  return m_pWorkFrame && m_pOutFrame;
}

void ScalingPath::DestinationPlanes(bool bOutFlip, uint8_t* dst[4], int dstStride[4]) const {
  const FrameRecord* pDst = m_pWorkFrame;
  for (int i = 0; i < 4; ++i) {
    dst[i] = nullptr;
    dstStride[i] = 0;
  }
  if (pDst->nLayout != FRAME_LAYOUT_PACKED) {
    for (int i = 0; i < 3; ++i) {
      dst[i] = pDst->pPlane[i];
      dstStride[i] = pDst->nStride[i];
    }
    return;
  }
  const int64_t H = pDst->bmiHeader.biHeight;
  if (m_frames.nPixFmt == AV_PIX_FMT_NV12) {
    // Luma and the interleaved chroma plane after it, as the record describes them.
    const int64_t ys = pDst->nStride[0], cs = pDst->nStride[1], crows = (H + 1) / 2;
    dst[0] = pDst->pBits;
    dst[1] = pDst->pBits + ys * H;
    dstStride[0] = (int)ys;
    dstStride[1] = (int)cs;
    if (bOutFlip) {
      dst[0] += (H - 1) * ys;
      dst[1] += (crows - 1) * cs;
      dstStride[0] = -dstStride[0];
      dstStride[1] = -dstStride[1];
    }
    return;
  }
  const int64_t stride = (int64_t)(pDst->bmiHeader.biBitCount / 8) * pDst->bmiHeader.biWidth;
  dst[0] = pDst->pBits;
  dstStride[0] = (int)stride;
  if (bOutFlip) {
    dst[0] += (H - 1) * stride;
    dstStride[0] = -dstStride[0];
  }
}

bool ScalingPath::ScaleInSlices(const ScalerInput& in, uint8_t* const dst[4],
                                const int dstStride[4]) {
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
  if ((head > 0 || tail < in.rows) && in.rows > kMaxSlicedReduction * (int64_t)m_scalerDst.nHeight)
    head = tail = in.rows;

  if (head == 0 && tail == in.rows) {
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (int i = 0; i < in.nPlanes; ++i) {
      src[i] = in.row0[i];
      srcStride[i] = (int)in.step[i];
    }
    sws_scale(m_pSwsCtx, src, srcStride, 0, in.rows, dst, dstStride);
    return true;
  }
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
  if (!m_pScratch) return false;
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
      CopyRowPadded(at, in.row0[i] + (int64_t)(t0 + r) * in.step[i], in.rowBytes[i], in.unit[i],
                    scratchStride[i]);
  }
  if (head > 0) sws_scale(m_pSwsCtx, headPlane, scratchStrides, 0, head, dst, dstStride);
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
  return true;
}

bool ScalingPath::ScalesThroughCopy(int32_t srcFmt, int cw, int ch, bool bOutFlip) const {
  const Shape& d = m_frames;
  if (d.nWidth % kScalerWriteUnit == 0) return false;
  // Rows stored bottom first: each row's overrun lands on the start of the row written before.
  if (bOutFlip && d.nLayout == FRAME_LAYOUT_PACKED) return true;
  // Planes back to back: in a picture narrower than the overrun, rows before the last ones
  // (which libswscale writes without vectors) overrun into the next plane's first rows.
  const bool planes = d.nPixFmt == AV_PIX_FMT_YUV420P || d.nPixFmt == AV_PIX_FMT_NV12;
  if (planes && d.nWidth < kScalerWriteUnit) return true;
  // libswscale's unscaled 4:2:0-to-RGB conversion leaves the last pixels of each row unwritten
  // when the row is not followed by room for its overrun.
  return srcFmt == AV_PIX_FMT_YUV420P && IsPackedRgb(d.nPixFmt) && cw == d.nWidth &&
         ch == d.nHeight;
}

bool ScalingPath::ScaleThroughCopy(const ScalerInput& in, uint8_t* const dst[4],
                                   const int dstStride[4]) {
  // One copy per plane of the records' rows, each row followed by room for the overrun, written
  // top row first; then each row is moved into its place in the record, exactly its bytes.
  const int64_t H = m_frames.nHeight;
  const bool chroma420 =
      m_frames.nPixFmt == AV_PIX_FMT_YUV420P || m_frames.nPixFmt == AV_PIX_FMT_NV12;
  int64_t rows[4] = {}, rowBytes[4] = {}, stride[4] = {};
  int64_t need = 0;
  for (int i = 0; i < 4 && dst[i]; ++i) {
    rows[i] = i > 0 && chroma420 ? (H + 1) / 2 : H;
    rowBytes[i] = dstStride[i] < 0 ? -(int64_t)dstStride[i] : dstStride[i];
    stride[i] = (rowBytes[i] + kScalerWriteSlack + (int64_t)kScratchAlign - 1) &
                ~((int64_t)kScratchAlign - 1);
    need += stride[i] * rows[i];
  }
  if ((size_t)need > m_nOutCopyBytes) {
    FreeFrameBlock(m_pOutCopy);
    m_pOutCopy = AllocFrameBlock((size_t)need);
    m_nOutCopyBytes = m_pOutCopy ? (size_t)need : 0;
  }
  if (!m_pOutCopy) return false;
  uint8_t* copy[4] = {};
  int copyStride[4] = {};
  uint8_t* at = m_pOutCopy;
  for (int i = 0; i < 4 && dst[i]; ++i) {
    copy[i] = at;
    copyStride[i] = (int)stride[i];
    at += stride[i] * rows[i];
  }
  if (!ScaleInSlices(in, copy, copyStride)) return false;
  for (int i = 0; i < 4 && dst[i]; ++i)
    for (int64_t r = 0; r < rows[i]; ++r)
      memcpy(dst[i] + r * dstStride[i], copy[i] + r * stride[i], (size_t)rowBytes[i]);
  return true;
}

FrameRecord* ScalingPath::Convert(const FrameRecord& src, const ConvertRequest& req,
                                  ScopedFrameLock* srcLock) {
  FramePlanes pic;
  FormatShape sh;
  if (!ShapeOf(req.nSrcPixFmt, &sh) || DescribeFrame(src, req.nSrcPixFmt, &pic) != kFrameOk) {
    LogBadSource(src);
    return nullptr;
  }
  const Region r = ScalingRegion(req.rcCrop, pic.width, pic.height, sh, pic.plane[0].stride);
  if (!PrepareScaler(r.cw, r.ch, req)) return nullptr;
  const bool flip = src.nLayout == FRAME_LAYOUT_PACKED && req.bSrcFlip;
  const ScalerInput in = InputOf(pic, sh, r, flip);
  if (!EnsureFrames(req)) {
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal CreateFrame Failed Width:%d Height:%d",
           req.nOutWidth, req.nOutHeight);
    return nullptr;
  }
  // Records just made in another shape than the scaler's destination (one of them was made
  // earlier, for another target): the scaler must be the one for them.
  if (!UseScalerFor(r.cw, r.ch, m_frames, req)) return nullptr;
  uint8_t* dst[4];
  int dstStride[4];
  DestinationPlanes(req.bOutFlip, dst, dstStride);

  const Shape& d = m_frames;
  if (req.nSrcPixFmt == AV_PIX_FMT_NV12 &&
      (d.nPixFmt == AV_PIX_FMT_YUV420P || d.nPixFmt == AV_PIX_FMT_NV12) && r.cw == d.nWidth &&
      r.ch == d.nHeight) {
    CopyNV12(in, r.cw, d.nPixFmt, dst, dstStride);
    return m_pWorkFrame;
  }
  bool ok;
  if (m_sameSize.Chosen() != SameSizeConversion::kNone)
    ok = m_sameSize.Convert(SourceOf(in), r.cw, r.ch, dst[0], dstStride[0]);
  else if (ScalesThroughCopy(req.nSrcPixFmt, r.cw, r.ch, req.bOutFlip))
    ok = ScaleThroughCopy(in, dst, dstStride);
  else
    ok = ScaleInSlices(in, dst, dstStride);
  srcLock->Unlock();
  if (!ok) {
    QX_Log(L"Error: [Color-Converter] ConvertFrameNormal Out Of Memory");
    return nullptr;
  }
  return m_pWorkFrame;
}

FrameRecord* ScalingPath::HandOver() {
  std::swap(m_pWorkFrame, m_pOutFrame);
  return m_pOutFrame;
}
