// Tests of the test-picture helpers the decoder tests (and the camera adapter's) stand on: the
// encoder takes every pixel layout it accepts to the same picture, and a picture without its
// Huffman tables decodes as the one with them.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_test_support.h"

using namespace decoder_test;

namespace {

// The pattern repacked into another byte order, top-down or bottom-up in memory.
struct Layout {
  AVPixelFormat format;
  int bytesPerPixel;
  int iRed, iGreen, iBlue;  // -1: no such byte
  int iAlpha;
  bool bBottomUp;
};

const Layout kLayouts[] = {
    {AV_PIX_FMT_RGBA, 4, 0, 1, 2, 3, false},
    {AV_PIX_FMT_BGR24, 3, 2, 1, 0, -1, false},
    {AV_PIX_FMT_RGB24, 3, 0, 1, 2, -1, false},
    {AV_PIX_FMT_BGRA, 4, 2, 1, 0, 3, true},
    {AV_PIX_FMT_RGB24, 3, 0, 1, 2, -1, true},
};

TEST(MjpegTestEncoder, EveryPixelLayoutGivesTheSamePicture) {
  const int w = 97, h = 61;  // odd sizes: the last chroma samples cover one column or row
  for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
    TestPicture pic = MakePicture(w, h, chroma);
    ASSERT_FALSE(pic.jpeg.empty());
    for (const Layout& l : kLayouts) {
      SCOPED_TRACE(std::string(l.bBottomUp ? "bottom-up " : "top-down ") +
                   std::to_string((int)l.format));
      const int rowBytes = w * l.bytesPerPixel;
      std::vector<uint8_t> px((size_t)rowBytes * h, 0);
      for (int y = 0; y < h; ++y) {
        const int memRow = l.bBottomUp ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
          const uint8_t* s = &pic.pattern[((size_t)y * w + x) * 4];
          uint8_t* d = &px[(size_t)memRow * rowBytes + (size_t)x * l.bytesPerPixel];
          d[l.iBlue] = s[0];
          d[l.iGreen] = s[1];
          d[l.iRed] = s[2];
          if (l.iAlpha >= 0) d[l.iAlpha] = s[3];
        }
      }
      const uint8_t* top = l.bBottomUp ? &px[(size_t)(h - 1) * rowBytes] : px.data();
      std::vector<uint8_t> jpeg = EncodeTestJpeg(top, w, h, l.bBottomUp ? -rowBytes : rowBytes,
                                                 l.format, chroma, 2);
      EXPECT_EQ(jpeg, pic.jpeg);
    }
  }
}

// Huffman tables are marked FF C4 before the scan; the stripped picture has none and decodes
// (with the standard tables both decoders fall back on) to exactly the same pixels.
TEST(MjpegTestEncoder, StrippedPictureDecodesAsTheOriginal) {
  for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
    TestPicture pic = MakePicture(320, 240, chroma);
    std::vector<uint8_t> stripped = StripHuffmanTables(pic.jpeg);
    ASSERT_FALSE(stripped.empty());
    auto countTables = [](const std::vector<uint8_t>& j) {
      int n = 0;
      for (size_t i = 0; i + 1 < j.size() && !(j[i] == 0xFF && j[i + 1] == 0xDA); ++i)
        n += j[i] == 0xFF && j[i + 1] == 0xC4;
      return n;
    };
    EXPECT_GT(countTables(pic.jpeg), 0);
    EXPECT_EQ(countTables(stripped), 0);
    std::vector<uint8_t> a = TurboDecodeBgra(pic.jpeg, 320, 240);
    std::vector<uint8_t> b = TurboDecodeBgra(stripped, 320, 240);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_GE(PsnrBgr(a.data(), pic.pattern.data(), 320, 240), 35.0);
  }
  // Bytes that are not a JPEG picture give nothing.
  EXPECT_TRUE(StripHuffmanTables({0x00, 0x01, 0x02}).empty());
  EXPECT_TRUE(StripHuffmanTables({0xFF, 0xD8, 0xFF, 0xDB, 0x40, 0x00}).empty());
}

}  // namespace
