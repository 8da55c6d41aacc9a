// The image library's single-plane resize: bilinear resampling of a region, clipped to the
// plane, by the given factors.
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakes/guarded_buffer.h"
#include "qx_image/qx_image.h"

namespace {

// Source planes are affine ramps v = c + a x + b y with whole slopes, so their bilinear resize
// is known exactly: the ramp evaluated where each destination pixel samples the region.
struct Ramp {
  int a, b, c;
  int At(int x, int y) const { return c + a * x + b * y; }
};

// Where destination pixel d samples a region of n source pixels shown on m destination pixels
// (the mapping the header states): centres aligned when reducing, ends aligned when enlarging.
double SamplePos(int d, int n, int m) {
  if (m == n) return d;
  if (m < n) {
    const double p = (d + 0.5) * n / m - 0.5;
    return p < 0 ? 0 : (p > n - 1 ? n - 1 : p);
  }
  return m == 1 ? 0 : d * (double)(n - 1) / (m - 1);
}

struct ResizeCase {
  const char* what;
  int srcW, srcH, srcStep;
  QxRect roi;
  int dstW, dstH;  // dstRoiSize
  double xf, yf;
  // Expected from the header's rule: the part written, and the part of the region it shows
  // (its origin is the clipped region's origin).
  int writtenW, writtenH;
  int shownX, shownY, shownW, shownH;
  double tolerance = 1.0;
};

const ResizeCase kCases[] = {
    {"halve", 100, 50, 100, {0, 0, 100, 50}, 50, 25, 0.5, 0.5, 50, 25, 0, 0, 100, 50},
    {"reduce by 1.5", 96, 48, 96, {0, 0, 96, 48}, 64, 32, 64 / 96.0, 32 / 48.0, 64, 32, 0, 0, 96, 48},
    // libyuv reduces to exactly 3/4 with fixed taps (samples up to 1/12 pixel from the exact
    // position, rounded twice): on the ramp with slope 1 along both axes that is 1.33 off.
    {"reduce to three quarters", 96, 48, 96, {0, 0, 96, 48}, 72, 36, 0.75, 0.75, 72, 36, 0, 0, 96, 48, 1.5},
    {"reduce by four", 100, 48, 104, {0, 0, 100, 48}, 25, 12, 0.25, 0.25, 25, 12, 0, 0, 100, 48},
    {"enlarge", 100, 50, 100, {0, 0, 100, 50}, 320, 60, 3.2, 1.2, 320, 60, 0, 0, 100, 50},
    {"same size", 100, 50, 112, {0, 0, 100, 50}, 100, 50, 1.0, 1.0, 100, 50, 0, 0, 100, 50},
    // The converter's crop case: luma region (10, 20, 100, 200) of a 640 x 480 plane to
    // 320 x 240, chroma region (5, 10, 50, 100) of 320 x 240 to 160 x 120.
    {"crop luma", 640, 480, 640, {10, 20, 100, 200}, 320, 240, 3.2, 1.2, 320, 240, 10, 20, 100, 200},
    {"crop chroma", 320, 240, 320, {5, 10, 50, 100}, 160, 120, 3.2, 1.2, 160, 120, 5, 10, 50, 100},
    // Regions at the plane's edges.
    {"touching right and bottom", 100, 50, 100, {60, 20, 40, 30}, 128, 60, 3.2, 2.0, 128, 60, 60, 20, 40, 30},
    {"touching left and top", 100, 50, 100, {0, 0, 30, 20}, 15, 10, 0.5, 0.5, 15, 10, 0, 0, 30, 20},
    {"past right and bottom", 100, 50, 100, {80, 40, 40, 30}, 128, 60, 3.2, 2.0, 64, 20, 80, 40, 20, 10},
    {"before left and top", 100, 50, 100, {-10, -5, 30, 20}, 60, 40, 2.0, 2.0, 40, 30, 0, 0, 20, 15},
    {"larger than the plane", 100, 50, 100, {-1, -1, 102, 52}, 50, 25, 0.5, 0.5, 50, 25, 0, 0, 100, 50},
    // A destination smaller than region x factor shows only the top-left part of the region.
    {"destination crops", 100, 50, 100, {0, 0, 100, 50}, 100, 50, 2.0, 2.0, 100, 50, 0, 0, 50, 25},
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, RampResizesToTheKnownRamp) {
  const ResizeCase& c = GetParam();
  // The clipped region: only its pixels carry the ramp.
  const int rx0 = std::max(0, c.roi.x), ry0 = std::max(0, c.roi.y);
  const int rx1 = std::min(c.srcW, c.roi.x + c.roi.width);
  const int ry1 = std::min(c.srcH, c.roi.y + c.roi.height);
  // Ramps across x, across y, across both, and a flat plane, each kept below 255 over the region.
  const Ramp ramps[] = {{1, 0, 10 - rx0}, {0, 1, 5 - ry0}, {1, 1, 3 - rx0 - ry0}, {0, 0, 77}};
  for (const Ramp& ramp : ramps) {
    if (ramp.At(rx1 - 1, ry1 - 1) > 254) continue;
    SCOPED_TRACE(::testing::Message() << "ramp " << ramp.a << "x + " << ramp.b << "y + " << ramp.c);
    // Source plane ending at a guard page; padding and pixels outside the region are 255
    // (never part of a ramp here), so a sample taken from them shows.
    GuardedBuffer src((size_t)c.srcStep * c.srcH, 255);
    for (int y = ry0; y < ry1; ++y)
      for (int x = rx0; x < rx1; ++x) src[(size_t)y * c.srcStep + x] = (uint8_t)ramp.At(x, y);
    const int dstStep = c.dstW + 3;
    GuardedBuffer dst((size_t)dstStep * c.dstH, 255);

    ASSERT_EQ(QX_STS_NO_ERR,
              qx_ippiResize_8u_C1R(src.data(), QxSize{c.srcW, c.srcH}, c.srcStep, &c.roi,
                                   dst.data(), dstStep, QxSize{c.dstW, c.dstH}, c.xf, c.yf,
                                   QX_INTER_LINEAR));
    int bad = 0;
    for (int y = 0; y < c.dstH && bad < 10; ++y)
      for (int x = 0; x < dstStep && bad < 10; ++x) {
        const int got = dst[(size_t)y * dstStep + x];
        if (x >= c.writtenW || y >= c.writtenH) {
          if (got != 255) ++bad, ADD_FAILURE() << "written outside the part at " << x << "," << y;
          continue;
        }
        const double px = c.shownX + SamplePos(x, c.shownW, c.writtenW);
        const double py = c.shownY + SamplePos(y, c.shownH, c.writtenH);
        const double want = ramp.c + ramp.a * px + ramp.b * py;
        if (fabs(got - want) > c.tolerance)
          ++bad, ADD_FAILURE() << "at " << x << "," << y << ": " << got << " expected " << want;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// A 2-D picture with detail, reduced with the region at the plane's bottom-right corner: the
// plane ends at a guard page, so a read past its last pixel faults, and the result stays
// within the range of the region's own pixels.
TEST(ResizeEdgeTest, RegionAtTheLastPixelReadsNothingBeyond) {
  const struct {
    int dstW, dstH;
  } targets[] = {{7, 5}, {13, 40}, {64, 64}, {200, 3}, {1, 1}};
  const int w = 33, h = 17;
  GuardedBuffer src((size_t)w * h);
  for (int i = 0; i < w * h; ++i) src[i] = (uint8_t)(40 + (i * 37) % 150);
  const QxRect roi = {20, 9, 13, 8};  // its last pixel is the plane's last byte
  for (const auto& t : targets) {
    SCOPED_TRACE(::testing::Message() << t.dstW << "x" << t.dstH);
    GuardedBuffer dst((size_t)t.dstW * t.dstH, 0);
    ASSERT_EQ(QX_STS_NO_ERR,
              qx_ippiResize_8u_C1R(src.data(), QxSize{w, h}, w, &roi, dst.data(), t.dstW,
                                   QxSize{t.dstW, t.dstH}, (double)t.dstW / roi.width,
                                   (double)t.dstH / roi.height, QX_INTER_LINEAR));
    int lo = 255, hi = 0;
    for (int y = roi.y; y < roi.y + roi.height; ++y)
      for (int x = roi.x; x < roi.x + roi.width; ++x) lo = std::min(lo, (int)src[y * w + x]), hi = std::max(hi, (int)src[y * w + x]);
    for (size_t i = 0; i < dst.size(); ++i) {
      ASSERT_GE(dst[i], lo) << i;
      ASSERT_LE(dst[i], hi) << i;
    }
  }
}

// Bad arguments give an error (or, for a region wholly outside the plane, the warning) and
// write nothing.
TEST(ResizeArgumentTest, BadArgumentsWriteNothing) {
  std::vector<uint8_t> src(64 * 32, 100);
  const QxRect full = {0, 0, 64, 32};
  const struct {
    const char* what;
    bool nullSrc, nullRoi, nullDst;
    QxSize srcSize;
    int srcStep;
    QxRect roi;
    int dstStep;
    QxSize dstSize;
    double xf, yf;
    int interpolation;
    int expected;
  } cases[] = {
      {"null source", true, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_NULL_PTR_ERR},
      {"null region", false, true, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_NULL_PTR_ERR},
      {"null destination", false, false, true, {64, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_NULL_PTR_ERR},
      {"empty source", false, false, false, {0, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_SIZE_ERR},
      {"empty destination", false, false, false, {64, 32}, 64, full, 32, {32, 0}, 0.5, 0.5, 2, QX_STS_SIZE_ERR},
      {"empty region", false, false, false, {64, 32}, 64, {0, 0, 0, 32}, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_SIZE_ERR},
      {"source step too small", false, false, false, {64, 32}, 63, full, 32, {32, 16}, 0.5, 0.5, 2, QX_STS_STEP_ERR},
      {"destination step too small", false, false, false, {64, 32}, 64, full, 31, {32, 16}, 0.5, 0.5, 2, QX_STS_STEP_ERR},
      {"zero factor", false, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.0, 0.5, 2, QX_STS_RESIZE_FACTOR_ERR},
      {"negative factor", false, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, -1.0, 2, QX_STS_RESIZE_FACTOR_ERR},
      {"NaN factor", false, false, false, {64, 32}, 64, full, 32, {32, 16}, NAN, 0.5, 2, QX_STS_RESIZE_FACTOR_ERR},
      {"infinite factor", false, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, INFINITY, 2, QX_STS_RESIZE_FACTOR_ERR},
      {"nearest neighbour", false, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 1, QX_STS_INTERPOLATION_ERR},
      {"cubic", false, false, false, {64, 32}, 64, full, 32, {32, 16}, 0.5, 0.5, 4, QX_STS_INTERPOLATION_ERR},
      {"region right of the plane", false, false, false, {64, 32}, 64, {64, 0, 10, 10}, 32, {32, 16}, 1, 1, 2, QX_STS_NO_INTERSECTION_WRN},
      {"region left of the plane", false, false, false, {64, 32}, 64, {-20, 0, 20, 10}, 32, {32, 16}, 1, 1, 2, QX_STS_NO_INTERSECTION_WRN},
      {"region below the plane", false, false, false, {64, 32}, 64, {0, 40, 10, 10}, 32, {32, 16}, 1, 1, 2, QX_STS_NO_INTERSECTION_WRN},
      {"region far out", false, false, false, {64, 32}, 64, {INT32_MAX - 5, 0, 10, 10}, 32, {32, 16}, 1, 1, 2, QX_STS_NO_INTERSECTION_WRN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> dst(32 * 16, 0xAB);
    EXPECT_EQ(c.expected,
              qx_ippiResize_8u_C1R(c.nullSrc ? nullptr : src.data(), c.srcSize, c.srcStep,
                                   c.nullRoi ? nullptr : &c.roi, c.nullDst ? nullptr : dst.data(),
                                   c.dstStep, c.dstSize, c.xf, c.yf, c.interpolation));
    EXPECT_EQ(std::vector<uint8_t>(dst.size(), 0xAB), dst);
  }
}

}  // namespace
