// The scaling path's output rows at their two ends, at every small width and a few odd ones, for
// the pairs libswscale converts: with the output stored bottom row first (SetOutFlip) and with
// planes back to back in one record, no row or plane may be disturbed by the writing of another
// (libswscale's vector code stores whole registers past the end of a row).
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/test_patterns.h"
#include "stream/pixel_format_table.h"

namespace {

using namespace testpat;

const int kQuietScaler = [] {
  av_log_set_level(AV_LOG_FATAL);
  return 0;
}();

constexpr int kHeight = 10;
constexpr int kTolerance = 3;  // as the scaling path's colour checks

// Grey rows that alternate dark and bright: a row's colour is the same in every column, so the
// target's width may differ from the source's (horizontal scaling keeps it), and a pixel that a
// neighbouring row's writing disturbed is far from its row's colour.
Rgba RowGrey(int, int y) {
  const uint8_t g = (uint8_t)(y % 2 ? 200 : 40 + 3 * y);
  return Rgba{g, g, g, 255};
}

struct Shape {
  uint32_t src, dst;
  bool scaled;          // source twice the target's width plus two, else the target's size
  uint32_t colorSpace;  // 1: BT.709 marker (keeps YV12 to BGRA on libswscale at any width)
};

std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) {
  const Shape& s = info.param;
  return FourCCName(s.src) + "_to_" + FourCCName(s.dst) + (s.scaled ? "_scaled" : "_same") +
         (s.colorSpace ? "_cs1" : "");
}

// Pairs on libswscale in the scaling path: scaled towards every kind of target, and the
// same-size pairs that libyuv does not take (odd 4:2:2 and NV12 widths towards BGRA, BT.709
// towards BGRA, every target but BGRA).
const Shape kShapes[] = {
    {FOURCC_YUY2, FOURCC_BGRA, true, 0},  {FOURCC_NV12, FOURCC_BGRA, true, 0},
    {FOURCC_YV12, FOURCC_BGRA, true, 0},  {FOURCC_BGRA, FOURCC_BGRA, true, 0},
    {FOURCC_UYVY, FOURCC_RGB, true, 0},   {FOURCC_YUY2, FOURCC_NV12, true, 0},
    {FOURCC_BGRA, FOURCC_NV12, true, 0},  {FOURCC_YV12, FOURCC_NV12, true, 0},
    {FOURCC_NV12, FOURCC_YV12, true, 0},  {FOURCC_YV12, FOURCC_YV12, true, 0},
    {FOURCC_BGRA, FOURCC_YV12, true, 0},  {FOURCC_YUY2, FOURCC_YUY2, true, 0},
    {FOURCC_YUY2, FOURCC_BGRA, false, 0}, {FOURCC_NV12, FOURCC_BGRA, false, 0},
    {FOURCC_YV12, FOURCC_BGRA, false, 1}, {FOURCC_YUY2, FOURCC_BGRA, false, 1},
    {FOURCC_UYVY, FOURCC_RGB, false, 0},  {FOURCC_BGRA, FOURCC_NV12, false, 0},
    {FOURCC_YUY2, FOURCC_NV12, false, 0}, {FOURCC_RGB, FOURCC_YV12, false, 0},
    {FOURCC_YUY2, FOURCC_YV12, false, 0}, {FOURCC_BGRA, FOURCC_YUY2, false, 0},
    {FOURCC_YV12, FOURCC_YUY2, false, 0},
};

std::vector<int> Widths() {
  std::vector<int> v;
  for (int w = 1; w <= 40; ++w) v.push_back(w);
  for (int w : {47, 94, 95, 641}) v.push_back(w);
  return v;
}

Matrix MatrixOf(const Shape& s) {
  return s.colorSpace == 1 && s.dst == FOURCC_BGRA ? Matrix::kBT709 : Matrix::kBT601;
}

// Checks every pixel of the output (first and last columns included) against the colour of the
// picture row it shows: the first bad pixel, or empty when all are good.
std::string CheckRows(const FrameRecord& out, const Shape& s, const TestFrame& src, int w,
                      bool turned) {
  const Matrix m = MatrixOf(s);
  for (int row = 0; row < kHeight; ++row) {
    const int pictureRow = turned ? kHeight - 1 - row : row;
    const int sx = src.width / 2;
    for (int x = 0; x < w; ++x) {
      int d;
      std::string got, want;
      if (IsYuvFourCC(s.dst)) {
        const Yuv e = IsYuvFourCC(s.src) ? ReadYuv(src.record, s.src, sx, pictureRow)
                                         : RgbToYuv(ReadRgb(src.record, s.src, sx, pictureRow), m);
        const Yuv v = ReadYuv(out, s.dst, x, row);
        d = MaxDiff(v, e);
        got = ToString(v), want = ToString(e);
      } else {
        const Rgba e = IsYuvFourCC(s.src) ? YuvToRgb(ReadYuv(src.record, s.src, sx, pictureRow), m)
                                          : ReadRgb(src.record, s.src, sx, pictureRow);
        const Rgba c = ReadRgb(out, s.dst, x, row);
        d = MaxDiff(c, e);
        got = ToString(c), want = ToString(e);
      }
      if (d > kTolerance)
        return "memory row " + std::to_string(row) + " (picture row " +
               std::to_string(pictureRow) + ") column " + std::to_string(x) + ": " + got +
               " want " + want;
    }
  }
  return std::string();
}

class ScalingRowEdgesTest : public ::testing::TestWithParam<Shape> {};

// Every width and row order is tried; the failure lists each bad one with its first bad pixel.
TEST_P(ScalingRowEdgesTest, EveryRowKeepsItsEdges) {
  const Shape s = GetParam();
  const bool packedTarget = LookupLayout(s.dst) == FRAME_LAYOUT_PACKED;
  std::string bad;
  int badCount = 0;
  for (int w : Widths())
    for (uint32_t flip : {0u, 1u}) {
      const std::string what = "width " + std::to_string(w) + (flip ? " flipped" : "");
      SCOPED_TRACE(what);
      const int sw = s.scaled ? 2 * w + 2 : w;
      FakeSourceConfig cfg = FakeSourceConfig::Of(s.src, sw, kHeight);
      cfg.nColorSpace = s.colorSpace;
      cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;
      FakeSource source(cfg);
      ConverterOwner conv(&source, s.dst, w, kHeight);
      conv->UseCallerThread();
      conv->SetOutFlip(flip);
      ASSERT_EQ(S_OK, conv->Start());
      const TestFrame frame = MakeFrame(s.src, sw, kHeight, RowGrey, MatrixOf(s));
      // Twice: the second conversion writes the other record, after the first has shaped it.
      for (int64_t seq = 1; seq <= 2; ++seq) {
        PublishFrame(source, frame, seq);
        ASSERT_EQ(1, conv->ConvertFrameNormal());
        const std::string first = CheckRows(*conv->OutFrame(), s, frame, w, flip && packedTarget);
        if (first.empty()) continue;
        ++badCount;
        bad += "\n  " + what + ", frame " + std::to_string(seq) + ": " + first;
        break;
      }
    }
  EXPECT_EQ(0, badCount) << "bad widths:" << bad;
}

INSTANTIATE_TEST_SUITE_P(LibswscalePairs, ScalingRowEdgesTest, ::testing::ValuesIn(kShapes),
                         ShapeName);

}  // namespace
