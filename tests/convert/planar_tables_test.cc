// The RB10 tables and the table-driven RB10 to planar 4:2:0 conversion, against the closed-form
// equations; the once-only build of the tables when converters are constructed concurrently.
#include <stdlib.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/test_patterns.h"

#include "convert/color_converter.h"
#include "convert/yuv_tables.h"

namespace {

// An RB10 word from 8-bit components; the two low bits of each 10-bit component and bits 30-31
// carry `noise`, which the conversion must ignore.
uint32_t Rb10(int r, int g, int b, uint32_t noise = 0) {
  return ((uint32_t)r << 22) | ((uint32_t)g << 12) | ((uint32_t)b << 2) | ((noise & 3u) << 20) |
         (((noise >> 2) & 3u) << 10) | ((noise >> 4) & 3u) | (((noise >> 6) & 3u) << 30);
}

// The closed forms (fakes/test_patterns).
using testpat::JfifCbTerm;
using testpat::JfifCrTerm;
using testpat::JfifLumaSum;
int64_t LumaSum(int r, int g, int b) { return JfifLumaSum(r, g, b); }
int64_t CbTerm(int r, int g, int b) { return JfifCbTerm(r, g, b); }
int64_t CrTerm(int r, int g, int b) { return JfifCrTerm(r, g, b); }
int ChromaOf(int64_t sumOfTerms) { return testpat::JfifChromaOf(sumOfTerms); }

struct Rgb8 {
  int r, g, b;
};
Rgb8 Components(uint32_t p) { return {(int)((p >> 22) & 255), (int)((p >> 12) & 255), (int)((p >> 2) & 255)}; }

// Checks a converted block against the closed forms: every luma sample, and every chroma sample
// from its four pixels. Source rows are `pitch` words apart. Returns the number of mismatches
// (reporting the first few).
int CountMismatches(const uint32_t* src, int w, int h, int pitch, const uint8_t* out) {
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb8 c = Components(src[(size_t)y * pitch + x]);
      const int want = (int)(LumaSum(c.r, c.g, c.b) >> 16);
      if (out[(size_t)y * w + x] != want && ++bad <= 5)
        ADD_FAILURE() << "Y at " << x << "," << y << ": " << (int)out[(size_t)y * w + x]
                      << " expected " << want;
    }
  const int cw = w / 2, ch = h / 2;
  const uint8_t* cb = out + (size_t)w * h;
  const uint8_t* cr = cb + (size_t)cw * ch;
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      int64_t sb = 0, sr = 0;
      for (int d = 0; d < 4; ++d) {
        const Rgb8 c = Components(src[(size_t)(2 * j + (d >> 1)) * pitch + 2 * i + (d & 1)]);
        sb += CbTerm(c.r, c.g, c.b);
        sr += CrTerm(c.r, c.g, c.b);
      }
      const int k = j * cw + i;
      if ((cb[k] != ChromaOf(sb) || cr[k] != ChromaOf(sr)) && ++bad <= 5)
        ADD_FAILURE() << "chroma at " << i << "," << j << ": " << (int)cb[k] << "," << (int)cr[k]
                      << " expected " << ChromaOf(sb) << "," << ChromaOf(sr);
    }
  return bad;
}

class RB10ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitYUVTables(); }
};

// Uniform 2 x 2 blocks of known colours give the known samples, whatever the ignored bits hold.
TEST_F(RB10ConversionTest, UniformBlocksGiveTheKnownSamples) {
  const struct {
    const char* name;
    Rgb8 c;
    int y, cb, cr;
  } cases[] = {
      {"black", {0, 0, 0}, 0, 128, 128},       {"white", {255, 255, 255}, 255, 128, 128},
      {"grey", {128, 128, 128}, 128, 128, 128}, {"red", {255, 0, 0}, 76, 85, 255},
      {"green", {0, 255, 0}, 150, 44, 21},      {"blue", {0, 0, 255}, 29, 255, 107},
  };
  const int n = (int)(sizeof(cases) / sizeof(cases[0]));
  const int w = 2 * n, h = 2;
  std::vector<uint32_t> src((size_t)w * h);
  for (int k = 0; k < n; ++k)
    for (int d = 0; d < 4; ++d)
      src[(size_t)(d >> 1) * w + 2 * k + (d & 1)] = Rb10(cases[k].c.r, cases[k].c.g, cases[k].c.b, 37u * k + 61u * d);
  std::vector<uint8_t> out((size_t)w * h * 3 / 2 + 1, 0xEE);
  EXPECT_EQ(0, RB10ToYUV420(src.data(), out.data(), w, h));
  const uint8_t* cb = out.data() + w * h;
  const uint8_t* cr = cb + n;
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(cases[k].name);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(cases[k].y, out[(size_t)(d >> 1) * w + 2 * k + (d & 1)]);
    EXPECT_EQ(cases[k].cb, cb[k]);
    EXPECT_EQ(cases[k].cr, cr[k]);
  }
  EXPECT_EQ(0xEE, out.back());  // nothing written past the Cr plane
}

// The table computation equals the closed forms for all 2^24 colours of the top 8 bits: each
// colour is one pixel of a 4096 x 4096 picture, converted in strips, so every colour is checked
// in luma and, as one of four different pixels of its block, in both chroma sums.
TEST_F(RB10ConversionTest, AllColoursMatchTheClosedForms) {
  const int w = 4096, stripRows = 256;
  std::vector<uint32_t> src((size_t)w * stripRows);
  std::vector<uint8_t> out((size_t)w * stripRows * 3 / 2);
  for (int strip = 0; strip < 4096 / stripRows; ++strip) {
    for (int y = 0; y < stripRows; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t colour = (uint32_t)(strip * stripRows + y) * w + x;
        src[(size_t)y * w + x] = Rb10(colour >> 16, (colour >> 8) & 255, colour & 255, colour * 2654435761u >> 24);
      }
    RB10ToYUV420(src.data(), out.data(), w, stripRows);
    ASSERT_EQ(0, CountMismatches(src.data(), w, stripRows, w, out.data())) << "strip " << strip;
  }
}

// The tables themselves hold the closed forms, entry by entry.
TEST_F(RB10ConversionTest, TablesHoldTheirEntries) {
  for (int r = 0; r < 256; ++r) {
    ASSERT_EQ(19595 * r + 32768, g_YTableR[r]);
    ASSERT_EQ(8421376 - 11055 * r, g_CbTableR[r]);
    ASSERT_EQ(8421376 + 32768 * r, g_CrTableR[r]);
  }
  for (int g = 0; g < 256; ++g)
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(38469 * g + 7471 * b, g_YTableGB[g * 256 + b]);
      ASSERT_EQ(32768 * b - 21712 * g, g_CbTableGB[g * 256 + b]);
      ASSERT_EQ(-27439 * g - 5328 * b, g_CrTableGB[g * 256 + b]);
    }
}

// Rows read at their own pitch (an odd-width source read as its even part): the column past
// the even width, filled with pure blue, never shows.
TEST_F(RB10ConversionTest, SourceRowsAtTheirOwnPitch) {
  const struct {
    int w, h, pitch;
  } cases[] = {{640, 6, 641}, {2, 2, 3}, {10, 4, 16}};
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch);
    std::vector<uint32_t> src((size_t)c.pitch * c.h, Rb10(0, 0, 255));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) src[(size_t)y * c.pitch + x] = (uint32_t)rng();
    std::vector<uint8_t> out((size_t)c.w * c.h * 3 / 2, 0xEE);
    EXPECT_EQ(0, RB10ToYUV420(src.data(), out.data(), c.w, c.h, c.pitch));
    EXPECT_EQ(0, CountMismatches(src.data(), c.w, c.h, c.pitch, out.data()));
  }
}

// Converters constructed on several threads at the same moment, the first in the process: each
// constructor must return with complete tables, and the tables are built once. Runs in a fresh
// process (the death-test machinery re-executes this program for the statement alone), where no
// earlier test has built them.
TEST(YUVTablesThreadTest, ConcurrentConstructionBuildsOnceAndCompletely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (g_bYUVTablesReady.load() != 0 || g_nYUVTableBuilds.load() != 0) exit(2);
        const int kThreads = 8;
        std::atomic<int> arrived{0};
        std::atomic<int> incomplete{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([&] {
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) {
            }
            CColorConverterSourceEx* conv = new CColorConverterSourceEx;
            conv->AddRef();
            // What a converter reads right after construction: the last entries written.
            if (g_CrTableGB[65535] != -27439 * 255 - 5328 * 255 || g_CrTableR[255] != 8421376 + 32768 * 255 ||
                g_YTableGB[65535] != 38469 * 255 + 7471 * 255)
              incomplete.fetch_add(1);
            conv->Release();
          });
        for (auto& th : threads) th.join();
        exit(incomplete.load() == 0 && g_nYUVTableBuilds.load() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
