// SameSizeConversion: the scaling path's conversions that libyuv computes instead of
// libswscale, for a region read at exactly the target's size towards a BGRA target. The scaling
// path chooses once per scaler (Choose) and then converts each frame with Convert; for every
// pair Choose does not take, the scaler converts as before.
//
// Which library converts which pair, at the same size towards BGRA (libyuv's "ARGB" is BGRA in
// memory order), and why:
//   YUY2                libyuv YUY2ToARGB    BT.601 limited range, the scaler's default
//   UYVY, yuv2, YUV2    libyuv UYVYToARGB    (this libyuv has no matrix form for packed 4:2:2;
//                                            its plain form is that BT.601)
//   NV12                libyuv NV12ToARGBMatrix, kYuvI601Constants, a row at a time: the
//                       scaler's vertical chroma upsampling (even rows but the first take the
//                       mean of two chroma rows) with libyuv InterpolatePlane, so that chroma
//                       edges come out as the scaler makes them
//   YV12                libyuv I420ToARGBMatrix, kYuvI601Constants (the scaler's unscaled
//                       conversion repeats chroma rows too)
//   BGRA, RB10          libyuv ARGBCopy      RGB orders are moved byte for byte, alpha kept;
//   RGBA                libyuv ABGRToARGB    24-bit sources get alpha 255, as the scaler
//   ARGB                libyuv BGRAToARGB    gives them; no colour equations, so the source's
//   ABGR                libyuv RGBAToARGB    colour-space marker changes nothing
//   "RGB " (BGR24)      libyuv RGB24ToARGB
//   Y'CbCr sources marked BT.709 (colour space 1): libswscale. libyuv's kYuvH709Constants
//     limit the blue coefficient to what its 6-bit vector arithmetic holds (2.0 for 2.112),
//     which puts blue up to 13 away from the BT.709 equations; the scaler holds them to 3.
//   YUY2, UYVY, yuv2, YUV2 and NV12 at odd widths: libswscale. There the scaler interpolates
//     chroma across neighbouring pairs instead of repeating it, which no libyuv call does.
//     (For YV12 its unscaled conversion repeats chroma at any width, so libyuv takes odd widths
//     too; there libswscale also writes past the end of each row.)
//   Any pair at another size, and every other target: libswscale (it scales, and libyuv has no
//     conversion with the same equations).
//
// libyuv reads exactly the bytes of the region's rows (its vector kernels take a row's last
// partial block from a copy), so the region is handed over in place; flipped rows are a
// pointer to the last row and a negative stride, on either side, never a copy. The object owns
// one row of scratch chroma; it is used by one conversion at a time (the converter's
// conversion lock).
#ifndef CONVERT_SAME_SIZE_CONVERSION_H
#define CONVERT_SAME_SIZE_CONVERSION_H

#include <stddef.h>
#include <stdint.h>

class SameSizeConversion {
 public:
  // Which libyuv conversion; kNone leaves the pair to libswscale.
  enum Kind { kNone, kYUY2, kUYVY, kNV12, kI420, kCopy, kRGBA, kARGB, kABGR, kBGR24 };

  // The source's planes as they are read: first row of the region, signed step between rows.
  struct Source {
    const uint8_t* row0[3] = {};
    int64_t step[3] = {};
  };

  SameSizeConversion() = default;
  ~SameSizeConversion();
  SameSizeConversion(const SameSizeConversion&) = delete;
  SameSizeConversion& operator=(const SameSizeConversion&) = delete;

  // Chooses the conversion of a srcW x srcH region in srcFmt towards dstW x dstH in dstFmt
  // (AVPixelFormat values), with the source marked BT.709 when bt709: kNone unless the sizes
  // are equal and the table above has libyuv for the pair. Kept until the next Choose.
  Kind Choose(int32_t srcFmt, int srcW, int srcH, int32_t dstFmt, int dstW, int dstH, bool bt709);
  Kind Chosen() const { return m_kind; }
  // The chosen conversion of a width x height picture (height even) into dst (BGRA, signed
  // stride). False when nothing is chosen or the scratch row cannot be allocated (nothing
  // written then).
  bool Convert(const Source& src, int width, int height, uint8_t* dst, int64_t dstStride);

  // Test seam: with false, Choose takes nothing, so every pair goes to libswscale (for tests
  // that compare the two libraries on the same frames). Process-wide; true by default.
  static void AllowLibyuv(bool allow);

 private:
  // NV12 a row at a time, with the scaler's vertical chroma upsampling.
  bool ConvertNV12(const Source& src, int width, int height, uint8_t* dst, int64_t dstStride);

  Kind m_kind = kNone;
  uint8_t* m_pRow = nullptr;  // one row of averaged chroma pairs (ConvertNV12)
  size_t m_nRowBytes = 0;     // capacity of m_pRow
};

#endif  // CONVERT_SAME_SIZE_CONVERSION_H
