// The scaling path's same-size conversions on libyuv (see same_size_conversion.h).
#include "convert/same_size_conversion.h"

#include <atomic>

#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "stream/frame_record.h"

namespace {

std::atomic<bool> g_bAllowLibyuv{true};

}  // namespace

SameSizeConversion::~SameSizeConversion() { FreeFrameBlock(m_pRow); }

void SameSizeConversion::AllowLibyuv(bool allow) { g_bAllowLibyuv.store(allow); }

SameSizeConversion::Kind SameSizeConversion::Choose(int32_t srcFmt, int srcW, int srcH,
                                                    int32_t dstFmt, int dstW, int dstH,
                                                    bool bt709) {
  m_kind = kNone;
  if (!g_bAllowLibyuv.load() || dstFmt != AV_PIX_FMT_BGRA || srcW != dstW || srcH != dstH ||
      srcW <= 0 || srcH <= 0)
    return m_kind;
  // Y'CbCr marked BT.709, and 4:2:2 or NV12 at odd widths, stay with libswscale (see the
  // table); RGB orders carry no equations.
  const bool yuv = srcFmt == AV_PIX_FMT_YUYV422 || srcFmt == AV_PIX_FMT_UYVY422 ||
                   srcFmt == AV_PIX_FMT_NV12 || srcFmt == AV_PIX_FMT_YUV420P;
  if (yuv && (bt709 || ((srcW & 1) && srcFmt != AV_PIX_FMT_YUV420P))) return m_kind;
  switch (srcFmt) {
    case AV_PIX_FMT_YUYV422: m_kind = kYUY2; break;
    case AV_PIX_FMT_UYVY422: m_kind = kUYVY; break;
    case AV_PIX_FMT_NV12: m_kind = kNV12; break;
    case AV_PIX_FMT_YUV420P: m_kind = kI420; break;
    case AV_PIX_FMT_BGRA: m_kind = kCopy; break;
    case AV_PIX_FMT_RGBA: m_kind = kRGBA; break;
    case AV_PIX_FMT_ARGB: m_kind = kARGB; break;
    case AV_PIX_FMT_ABGR: m_kind = kABGR; break;
    case AV_PIX_FMT_BGR24: m_kind = kBGR24; break;
    default: break;
  }
  return m_kind;
}

bool SameSizeConversion::Convert(const Source& src, int width, int height, uint8_t* dst,
                                 int64_t dstStride) {
  const uint8_t* const* p = src.row0;
  const int s0 = (int)src.step[0], s1 = (int)src.step[1], s2 = (int)src.step[2];
  const int ds = (int)dstStride;
  switch (m_kind) {
    case kYUY2:
      libyuv::YUY2ToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kUYVY:
      libyuv::UYVYToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kNV12:
      return ConvertNV12(src, width, height, dst, dstStride);
    case kI420:
      libyuv::I420ToARGBMatrix(p[0], s0, p[1], s1, p[2], s2, dst, ds, &libyuv::kYuvI601Constants,
                               width, height);
      return true;
    case kCopy:
      libyuv::ARGBCopy(p[0], s0, dst, ds, width, height);
      return true;
    case kRGBA:  // R,G,B,A in memory: libyuv's "ABGR"
      libyuv::ABGRToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kARGB:  // A,R,G,B in memory: libyuv's "BGRA"
      libyuv::BGRAToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kABGR:  // A,B,G,R in memory: libyuv's "RGBA"
      libyuv::RGBAToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kBGR24:  // B,G,R in memory: libyuv's "RGB24"
      libyuv::RGB24ToARGB(p[0], s0, dst, ds, width, height);
      return true;
    case kNone:
      break;
  }
  return false;
}

bool SameSizeConversion::ConvertNV12(const Source& src, int width, int height, uint8_t* dst,
                                     int64_t dstStride) {
  // Chroma row k of the region serves rows 2k (averaged with row k - 1, except at the top) and
  // 2k + 1 (as it is), as libswscale upsamples 4:2:0 chroma vertically towards RGB.
  const int pairBytes = 2 * ((width + 1) / 2);
  if ((size_t)pairBytes > m_nRowBytes) {
    FreeFrameBlock(m_pRow);
    m_pRow = AllocFrameBlock((size_t)pairBytes);
    m_nRowBytes = m_pRow ? (size_t)pairBytes : 0;
  }
  if (!m_pRow) return false;
  for (int r = 0; r < height; ++r) {
    const uint8_t* y = src.row0[0] + (int64_t)r * src.step[0];
    const uint8_t* uv = src.row0[1] + (int64_t)(r >> 1) * src.step[1];
    if ((r & 1) == 0 && r > 0) {
      libyuv::InterpolatePlane(uv - src.step[1], 0, uv, 0, m_pRow, 0, pairBytes, 1, 128);
      uv = m_pRow;
    }
    libyuv::NV12ToARGBMatrix(y, 0, uv, 0, dst + (int64_t)r * dstStride, 0,
                             &libyuv::kYuvI601Constants, width, 1);
  }
  return true;
}
