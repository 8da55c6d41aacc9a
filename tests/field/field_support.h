// Helpers of the field cases: a chain under test (the decoder alone, the camera adapter, the
// player) made from a fake source, pictures split into two colours (left and right half, so that
// a check holds whatever the row order and scaling), and JPEG bytes in the forms cameras send.
#ifndef TESTS_FIELD_FIELD_SUPPORT_H
#define TESTS_FIELD_FIELD_SUPPORT_H

#include <stdint.h>

#include <vector>

#include <lumivex/lumivex.h>

#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"
#include "fakes/test_patterns.h"

namespace field {

using testpat::Rgba;

// w x h pixels, the left half one colour and the right half another.
inline testpat::ColourFn Split(Rgba left, Rgba right, int w) {
  return [=](int x, int) { return x < w / 2 ? left : right; };
}

// BGRA bytes of the split picture, for the JPEG encoder.
inline std::vector<uint8_t> SplitBgra(Rgba left, Rgba right, int w, int h) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = x < w / 2 ? left : right;
      uint8_t* q = &p[((size_t)y * w + x) * 4];
      q[0] = c.b, q[1] = c.g, q[2] = c.r, q[3] = 255;
    }
  return p;
}

// Publishes the split picture in the source's code (JPEG for MJPG) at the given size.
inline void PublishSplit(FakeSource& src, uint32_t fourcc, int w, int h, Rgba left, Rgba right,
                         int64_t seq) {
  if (fourcc == FOURCC_MJPG) {
    const std::vector<uint8_t> px = SplitBgra(left, right, w, h);
    src.PublishCoded(EncodeTestJpeg(px.data(), w, h, w * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2), seq);
  } else {
    testpat::PublishFrame(src, testpat::MakeFrame(fourcc, w, h, Split(left, right, w)), seq);
  }
}

// Pixel (x, y) of BGRA rows of w pixels.
inline Rgba PixelAt(const uint8_t* px, int w, int x, int y) {
  const uint8_t* q = px + ((size_t)y * w + x) * 4;
  return Rgba{q[2], q[1], q[0], q[3]};
}

// True when a BGRA picture of w x h shows left on its left edge and right on its right edge,
// in the middle row, within tolerance.
inline bool ShowsSplit(const uint8_t* px, int w, int h, Rgba left, Rgba right, int tolerance = 12) {
  if (w < 4 || h < 1) return false;
  return testpat::MaxDiff(PixelAt(px, w, 1, h / 2), left) <= tolerance &&
         testpat::MaxDiff(PixelAt(px, w, w - 2, h / 2), right) <= tolerance;
}

// ---- JPEG in the forms cameras send ----------------------------------------------------------

// The bytes with 0xFF fill bytes before every marker after SOI (the scan's own bytes, where 0xFF
// is always followed by 0x00 or a restart marker, are left as they are).
inline std::vector<uint8_t> WithFillBeforeMarkers(const std::vector<uint8_t>& jpeg, int n) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  for (size_t i = 2; i < jpeg.size(); ++i) {
    const bool marker = jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] != 0x00 &&
                        jpeg[i + 1] != 0xFF && !(jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7);
    if (marker) out.insert(out.end(), (size_t)n, 0xFF);
    out.push_back(jpeg[i]);
  }
  return out;
}

enum class JpegForm { kClean, kEoiDoubled, kEoiMissing, kFillBeforeMarkers, kFillBeforeEoi };

inline const char* JpegFormName(JpegForm f) {
  switch (f) {
    case JpegForm::kClean: return "clean";
    case JpegForm::kEoiDoubled: return "EOI_doubled";
    case JpegForm::kEoiMissing: return "EOI_missing";
    case JpegForm::kFillBeforeMarkers: return "fill_before_markers";
    case JpegForm::kFillBeforeEoi: return "fill_before_EOI";
  }
  return "?";
}

inline std::vector<uint8_t> InForm(std::vector<uint8_t> jpeg, JpegForm form) {
  switch (form) {
    case JpegForm::kClean: return jpeg;
    case JpegForm::kEoiDoubled: jpeg.insert(jpeg.end(), {0xFF, 0xD9}); return jpeg;
    case JpegForm::kEoiMissing: jpeg.resize(jpeg.size() - 2); return jpeg;
    case JpegForm::kFillBeforeMarkers: return WithFillBeforeMarkers(jpeg, 4);
    case JpegForm::kFillBeforeEoi: jpeg.insert(jpeg.end() - 2, 7, 0xFF); return jpeg;
  }
  return jpeg;
}

}  // namespace field

#endif  // TESTS_FIELD_FIELD_SUPPORT_H
