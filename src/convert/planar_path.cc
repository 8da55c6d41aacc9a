// The colour converter's planar 4:2:0 path: packed 32-bit sources (BGRA, RB10) to YV12 targets.
//
// Each new source frame is converted at its own size, rounded down to even, into the work frame
// (BGRA through the image library's BT.709 conversion, RB10 through the tables of
// yuv_tables.h), then, when the target size differs or a crop is active, each of the three
// planes is resized from the crop region into the scaled frame; the result is published as the
// output frame by exchanging records when their strides match and by copying otherwise.
//
// Runs with m_csConvert held (the dispatch). The work and scaled frames are written without
// m_csFrame: neither is ever the published frame. Only the exchange or copy into m_pOutFrame
// and the stamping happen under m_csFrame, which a consumer holds from LockFrame to UnlockFrame.
#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "convert/color_converter.h"
#include "convert/frame_buffers.h"
#include "convert/yuv_tables.h"
#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "qx_image/qx_image.h"

namespace {

bool SameStrides(const FrameRecord* a, const FrameRecord* b) {
  return a->nStride[0] == b->nStride[0] && a->nStride[1] == b->nStride[1] &&
         a->nStride[2] == b->nStride[2];
}

// Whether a record is a packed picture: for any other shape the bytes at pBits are other fields.
bool IsPackedPicture(const FrameRecord* f) {
  return f->nDataKind == FRAME_DATAKIND_PICTURE && f->nLayout == FRAME_LAYOUT_PACKED;
}

// Whether a packed picture's pixel bytes (biSizeImage) hold the 4-byte pixels its header claims,
// so that reading biWidth x |biHeight| pixels stays inside them.
bool HoldsItsPixels(const FrameRecord* f) {
  const int64_t w = f->bmiHeader.biWidth > 0 ? f->bmiHeader.biWidth : 0;
  const int64_t h = llabs((int64_t)f->bmiHeader.biHeight);
  return 4 * w * h <= (int64_t)f->bmiHeader.biSizeImage;
}

// The crop region along one axis of extent n: the whole axis unless the rectangle really crops
// it (an end other than 0, a start at or after 0, an end after the start, and fewer pixels
// than n). A region that reaches past n is clipped to it, so the factors computed from its
// length fill the whole target; one that starts at or past n leaves the axis uncropped.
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

}  // namespace

int CColorConverterSourceEx::ConvertFrameIPP() {
  if (!m_pSrcStream) return 0;
  FrameRecord* pFrame = nullptr;
  m_pSrcStream->LockFrame(&pFrame);
  if (!pFrame) {
    m_pSrcStream->UnlockFrame(nullptr);
    return 0;
  }
  if (!pFrame->pBits || pFrame->nSequence <= m_nLastSrcSeq) {
    m_pSrcStream->UnlockFrame(pFrame);
    return 0;
  }
  const int64_t nSeq = pFrame->nSequence;
  m_nLastSrcSeq = nSeq;

  // A frame that is not a packed picture, or whose header claims more pixels than its bytes
  // hold, is skipped: it is never read.
  if (!IsPackedPicture(pFrame)) {
    QX_Log(L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, not a packed picture, "
           L"layout:%u",
           (unsigned)pFrame->nLayout);
    m_pSrcStream->UnlockFrame(pFrame);
    return 0;
  }
  if (!HoldsItsPixels(pFrame)) {
    QX_Log(L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, width:%d, height:%d, "
           L"size:%u",
           (int)pFrame->bmiHeader.biWidth, (int)pFrame->bmiHeader.biHeight,
           (unsigned)pFrame->bmiHeader.biSizeImage);
    m_pSrcStream->UnlockFrame(pFrame);
    return 0;
  }
  const int32_t nSrcWidth = pFrame->bmiHeader.biWidth;
  const int32_t nSrcHeight = pFrame->bmiHeader.biHeight;

  // Frames that another path made (m_nFramePixFmt records their format) have that path's shape
  // and sizes: this path replaces them with its own. The published one may be held by a
  // consumer, so it goes under m_csFrame.
  if (m_nFramePixFmt != -1) {
    FreeFrame(m_pWorkFrame);
    m_pWorkFrame = nullptr;
    CSingleLock lock(&m_csFrame);
    if (m_pPubFrame == m_pOutFrame) m_pPubFrame = nullptr;
    FreeFrame(m_pOutFrame);
    m_pOutFrame = nullptr;
    m_nFramePixFmt = -1;
  }

  // Source size tracking: the work frame follows the source's size.
  if (m_nSrcWidth != -1 && m_nSrcHeight != -1 &&
      (m_nSrcWidth != nSrcWidth || m_nSrcHeight != nSrcHeight)) {
    FreeYUV12Frame(m_pWorkFrame);
    m_pWorkFrame = nullptr;
  }
  m_nSrcWidth = nSrcWidth;
  m_nSrcHeight = nSrcHeight;

  RECT rcCrop;
  {
    CSingleLock lock(&m_csCrop);  // SetCropRect may change it at any time
    rcCrop = m_rcCrop;
  }

  // The converted size: the source's, rounded down to even.
  const int32_t W = nSrcWidth - (nSrcWidth & 1);
  const int64_t absHeight = llabs((int64_t)nSrcHeight);
  const int32_t H = (int32_t)(absHeight - (absHeight & 1));
  const int32_t nOutW = m_nOutWidth, nOutH = m_nOutHeight;
  if (W < 1 || H < 1 || nOutW < 1 || nOutH < 1) {
    m_pSrcStream->UnlockFrame(pFrame);
    return 0;
  }

  int32_t x, w, y, h;
  CropAxis(rcCrop.left, rcCrop.right, W, &x, &w);
  CropAxis(rcCrop.top, rcCrop.bottom, H, &y, &h);

  if (!m_pWorkFrame) {
    QX_Log(L"Info: [Color-Converter] ConvertFrameIPP CreateYUV12Frame, width:%d, height:%d", W, H);
    m_pWorkFrame = CreateYUV12Frame(W, H);
    if (!m_pWorkFrame) {
      m_pSrcStream->UnlockFrame(pFrame);
      return 0;
    }
  }

  // Convert the whole frame. The source is read at its own row pitch, 4 x biWidth bytes, which
  // for an odd width is one pixel more than the converted row.
  if (m_SrcInfo.nFourCC == FOURCC_RB10) {
    RB10ToYUV420((const uint32_t*)pFrame->pBits, m_pWorkFrame->pPlane[0], W, H, nSrcWidth);
  } else {
    qx_ippRGB32ToYUV420CSC709Step(pFrame->pBits, 4 * nSrcWidth, m_pWorkFrame->pPlane[0], W, H);
  }
  m_pSrcStream->UnlockFrame(pFrame);
  if (m_bPaced) Sleep(1);

  if (!m_pOutFrame) {
    m_pOutFrame = CreateYUV12Frame(nOutW, nOutH);
    if (!m_pOutFrame) return 0;
  }

  // Makes m_pOutFrame hold the picture in `from`: an exchange of records when their strides
  // match, else a copy. Enters m_csFrame, which is left below after the stamp.
  bool bCopied = false;
  auto intoOutFrame = [&](FrameRecord*& from) {
    EnterCriticalSection(&m_csFrame);
    if (SameStrides(from, m_pOutFrame)) {
      std::swap(from, m_pOutFrame);
    } else {
      CopyYUV12Frame(m_pOutFrame, from);
      bCopied = true;
    }
  };
  if (W == nOutW && H == nOutH && !m_bCrop) {
    intoOutFrame(m_pWorkFrame);
  } else {
    if (!m_pScaledFrame) {
      m_pScaledFrame = CreateYUV12FrameAligned(nOutW, nOutH);
      if (!m_pScaledFrame) return 0;
    }
    // Luma from the crop region, then both chroma planes from the matching half-size region.
    // The library's status is not needed: the region is never empty here, and a region that
    // reaches past the plane is clipped.
    const QxRect roiY = {x, y, w, h};
    qx_ippiResize_8u_C1R(m_pWorkFrame->pPlane[0], QxSize{W, H}, m_pWorkFrame->nStride[0], &roiY,
                         m_pScaledFrame->pPlane[0], m_pScaledFrame->nStride[0],
                         QxSize{nOutW, nOutH}, (double)nOutW / w, (double)nOutH / h,
                         QX_INTER_LINEAR);
    const int32_t hw = (nOutW + 1) / 2, hh = (nOutH + 1) / 2;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const QxRect roiC = {(x + 1) / 2, (y + 1) / 2, cw, ch};
    for (int plane = 1; plane <= 2; ++plane) {
      qx_ippiResize_8u_C1R(m_pWorkFrame->pPlane[plane], QxSize{(W + 1) / 2, (H + 1) / 2},
                           m_pWorkFrame->nStride[plane], &roiC, m_pScaledFrame->pPlane[plane],
                           m_pScaledFrame->nStride[plane], QxSize{hw, hh}, (double)hw / cw,
                           (double)hh / ch, QX_INTER_LINEAR);
    }
    if (m_bPaced) Sleep(1);

    intoOutFrame(m_pScaledFrame);
  }
  // Still under m_csFrame: stamp and publish.
  m_pOutFrame->nSequence = nSeq;
  m_pPubFrame = m_pOutFrame;
  LeaveCriticalSection(&m_csFrame);

  if (bCopied && m_bPaced) Sleep(1);
  ++m_nFrameIn;
  return 1;
}
