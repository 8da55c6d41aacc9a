// The colour converter's direct copy path (see copy_path.h).
#include "convert/copy_path.h"

#include <string.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "stream/frame_record.h"
#include "convert/source_picture.h"
#include "platform/win32.h"
#include "qx_log/qx_log.h"
#include "stream/scoped_frame_lock.h"

namespace {

constexpr uint32_t kComponentMask = 0xFFu;  // top 8 bits of a 10-bit component, once shifted
constexpr int kShiftHigh = 22;              // bits 20..29 -> byte 0
constexpr int kShiftMid = 12;               // bits 10..19 -> byte 1
constexpr int kShiftLow = 2;                // bits 0..9   -> byte 2

// One row: each little-endian word holds three 10-bit components (bits 20-29, 10-19, 0-9; bits 30
// and 31 ignored); the output word takes their top 8 bits in bytes 0, 1 and 2 and 0 in byte 3.
void RepackRow(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    memcpy(&p, src + 4 * x, 4);
    const uint32_t out = ((p >> kShiftHigh) & kComponentMask) |
                         (((p >> kShiftMid) & kComponentMask) << 8) |
                         (((p >> kShiftLow) & kComponentMask) << 16);
    memcpy(dst + 4 * x, &out, 4);
  }
}

// Whether a record is a packed 32-bit picture of W x H.
bool IsPacked32Of(const FrameRecord* f, int W, int H) {
  return f->nLayout == FRAME_LAYOUT_PACKED && f->bmiHeader.biWidth == W &&
         f->bmiHeader.biHeight == H && f->bmiHeader.biBitCount == 32;
}

// Whether the source frame is a packed 32-bit picture of exactly W x H whose bytes hold it;
// false with the path's warning line otherwise.
bool IsTargetSized(const FrameRecord& f, int W, int H) {
  const bool packed = IsPackedPicture(f);
  const int64_t srcH = packed ? PackedHeight(f) : 0;
  FramePlanes pic;
  if (packed && W > 0 && H > 0 && DescribeFrame(f, AV_PIX_FMT_BGRA, &pic) == kFrameOk &&
      pic.width == W && pic.height == H)
    return true;
  QX_Log(L"Warn: [Color-Converter] ConvertFrameCopy Bad Src Frame Width:%d Height:%d Dst "
         L"Width:%d Height:%d",
         packed ? (int)f.bmiHeader.biWidth : 0, (int)srcH, W, H);
  return false;
}

}  // namespace

bool CopyPath::TakesFrame(const FrameRecord& src) const {
  // Only a packed record has pBits; the other shapes keep other fields there.
  return !(IsPackedPicture(src) && !src.pBits);
}

FrameRecord* CopyPath::Convert(const FrameRecord& src, const ConvertRequest& req,
                               ScopedFrameLock* srcLock) {
  const int W = req.nOutWidth;
  const int H = req.nOutHeight;
  if (!IsTargetSized(src, W, H)) return nullptr;
  // Both records are made for the first target and kept; frames of a later target are refused.
  if (!m_pWorkFrame) CreateFrame((int)req.nOutLayout, req.nOutPixFmt, W, H, &m_pWorkFrame);
  if (!m_pOutFrame) CreateFrame((int)req.nOutLayout, req.nOutPixFmt, W, H, &m_pOutFrame);
  if (!m_pWorkFrame || !m_pOutFrame || !IsPacked32Of(m_pWorkFrame, W, H) ||
      !IsPacked32Of(m_pOutFrame, W, H)) {
    QX_Log(L"Error: [Color-Converter] ConvertFrameCopy CreateFrame Failed Width:%d Height:%d", W,
           H);
    return nullptr;
  }
  // Row order: rows stored bottom first (bSrcFlip) keep their order, top-first rows are turned
  // over, so the output is stored bottom row first either way.
  const size_t rowBytes = 4 * (size_t)W;
  uint8_t* out = m_pWorkFrame->pBits;
  for (int r = 0; r < H; ++r) {
    const int d = req.bSrcFlip ? r : H - 1 - r;
    RepackRow(src.pBits + (size_t)r * rowBytes, out + (size_t)d * rowBytes, W);
  }
  srcLock->Unlock();
  if (req.bPaced) Sleep(1);
  return m_pWorkFrame;
}

FrameRecord* CopyPath::HandOver() {
  memcpy(m_pOutFrame->pBits, m_pWorkFrame->pBits, m_pWorkFrame->bmiHeader.biSizeImage);
  return m_pOutFrame;
}
