// The pure helpers that read a source record: the crop regions of the scaling and planar paths
// and Start's crop test.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "convert/source_picture.h"

namespace {

struct RegionCase {
  const char* what;
  RECT rc;
  int w, h;
  int32_t fmt;
  Region want;
};
const RegionCase kRegionCases[] = {
    {"top-left quarter", {0, 0, 319, 239}, 640, 480, AV_PIX_FMT_BGRA, {0, 0, 320, 240}},
    {"extent not below the picture", {100, 50, 739, 529}, 640, 480, AV_PIX_FMT_BGRA, {0, 0, 640, 480}},
    {"negative left: whole width", {-1, 10, 99, 109}, 640, 480, AV_PIX_FMT_BGRA, {0, 10, 640, 100}},
    {"odd crop height read even", {0, 0, 0, 240}, 640, 480, AV_PIX_FMT_BGRA, {0, 0, 640, 240}},
    {"odd picture height read even", {0, 0, 0, 0}, 640, 481, AV_PIX_FMT_BGRA, {0, 0, 640, 480}},
    {"end past the picture clipped", {600, 400, 699, 459}, 640, 480, AV_PIX_FMT_BGRA, {600, 400, 40, 60}},
    {"origin past the picture", {700, 0, 710, 0}, 640, 480, AV_PIX_FMT_BGRA, {0, 0, 640, 480}},
    {"4:2:0 origin moved to even", {11, 7, 110, 106}, 640, 480, AV_PIX_FMT_YUV420P, {10, 6, 100, 100}},
    {"4:2:2 origin: even column only", {11, 7, 110, 106}, 640, 480, AV_PIX_FMT_YUYV422, {10, 7, 100, 100}},
};

TEST(SourcePictureTest, ScalingRegionOfTheCropRectangle) {
  for (const RegionCase& c : kRegionCases) {
    SCOPED_TRACE(c.what);
    FormatShape sh;
    ASSERT_TRUE(ShapeOf(c.fmt, &sh));
    const Region r = ScalingRegion(c.rc, c.w, c.h, sh, (int64_t)sh.nBytes0 * c.w);
    EXPECT_EQ(c.want.x0, r.x0);
    EXPECT_EQ(c.want.y0, r.y0);
    EXPECT_EQ(c.want.cw, r.cw);
    EXPECT_EQ(c.want.ch, r.ch);
  }
  // A packed 4:2:2 row of odd width 5 holds two whole pairs and half of a third: a region that
  // reaches the last column loses it when the stride lacks the pair's last bytes.
  FormatShape yuy2;
  ASSERT_TRUE(ShapeOf(AV_PIX_FMT_YUYV422, &yuy2));
  EXPECT_EQ(4, ScalingRegion({0, 0, 0, 0}, 5, 4, yuy2, 10).cw);
  EXPECT_EQ(5, ScalingRegion({0, 0, 0, 0}, 5, 4, yuy2, 12).cw);
}

TEST(SourcePictureTest, PlanarCropAxis) {
  struct Case {
    int32_t start, end, n;
    int32_t pos, len;
  } cases[] = {
      {10, 109, 640, 10, 100},  {100, 0, 640, 0, 640},   // end 0: uncropped
      {0, 639, 640, 0, 640},    {300, 200, 640, 0, 640},  // end before start: ignored
      {-1, 99, 640, 0, 640},    {600, 699, 640, 600, 40}, // clipped to the axis
      {640, 700, 640, 0, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " of " << c.n);
    int32_t pos = -5, len = -5;
    CropAxis(c.start, c.end, c.n, &pos, &len);
    EXPECT_EQ(c.pos, pos);
    EXPECT_EQ(c.len, len);
  }
}

TEST(SourcePictureTest, StartsCropTest) {
  struct Case {
    RECT rc;
    int32_t origW, origH;
    bool crops;
  } cases[] = {
      {{0, 0, 639, 479}, 0, 0, false},    {{0, 0, 319, 239}, 0, 0, true},
      {{0, 0, 0, 0}, 0, 0, false},        {{10, 10, 5, 100}, 0, 0, false},
      // Given for a 1280 x 960 picture: halved first (639.5 truncated to 639: the whole
      // picture), and a quarter of it.
      {{0, 0, 1279, 959}, 1280, 960, false},
      {{0, 0, 639, 479}, 1280, 960, true},
      // Without nOrigHeight the vertical factor is the horizontal one.
      {{0, 0, 1279, 959}, 1280, 0, false},
  };
  StreamInfo info;
  InitStreamInfo(&info);
  info.nWidth = 640;
  info.nHeight = 480;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rc.left << "," << c.rc.top << "," << c.rc.right << ","
                                      << c.rc.bottom << " orig " << c.origW);
    info.nOrigWidth = c.origW;
    info.nOrigHeight = c.origH;
    EXPECT_EQ(c.crops, RectangleCrops(c.rc, info));
  }
}

}  // namespace
