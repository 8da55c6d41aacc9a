// The pure helpers that read a source record: the crop regions of the scaling and planar paths,
// Start's crop test, and the description of a source picture's planes.
#include <string.h>

#include <vector>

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

// A packed BGRA picture and planar YV12 pictures: the planes found, and the records refused.
TEST(SourcePictureTest, DescribesAndChecksTheSourcePlanes) {
  std::vector<uint8_t> px(16 * 8 * 4);
  FrameRecord f{};
  f.nDataKind = FRAME_DATAKIND_PICTURE;
  f.nLayout = FRAME_LAYOUT_PACKED;
  f.bmiHeader.biWidth = 16;
  f.bmiHeader.biHeight = -8;
  f.bmiHeader.biBitCount = 32;
  f.bmiHeader.biSizeImage = (DWORD)px.size();
  f.pBits = px.data();
  SourcePicture pic;
  ASSERT_TRUE(DescribeSource(f, AV_PIX_FMT_BGRA, &pic));
  EXPECT_EQ(16, pic.width);
  EXPECT_EQ(8, pic.height);
  EXPECT_EQ(px.data(), pic.plane[0].p);
  EXPECT_EQ(64, pic.plane[0].stride);
  EXPECT_EQ(px.data() + px.size(), pic.plane[0].pHi);
  EXPECT_TRUE(HoldsItsPixels(f, 4));
  f.bmiHeader.biSizeImage -= 1;
  EXPECT_FALSE(DescribeSource(f, AV_PIX_FMT_BGRA, &pic)) << "a byte short";
  EXPECT_FALSE(HoldsItsPixels(f, 4));
  f.bmiHeader.biSizeImage += 1;
  f.bmiHeader.biBitCount = 24;
  EXPECT_FALSE(DescribeSource(f, AV_PIX_FMT_BGRA, &pic)) << "bytes per pixel of another format";

  // YV12 with only pPlane[0]: the standard one-block order, Cr after luma, then Cb.
  std::vector<uint8_t> block(16 * 8 + 2 * 8 * 4);
  FrameRecord p{};
  p.nDataKind = FRAME_DATAKIND_PICTURE;
  p.nLayout = FRAME_LAYOUT_PLANAR;
  p.nPlaneWidth = 16;
  p.nPlaneHeight = 8;
  p.nStride[0] = 16;
  p.pPlane[0] = block.data();
  ASSERT_TRUE(DescribeSource(p, AV_PIX_FMT_YUV420P, &pic));
  EXPECT_EQ(block.data() + 128, pic.plane[2].p);  // Cr
  EXPECT_EQ(block.data() + 160, pic.plane[1].p);  // Cb
  EXPECT_EQ(8, pic.plane[1].stride);
  // Separate planes as given; half a set, or a stride below the row, is refused.
  p.pPlane[1] = block.data() + 128;
  p.pPlane[2] = block.data() + 160;
  p.nStride[1] = p.nStride[2] = 8;
  ASSERT_TRUE(DescribeSource(p, AV_PIX_FMT_YUV420P, &pic));
  EXPECT_EQ(block.data() + 128, pic.plane[1].p);
  p.nStride[2] = 7;
  EXPECT_FALSE(DescribeSource(p, AV_PIX_FMT_YUV420P, &pic));
  p.nStride[2] = 8;
  p.pPlane[2] = nullptr;
  EXPECT_FALSE(DescribeSource(p, AV_PIX_FMT_YUV420P, &pic));
  // Coded bytes are not a picture.
  p.nDataKind = FRAME_DATAKIND_CODED;
  EXPECT_FALSE(DescribeSource(p, AV_PIX_FMT_YUV420P, &pic));
}

}  // namespace
