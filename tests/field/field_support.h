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

// An AVI1 APP0 segment (not interlaced) first, in place of any other APP0 segment, and no
// Huffman tables: the frames of MJPEG AVI files and of many webcams.
inline std::vector<uint8_t> AsAvi1Frame(const std::vector<uint8_t>& jpeg) {
  const std::vector<uint8_t> stripped = StripHuffmanTables(jpeg);
  if (stripped.size() < 6) return {};
  size_t rest = 2;
  if (stripped[2] == 0xFF && stripped[3] == 0xE0) rest = 4 + (((size_t)stripped[4] << 8) | stripped[5]);
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1',
                              0,    0,    0,    0,    0,    0,    0,   0,   0,   0};
  out.insert(out.end(), stripped.begin() + (ptrdiff_t)rest, stripped.end());
  return out;
}

// The offset of the first byte after the scan header (the entropy-coded data), or 0.
inline size_t ScanDataOffset(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (((size_t)jpeg[i + 2] << 8) | jpeg[i + 3]);
  return 0;
}

// Forms that decode to exactly the picture of the clean frame.
enum class JpegForm {
  kClean,
  kEoiDoubled,
  kEoiMissing,
  kFillBeforeMarkers,
  kFillBeforeEoi,
  kNoHuffmanTables,   // the standard tables meant
  kAvi1Segment,       // AVI1 in place of JFIF, no tables
  kZeroPadding,       // zeros after the end marker up to a 4 KiB boundary
  kBytesAfterEoi,     // the start of another frame after the end marker
  kTwoFrames,         // two frames in one buffer: the first one counts
  kArithmetic,        // the same coefficients, arithmetic coded (where libjpeg is at hand)
};

inline const char* JpegFormName(JpegForm f) {
  switch (f) {
    case JpegForm::kClean: return "clean";
    case JpegForm::kEoiDoubled: return "EOI_doubled";
    case JpegForm::kEoiMissing: return "EOI_missing";
    case JpegForm::kFillBeforeMarkers: return "fill_before_markers";
    case JpegForm::kFillBeforeEoi: return "fill_before_EOI";
    case JpegForm::kNoHuffmanTables: return "no_Huffman_tables";
    case JpegForm::kAvi1Segment: return "AVI1_segment";
    case JpegForm::kZeroPadding: return "zero_padding";
    case JpegForm::kBytesAfterEoi: return "bytes_after_EOI";
    case JpegForm::kTwoFrames: return "two_frames";
    case JpegForm::kArithmetic: return "arithmetic";
  }
  return "?";
}

// The clean frame in the form; empty when this build cannot make it.
inline std::vector<uint8_t> InForm(std::vector<uint8_t> jpeg, JpegForm form) {
  switch (form) {
    case JpegForm::kClean: return jpeg;
    case JpegForm::kEoiDoubled: jpeg.insert(jpeg.end(), {0xFF, 0xD9}); return jpeg;
    case JpegForm::kEoiMissing: jpeg.resize(jpeg.size() - 2); return jpeg;
    case JpegForm::kFillBeforeMarkers: return WithFillBeforeMarkers(jpeg, 4);
    case JpegForm::kFillBeforeEoi: jpeg.insert(jpeg.end() - 2, 7, 0xFF); return jpeg;
    case JpegForm::kNoHuffmanTables: return StripHuffmanTables(jpeg);
    case JpegForm::kAvi1Segment: return AsAvi1Frame(jpeg);
    case JpegForm::kZeroPadding: jpeg.resize((jpeg.size() / 4096 + 1) * 4096, 0); return jpeg;
    case JpegForm::kBytesAfterEoi: {
      const std::vector<uint8_t> head(jpeg.begin(), jpeg.begin() + (ptrdiff_t)jpeg.size() / 3);
      jpeg.insert(jpeg.end(), head.begin(), head.end());
      return jpeg;
    }
    case JpegForm::kTwoFrames: {
      // The second frame is the first cut short (grey below the cut): taking it shows.
      const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + (ptrdiff_t)jpeg.size() / 2);
      jpeg.insert(jpeg.end(), cut.begin(), cut.end());
      jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      return jpeg;
    }
    case JpegForm::kArithmetic:
#if LVX_TEST_HAVE_JPEGLIB
      return ToArithmeticCoding(jpeg);
#else
      return {};
#endif
  }
  return jpeg;
}

}  // namespace field

#endif  // TESTS_FIELD_FIELD_SUPPORT_H
