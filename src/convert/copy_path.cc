// The colour converter's direct copy path: 10-bit packed RGB (RB10) frames repacked into 32-bit
// ARGB frames of the target size, without FFmpeg.
//
// Runs with m_csConvert held, on the worker thread or inside a pull LockFrame. It writes
// m_pWorkFrame without a lock and takes m_csFrame only to copy the result into m_pOutFrame and
// publish it, so a consumer never sees an output frame while it is being written.
//
// The source must deliver packed 32-bit frames of exactly the target size: a frame of another
// size, or one whose header and pixels disagree, is skipped with a log line (the next frame is
// taken again), so the path never reads outside the source frame's pixels.
#include <string.h>

#include "convert/color_converter.h"
#include "convert/frame_buffers.h"
#include "frame/single_lock.h"
#include "qx_log/qx_log.h"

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

}  // namespace

int CColorConverterSourceEx::ConvertFrameCopy() {
  FrameRecord* pSrc = nullptr;
  m_pSrcStream->LockFrame(&pSrc);
  if (!pSrc) {
    m_pSrcStream->UnlockFrame(nullptr);
    return 0;
  }
  // Only a packed record has pBits; the other shapes keep other fields there.
  const bool packed =
      pSrc->nLayout == FRAME_LAYOUT_PACKED && pSrc->nDataKind == FRAME_DATAKIND_PICTURE;
  if ((packed && !pSrc->pBits) || pSrc->nSequence <= m_nLastSrcSeq) {
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }
  const int64_t seq = pSrc->nSequence;
  m_nLastSrcSeq = seq;

  const int W = m_nOutWidth;
  const int H = m_nOutHeight;
  const int64_t srcH = !packed ? 0
                       : pSrc->bmiHeader.biHeight < 0 ? -(int64_t)pSrc->bmiHeader.biHeight
                                                      : (int64_t)pSrc->bmiHeader.biHeight;
  const int64_t need = 4 * (int64_t)W * H;
  if (!packed || W <= 0 || H <= 0 || pSrc->bmiHeader.biWidth != W || srcH != H ||
      pSrc->bmiHeader.biBitCount != 32 || need > (int64_t)pSrc->bmiHeader.biSizeImage) {
    QX_Log(L"Warn: [Color-Converter] ConvertFrameCopy Bad Src Frame Width:%d Height:%d Dst "
           L"Width:%d Height:%d",
           packed ? (int)pSrc->bmiHeader.biWidth : 0, (int)srcH, W, H);
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }
  // Both records must be packed 32-bit pictures of the target size (frames made for another
  // target are not re-made).
  auto fits = [&](const FrameRecord* f) {
    return f->nLayout == FRAME_LAYOUT_PACKED && f->bmiHeader.biWidth == W &&
           f->bmiHeader.biHeight == H && f->bmiHeader.biBitCount == 32;
  };
  if (!EnsureOutFrames() || !fits(m_pWorkFrame) || !fits(m_pOutFrame)) {
    QX_Log(L"Error: [Color-Converter] ConvertFrameCopy CreateFrame Failed Width:%d Height:%d", W,
           H);
    m_pSrcStream->UnlockFrame(pSrc);
    return 0;
  }

  // Row order: rows stored bottom first (m_bSrcFlip) keep their order, top-first rows are
  // turned over, so the output is stored bottom row first either way.
  const size_t rowBytes = 4 * (size_t)W;
  uint8_t* out = m_pWorkFrame->pBits;
  for (int r = 0; r < H; ++r) {
    const int d = m_bSrcFlip ? r : H - 1 - r;
    RepackRow(pSrc->pBits + (size_t)r * rowBytes, out + (size_t)d * rowBytes, W);
  }
  m_pSrcStream->UnlockFrame(pSrc);
  if (m_bPaced) Sleep(1);

  {
    CSingleLock lock(&m_csFrame);  // the consumer holds it while it reads m_pOutFrame
    memcpy(m_pOutFrame->pBits, m_pWorkFrame->pBits, m_pWorkFrame->bmiHeader.biSizeImage);
    m_pOutFrame->nSequence = seq;
    m_pPubFrame = m_pOutFrame;
  }
  m_nFrameIn++;
  if (m_bPaced) Sleep(1);
  return 1;
}
