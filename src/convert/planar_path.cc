// The colour converter's planar 4:2:0 path (see planar_path.h).
#include "convert/planar_path.h"

#include <stdlib.h>

#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "stream/frame_record.h"
#include "convert/source_picture.h"
#include "convert/yuv_tables.h"
#include "platform/win32.h"
#include "qx_image/qx_image.h"
#include "qx_log/qx_log.h"
#include "stream/scoped_frame_lock.h"

namespace {

bool SameStrides(const FrameRecord* a, const FrameRecord* b) {
  return a->nStride[0] == b->nStride[0] && a->nStride[1] == b->nStride[1] &&
         a->nStride[2] == b->nStride[2];
}

// A frame that is not a packed 32-bit picture whose bytes hold what its header claims is never
// read: false with the path's warning line. An empty picture passes (it converts to nothing).
bool Readable(const FrameRecord& f) {
  if (!IsPackedPicture(f)) {
    QX_Log(L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, not a packed picture, "
           L"layout:%u",
           (unsigned)f.nLayout);
    return false;
  }
  FramePlanes pic;
  const FrameCheck check = DescribeFrame(f, AV_PIX_FMT_BGRA, &pic);
  if (check == kFrameOk || check == kFrameEmpty) return true;
  QX_Log(L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, width:%d, height:%d, "
         L"size:%u",
         (int)f.bmiHeader.biWidth, (int)f.bmiHeader.biHeight, (unsigned)f.bmiHeader.biSizeImage);
  return false;
}

}  // namespace

PlanarPath::~PlanarPath() { FreeYUV12Frame(m_pScaledFrame); }

bool PlanarPath::ResizeInto(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t nOutW, int32_t nOutH) {
  if (!m_pScaledFrame) {
    m_pScaledFrame = CreateYUV12FrameAligned(nOutW, nOutH);
    if (!m_pScaledFrame) return false;
  }
  // Luma from the crop region, then both chroma planes from the matching half-size region.
  // The library's status is not needed: the region is never empty here, and a region that
  // reaches past the plane is clipped.
  const QxRect roiY = {x, y, w, h};
  qx_ippiResize_8u_C1R(m_pWorkFrame->pPlane[0], QxSize{W, H}, m_pWorkFrame->nStride[0], &roiY,
                       m_pScaledFrame->pPlane[0], m_pScaledFrame->nStride[0], QxSize{nOutW, nOutH},
                       (double)nOutW / w, (double)nOutH / h, QX_INTER_LINEAR);
  const int32_t hw = (nOutW + 1) / 2, hh = (nOutH + 1) / 2;
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const QxRect roiC = {(x + 1) / 2, (y + 1) / 2, cw, ch};
  for (int plane = 1; plane <= 2; ++plane) {
    qx_ippiResize_8u_C1R(m_pWorkFrame->pPlane[plane], QxSize{(W + 1) / 2, (H + 1) / 2},
                         m_pWorkFrame->nStride[plane], &roiC, m_pScaledFrame->pPlane[plane],
                         m_pScaledFrame->nStride[plane], QxSize{hw, hh}, (double)hw / cw,
                         (double)hh / ch, QX_INTER_LINEAR);
  }
  return true;
}

FrameRecord* PlanarPath::Convert(const FrameRecord& src, const ConvertRequest& req,
                                 ScopedFrameLock* srcLock) {
  if (!Readable(src)) return nullptr;
  const int32_t nSrcWidth = src.bmiHeader.biWidth;
  const int32_t nSrcHeight = src.bmiHeader.biHeight;
  // The work record follows the source's size.
  if (m_nSrcWidth != -1 && m_nSrcHeight != -1 &&
      (m_nSrcWidth != nSrcWidth || m_nSrcHeight != nSrcHeight)) {
    FreeYUV12Frame(m_pWorkFrame);
    m_pWorkFrame = nullptr;
  }
  m_nSrcWidth = nSrcWidth;
  m_nSrcHeight = nSrcHeight;

  // The converted size: the source's, rounded down to even.
  const int32_t W = nSrcWidth - (nSrcWidth & 1);
  const int64_t absHeight = PackedHeight(src);
  const int32_t H = (int32_t)(absHeight - (absHeight & 1));
  const int32_t nOutW = req.nOutWidth, nOutH = req.nOutHeight;
  if (W < 1 || H < 1 || nOutW < 1 || nOutH < 1) return nullptr;
  int32_t x, w, y, h;
  CropAxis(req.rcCrop.left, req.rcCrop.right, W, &x, &w);
  CropAxis(req.rcCrop.top, req.rcCrop.bottom, H, &y, &h);

  if (!m_pWorkFrame) {
    QX_Log(L"Info: [Color-Converter] ConvertFrameIPP CreateYUV12Frame, width:%d, height:%d", W, H);
    m_pWorkFrame = CreateYUV12Frame(W, H);
    if (!m_pWorkFrame) return nullptr;
  }
  // Convert the whole frame. The source is read at its own row pitch, 4 x biWidth bytes, which
  // for an odd width is one pixel more than the converted row.
  if (req.nSrcFourCC == FOURCC_RB10)
    RB10ToYUV420((const uint32_t*)src.pBits, m_pWorkFrame->pPlane[0], W, H, nSrcWidth);
  else
    qx_ippRGB32ToYUV420CSC709Step(src.pBits, 4 * nSrcWidth, m_pWorkFrame->pPlane[0], W, H);
  srcLock->Unlock();  // the rest reads only the work record
  if (req.bPaced) Sleep(1);

  if (!m_pOutFrame) {
    m_pOutFrame = CreateYUV12Frame(nOutW, nOutH);
    if (!m_pOutFrame) return nullptr;
  }
  if (W == nOutW && H == nOutH && !req.bCrop) {
    m_ppConverted = &m_pWorkFrame;
  } else {
    if (!ResizeInto(W, H, x, y, w, h, nOutW, nOutH)) return nullptr;
    if (req.bPaced) Sleep(1);
    m_ppConverted = &m_pScaledFrame;
  }
  return *m_ppConverted;
}

FrameRecord* PlanarPath::HandOver() {
  FrameRecord*& from = *m_ppConverted;
  m_bCopied = !SameStrides(from, m_pOutFrame);
  if (m_bCopied)
    CopyYUV12Frame(m_pOutFrame, from);
  else
    std::swap(from, m_pOutFrame);
  return m_pOutFrame;
}
