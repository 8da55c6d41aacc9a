// The image library's BT.709 RGB32 to planar 4:2:0 conversion, against the BT.709 equations
// and against libswscale's BT.709 conversion, for every kernel the processor can run.
#include <math.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "fakes/guarded_buffer.h"
#include "fakes/test_patterns.h"
#include "qx_image/qx_image.h"

namespace {

struct Rgb {
  int r, g, b;
};

// The BT.709 equations in limited range, in double precision (fakes/test_patterns).
struct Ycc {
  double y, cb, cr;
};
Ycc Bt709(double r, double g, double b) {
  Ycc e;
  testpat::RgbToYuvExact(r, g, b, testpat::Matrix::kBT709, &e.y, &e.cb, &e.cr);
  return e;
}

// A BGRA picture with rows `pitch` bytes apart (pitch >= 4 * width); padding bytes get `pad`.
struct Picture {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  Picture(int w, int h, int p, uint8_t pad = 0)
      : width(w), height(h), pitch(p), bytes((size_t)p * h, pad) {}
  void Set(int x, int y, Rgb c) {
    uint8_t* px = &bytes[(size_t)y * pitch + 4 * x];
    px[0] = (uint8_t)c.b;
    px[1] = (uint8_t)c.g;
    px[2] = (uint8_t)c.r;
    px[3] = 0x5A;  // alpha is ignored
  }
  Rgb At(int x, int y) const {
    const uint8_t* px = &bytes[(size_t)y * pitch + 4 * x];
    return {px[2], px[1], px[0]};
  }
};

Picture RandomPicture(int w, int h, int pitch, uint32_t seed) {
  Picture pic(w, h, pitch, 0xFF);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pic.Set(x, y, {(int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255)});
  return pic;
}

// Checks every sample of a converted block (Y, then Cb, then Cr) against the equations: luma
// per pixel, chroma from the mean colour of each 2 x 2 block. Within 1 of the rounded value.
void ExpectMatchesEquations(const Picture& pic, const uint8_t* out) {
  const int w = pic.width, h = pic.height, cw = w / 2;
  const uint8_t* cb = out + (size_t)w * h;
  const uint8_t* cr = cb + (size_t)cw * (h / 2);
  int bad = 0;
  for (int y = 0; y < h && bad < 10; ++y)
    for (int x = 0; x < w && bad < 10; ++x) {
      const Rgb c = pic.At(x, y);
      const double ref = round(Bt709(c.r, c.g, c.b).y);
      if (fabs(out[(size_t)y * w + x] - ref) > 1.0) {
        ++bad;
        ADD_FAILURE() << "Y at " << x << "," << y << ": " << (int)out[(size_t)y * w + x]
                      << " expected " << ref;
      }
    }
  for (int j = 0; j < h / 2 && bad < 10; ++j)
    for (int i = 0; i < cw && bad < 10; ++i) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const Rgb c = pic.At(2 * i + dx, 2 * j + dy);
          r += c.r / 4.0;
          g += c.g / 4.0;
          b += c.b / 4.0;
        }
      const Ycc ref = Bt709(r, g, b);
      const int gotCb = cb[(size_t)j * cw + i], gotCr = cr[(size_t)j * cw + i];
      if (fabs(gotCb - round(ref.cb)) > 1.0 || fabs(gotCr - round(ref.cr)) > 1.0) {
        ++bad;
        ADD_FAILURE() << "chroma at " << i << "," << j << ": Cb " << gotCb << " expected "
                      << ref.cb << ", Cr " << gotCr << " expected " << ref.cr;
      }
    }
}

// Every test runs once per kernel: portable C, SSE2, AVX2 (skipped where the processor lacks it).
class Csc709Test : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (qx_ImageSetCpuMask(GetParam()) != GetParam()) GTEST_SKIP() << "kernel not available";
  }
  void TearDown() override { qx_ImageSetCpuMask(-1); }
};

// Known colours, each on a uniform 2 x 2 block, laid out over a width whose vector part and
// scalar tail both see every colour (102 = 3 x 32 + 6 = 6 x 16 + 6).
TEST_P(Csc709Test, KnownColoursMatchTheEquations) {
  const Rgb colours[] = {{0, 0, 0},       {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                         {0, 255, 0},     {0, 0, 255},     {0, 255, 255},   {255, 0, 255},
                         {255, 255, 0},   {16, 16, 16},    {235, 235, 235}, {200, 100, 50},
                         {12, 180, 240},  {1, 2, 3},       {254, 253, 252}, {77, 33, 199}};
  const int n = (int)(sizeof(colours) / sizeof(colours[0]));
  const int w = 102, h = 2 * n;
  Picture pic(w, h, 4 * w);
  for (int by = 0; by < n; ++by)
    for (int bx = 0; bx < w / 2; ++bx)
      for (int d = 0; d < 4; ++d) pic.Set(2 * bx + (d & 1), 2 * by + (d >> 1), colours[(bx + by) % n]);
  GuardedBuffer out((size_t)w * h * 3 / 2);
  ASSERT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(pic.bytes.data(), out.data(), w, h));
  ExpectMatchesEquations(pic, out.data());

  // Black and white are exact at the ends of the limited range.
  const uint8_t* cb = out.data() + w * h;
  const uint8_t* cr = cb + (w / 2) * (h / 2);
  EXPECT_EQ(16, out[0]);   // block (0, 0) is black
  EXPECT_EQ(128, cb[0]);
  EXPECT_EQ(128, cr[0]);
  EXPECT_EQ(235, out[2]);  // block (1, 0) is white
  EXPECT_EQ(128, cb[1]);
  EXPECT_EQ(128, cr[1]);
}

// Random pixels: luma per pixel and chroma from the block means, so a wrong chroma siting or a
// lane mix-up inside a vector kernel fails.
TEST_P(Csc709Test, RandomPictureMatchesTheEquations) {
  const struct {
    int w, h;
  } sizes[] = {{2, 2}, {6, 4}, {30, 2}, {62, 6}, {198, 10}, {640, 8}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
    const Picture pic = RandomPicture(s.w, s.h, 4 * s.w, 1234u + s.w);
    GuardedBuffer out((size_t)s.w * s.h * 3 / 2);
    ASSERT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(pic.bytes.data(), out.data(), s.w, s.h));
    ExpectMatchesEquations(pic, out.data());
  }
}

// The second reference: libswscale's BT.709 conversion in limited range, with area averaging of
// the chroma (each Cb, Cr from its 2 x 2 block). Every sample within 1.
TEST_P(Csc709Test, MatchesLibswscaleBt709) {
  const int w = 320, h = 96;
  const Picture pic = RandomPicture(w, h, 4 * w, 99);
  std::vector<uint8_t> ours((size_t)w * h * 3 / 2, 0), ref((size_t)w * h * 3 / 2, 0);
  ASSERT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(pic.bytes.data(), ours.data(), w, h));

  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(nullptr, ctx);
  const int* table = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, table, 0, table, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* srcPlanes[4] = {pic.bytes.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {4 * w, 0, 0, 0};
  // libswscale's YUV420P order is Y, U (Cb), V (Cr): the order of our block.
  uint8_t* dstPlanes[4] = {ref.data(), ref.data() + w * h, ref.data() + w * h * 5 / 4, nullptr};
  const int dstStrides[4] = {w, w / 2, w / 2, 0};
  ASSERT_EQ(h, sws_scale(ctx, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides));
  sws_freeContext(ctx);

  const char* planeName[3] = {"Y", "Cb", "Cr"};
  const size_t planeStart[4] = {0, (size_t)w * h, (size_t)w * h * 5 / 4, (size_t)w * h * 3 / 2};
  for (int p = 0; p < 3; ++p) {
    int worst = 0;
    for (size_t i = planeStart[p]; i < planeStart[p + 1]; ++i)
      worst = std::max(worst, abs(ours[i] - ref[i]));
    EXPECT_LE(worst, 1) << planeName[p];
  }
}

// Rows read at their own pitch: the padding between rows (white) never shows, and nothing is read past the last pixel of the last row or written past the
// block.
TEST_P(Csc709Test, SourceRowsAtTheirOwnPitch) {
  const struct {
    int w, h, pitch;
  } cases[] = {
      {640, 4, 4 * 641},  // a 641-pixel-wide picture read as its even part
      {2, 2, 12},
      {34, 6, 4 * 34 + 2},  // a pitch that is not a whole number of pixels
      {96, 2, 4 * 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch);
    const Picture pic = RandomPicture(c.w, c.h, c.pitch, 7u + c.pitch);
    // The source ends right after the last pixel of the last row.
    const size_t srcSize = (size_t)(c.h - 1) * c.pitch + 4 * c.w;
    GuardedBuffer src(srcSize);
    memcpy(src.data(), pic.bytes.data(), srcSize);
    GuardedBuffer out((size_t)c.w * c.h * 3 / 2, 0);  // 0 is no valid sample
    ASSERT_EQ(QX_STS_NO_ERR,
              qx_ippRGB32ToYUV420CSC709Step(src.data(), c.pitch, out.data(), c.w, c.h));
    ExpectMatchesEquations(pic, out.data());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NE(0, out[i]) << "byte " << i << " not written";
  }
}

// Every kernel computes the same integers (the vector kernels are exact, not approximations).
TEST_P(Csc709Test, SameIntegersAsThePortableKernel) {
  const int w = 1000, h = 6;
  const Picture pic = RandomPicture(w, h, 4 * w, 5);
  std::vector<uint8_t> mine((size_t)w * h * 3 / 2, 0), portable((size_t)w * h * 3 / 2, 1);
  ASSERT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(pic.bytes.data(), mine.data(), w, h));
  qx_ImageSetCpuMask(0);
  ASSERT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(pic.bytes.data(), portable.data(), w, h));
  EXPECT_TRUE(mine == portable);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Csc709Test,
                         ::testing::Values(0, QX_CPU_SSE2, QX_CPU_SSE2 | QX_CPU_AVX2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Portable")
                                  : info.param == QX_CPU_SSE2 ? std::string("SSE2")
                                                              : std::string("AVX2");
                         });

// Bad arguments give an error and write nothing.
TEST(Csc709ArgumentTest, BadArgumentsWriteNothing) {
  std::vector<uint8_t> src(4 * 8 * 8, 100);
  const struct {
    const char* what;
    bool nullSrc, nullDst;
    int w, h, step;
    int expected;
  } cases[] = {
      {"null source", true, false, 8, 8, 32, QX_STS_NULL_PTR_ERR},
      {"null destination", false, true, 8, 8, 32, QX_STS_NULL_PTR_ERR},
      {"zero width", false, false, 0, 8, 32, QX_STS_SIZE_ERR},
      {"negative height", false, false, 8, -2, 32, QX_STS_SIZE_ERR},
      {"odd width", false, false, 7, 8, 32, QX_STS_SIZE_ERR},
      {"odd height", false, false, 8, 7, 32, QX_STS_SIZE_ERR},
      {"step below the row", false, false, 8, 8, 31, QX_STS_STEP_ERR},
      {"negative step", false, false, 8, 8, -32, QX_STS_STEP_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(8 * 8 * 3 / 2, 0xAB);
    EXPECT_EQ(c.expected, qx_ippRGB32ToYUV420CSC709Step(c.nullSrc ? nullptr : src.data(), c.step,
                                                        c.nullDst ? nullptr : out.data(), c.w, c.h));
    if (c.step == 4 * c.w) {
      EXPECT_EQ(c.expected, ippRGB32ToYUV420CSC709(c.nullSrc ? nullptr : src.data(),
                                                   c.nullDst ? nullptr : out.data(), c.w, c.h));
    }
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xAB), out);
  }
}

}  // namespace
