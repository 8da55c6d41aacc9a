// The test pictures and readers of fakes/test_patterns, against published reference values of
// the colour equations and against libyuv's decoders of the same bytes, so that the converter's
// tests stand on an independent reference.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <vector>

#include "fakes/test_patterns.h"

namespace {

using namespace testpat;

// Reference values of the limited-range equations (ITU-R BT.601 and BT.709 colour bars).
struct EquationCase {
  Rgba rgb;
  Matrix m;
  Yuv yuv;
};
const EquationCase kEquationCases[] = {
    {kBlack, Matrix::kBT601, {16, 128, 128}},   {kWhite, Matrix::kBT601, {235, 128, 128}},
    {kRed, Matrix::kBT601, {81, 90, 240}},      {kGreen, Matrix::kBT601, {145, 54, 34}},
    {kBlue, Matrix::kBT601, {41, 240, 110}},    {kGrey, Matrix::kBT601, {126, 128, 128}},
    {kBlack, Matrix::kBT709, {16, 128, 128}},   {kWhite, Matrix::kBT709, {235, 128, 128}},
    {kRed, Matrix::kBT709, {63, 102, 240}},     {kGreen, Matrix::kBT709, {173, 42, 26}},
    {kBlue, Matrix::kBT709, {32, 240, 118}},
};

TEST(TestPatternsTest, EquationsGiveTheReferenceValuesAndInvertThem) {
  for (const EquationCase& c : kEquationCases) {
    SCOPED_TRACE(ToString(c.rgb) + (c.m == Matrix::kBT709 ? " BT.709" : " BT.601"));
    const Yuv yuv = RgbToYuv(c.rgb, c.m);
    EXPECT_LE(MaxDiff(yuv, c.yuv), 0) << ToString(yuv);
    // The rounded value converts back within one step of the colour.
    EXPECT_LE(MaxDiff(YuvToRgb(yuv, c.m), c.rgb), 2) << ToString(YuvToRgb(yuv, c.m));
  }
}

// Byte positions of one pixel pair (red, green) in every code, spelled out.
TEST(TestPatternsTest, StoresEachCodeInItsByteOrder) {
  const ColourFn redGreen = [](int x, int) { return x == 0 ? kRed : kGreen; };
  struct Case {
    uint32_t fourcc;
    std::vector<uint8_t> bytes;  // the first bytes of the first row
  };
  const Yuv r = RgbToYuv(kRed, Matrix::kBT601), g = RgbToYuv(kGreen, Matrix::kBT601);
  const uint8_t cb = (uint8_t)((r.u + g.u + 1) / 2), cr = (uint8_t)((r.v + g.v + 1) / 2);
  const Case cases[] = {
      {FOURCC_BGRA, {0, 0, 255, 255, 0, 255, 0, 255}},
      {FOURCC_RGBA, {255, 0, 0, 255, 0, 255, 0, 255}},
      {FOURCC_ARGB, {255, 255, 0, 0, 255, 0, 255, 0}},
      {FOURCC_ABGR, {255, 0, 0, 255, 255, 0, 255, 0}},
      {FOURCC_RGB, {0, 0, 255, 0, 255, 0}},
      {FOURCC_RB10, {0, 0, 0xF0, 0x3F, 0, 0xFC, 0x0F, 0}},  // red 1023 << 20, green 1023 << 10
      {FOURCC_YUY2, {r.y, cb, g.y, cr}},
      {FOURCC_UYVY, {cb, r.y, cr, g.y}},
      {FOURCC_yuv2, {cb, r.y, cr, g.y}},
      {FOURCC_YUV2, {cb, r.y, cr, g.y}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FourCCName(c.fourcc));
    const TestFrame f = MakeFrame(c.fourcc, 2, 1, redGreen);
    ASSERT_GE(f.storage.size(), c.bytes.size());
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(f.storage.begin(), f.storage.begin() + c.bytes.size()));
  }
}

// libyuv decodes the Y'CbCr pictures (BT.601 limited range, its default) back to the colours
// they were made from: the byte order and plane arrangement are the standard ones.
TEST(TestPatternsTest, LibyuvDecodesThePicturesToTheirColours) {
  const int w = 64, h = 32;
  const BlockGrid grid = StandardBlocks();
  struct Case {
    uint32_t fourcc;
    Layout layout;
  };
  const Case cases[] = {{FOURCC_YUY2, Layout::kPlanes}, {FOURCC_UYVY, Layout::kPlanes},
                        {FOURCC_NV12, Layout::kPacked}, {FOURCC_NV12, Layout::kPlanes},
                        {FOURCC_YV12, Layout::kPlanes}, {FOURCC_YV12, Layout::kOneBlock},
                        {FOURCC_YV12, Layout::kPacked}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FourCCName(c.fourcc) + " layout " + std::to_string((int)c.layout));
    const TestFrame f = MakeFrame(c.fourcc, w, h, grid.Fn(w, h), Matrix::kBT601, c.layout);
    std::vector<uint8_t> argb((size_t)w * h * 4, 0x5A);
    int rc = -1;
    const FrameRecord& r = f.record;
    if (c.fourcc == FOURCC_YUY2) {
      rc = libyuv::YUY2ToARGB(r.pPlane[0], r.nStride[0], argb.data(), 4 * w, w, h);
    } else if (c.fourcc == FOURCC_UYVY) {
      rc = libyuv::UYVYToARGB(r.pPlane[0], r.nStride[0], argb.data(), 4 * w, w, h);
    } else if (c.fourcc == FOURCC_NV12) {
      const uint8_t* y = c.layout == Layout::kPacked ? r.pBits : r.pPlane[0];
      const uint8_t* uv = c.layout == Layout::kPacked ? r.pBits + w * h : r.pPlane[1];
      rc = libyuv::NV12ToARGB(y, w, uv, w, argb.data(), 4 * w, w, h);
    } else {
      // Separate planes: pPlane[1] is Cb; one block: Y, Cr, Cb.
      const uint8_t* y = c.layout == Layout::kPacked ? r.pBits : r.pPlane[0];
      const uint8_t* cb = c.layout == Layout::kPlanes ? r.pPlane[1] : y + w * h + (w / 2) * (h / 2);
      const uint8_t* cr = c.layout == Layout::kPlanes ? r.pPlane[2] : y + w * h;
      rc = libyuv::I420ToARGB(y, w, cb, w / 2, cr, w / 2, argb.data(), 4 * w, w, h);
    }
    ASSERT_EQ(0, rc);
    for (int i = 0; i < grid.Count(); ++i) {
      const int x = (grid.Left(i, w) + grid.Right(i, w)) / 2;
      const int y = (grid.Top(i, h) + grid.Bottom(i, h)) / 2;
      const uint8_t* p = &argb[((size_t)y * w + x) * 4];
      const Rgba got{p[2], p[1], p[0], p[3]};
      EXPECT_LE(MaxDiff(got, grid.colours[(size_t)i]), 4)
          << "block " << i << " " << ToString(got) << " want " << ToString(grid.colours[(size_t)i]);
    }
  }
}

// Every code and layout reads back what it was made of: the stored values of the equations.
TEST(TestPatternsTest, ReadersGiveBackTheStoredValues) {
  const int w = 32, h = 16;
  const BlockGrid grid = StandardBlocks();
  const Layout layouts[] = {Layout::kNatural, Layout::kPacked, Layout::kPlanes, Layout::kOneBlock};
  for (uint32_t fourcc : AllFourCCs())
    for (Layout layout : layouts)
      for (Matrix m : {Matrix::kBT601, Matrix::kBT709}) {
        SCOPED_TRACE(FourCCName(fourcc) + " layout " + std::to_string((int)layout));
        const TestFrame f = MakeFrame(fourcc, w, h, grid.Fn(w, h), m, layout);
        for (int i = 0; i < grid.Count(); ++i) {
          const int x = grid.Left(i, w) + 1, y = grid.Top(i, h) + 1;
          const Rgba want = grid.colours[(size_t)i];
          if (IsYuvFourCC(fourcc)) {
            EXPECT_EQ(0, MaxDiff(ReadYuv(f.record, fourcc, x, y), RgbToYuv(want, m))) << i;
          } else if (fourcc == FOURCC_RB10) {
            const uint32_t word = ReadRB10(f.record, x, y);
            EXPECT_EQ(want.r, (word >> 22) & 0xFF) << i;
            EXPECT_EQ(want.g, (word >> 12) & 0xFF) << i;
            EXPECT_EQ(want.b, (word >> 2) & 0xFF) << i;
          } else {
            EXPECT_EQ(0, MaxDiff(ReadRgb(f.record, fourcc, x, y), want, true)) << i;
          }
        }
      }
}

}  // namespace
