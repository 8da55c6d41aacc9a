// The pixel format table and its two lookups.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "stream/pixel_format_table.h"

namespace {

// A code from its four characters in memory order, independently of the header's helper.
uint32_t Code(const char (&s)[5]) {
  uint32_t v;
  memcpy(&v, s, 4);
  return v;
}

struct Row {
  const char* chars;
  int32_t pixFmt;
  uint32_t layout;
};

// The twelve rows, in order.
const Row kRows[] = {
    {"UYVY", AV_PIX_FMT_UYVY422, 1}, {"YUY2", AV_PIX_FMT_YUYV422, 1},
    {"yuv2", AV_PIX_FMT_UYVY422, 1}, {"YV12", AV_PIX_FMT_YUV420P, 1},
    {"ABGR", AV_PIX_FMT_ABGR, 0},    {"ARGB", AV_PIX_FMT_ARGB, 0},
    {"BGRA", AV_PIX_FMT_BGRA, 0},    {"RGBA", AV_PIX_FMT_RGBA, 0},
    {"RGB ", AV_PIX_FMT_BGR24, 0},   {"NV12", AV_PIX_FMT_NV12, 0},
    {"RB10", AV_PIX_FMT_BGRA, 0},    {"YUV2", AV_PIX_FMT_UYVY422, 1},
};

TEST(PixelFormatTableTest, RowsInOrderWithTerminator) {
  ASSERT_EQ(kPixelFormatRows, 12);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(kRows[i].chars);
    uint32_t code;
    memcpy(&code, kRows[i].chars, 4);
    EXPECT_EQ(g_PixelFormatTable[i].nFourCC, code);
    EXPECT_EQ(g_PixelFormatTable[i].nPixFmt, kRows[i].pixFmt);
    EXPECT_EQ(g_PixelFormatTable[i].nLayout, kRows[i].layout);
  }
  EXPECT_EQ(g_PixelFormatTable[12].nFourCC, 0u);
}

// Each code in the table gives its row's pixel format and layout; the numbers are those of
// libavutil 56 and later.
TEST(PixelFormatTableTest, LookupsOfKnownCodes) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.chars);
    uint32_t code;
    memcpy(&code, r.chars, 4);
    EXPECT_EQ(LookupPixelFormat(code), r.pixFmt);
    EXPECT_EQ(LookupLayout(code), r.layout);
  }
  EXPECT_EQ(LookupPixelFormat(Code("BGRA")), 28);
  EXPECT_EQ(LookupPixelFormat(Code("RB10")), 28);
  EXPECT_EQ(LookupPixelFormat(Code("YUY2")), 1);
  EXPECT_EQ(LookupPixelFormat(Code("YV12")), 0);
  EXPECT_EQ(LookupPixelFormat(Code("NV12")), 23);
  EXPECT_EQ(LookupLayout(Code("YV12")), 1u);
  EXPECT_EQ(LookupLayout(Code("NV12")), 0u);
}

// Codes outside the table, the terminator's 0 and codes that differ only in letter case give
// no format (-1) and layout 1.
TEST(PixelFormatTableTest, LookupsOfUnknownCodes) {
  const char* const kUnknown[] = {"MJPG", "yuy2", "Yuv2", "yUV2", "bgra", "uyvy", "RGB\0",
                                  "I420", "NV21", "rb10"};
  for (const char* chars : kUnknown) {
    SCOPED_TRACE(chars);
    uint32_t code;
    memcpy(&code, chars, 4);
    EXPECT_EQ(LookupPixelFormat(code), -1);
    EXPECT_EQ(LookupLayout(code), 1u);
  }
  EXPECT_EQ(LookupPixelFormat(0), -1);
  EXPECT_EQ(LookupLayout(0), 1u);
  EXPECT_EQ(LookupPixelFormat(0xFFFFFFFFu), -1);
  // yuv2 and YUV2 are two rows of their own.
  EXPECT_NE(Code("yuv2"), Code("YUV2"));
  EXPECT_EQ(LookupPixelFormat(Code("yuv2")), AV_PIX_FMT_UYVY422);
  EXPECT_EQ(LookupPixelFormat(Code("YUV2")), AV_PIX_FMT_UYVY422);
}

// The code's characters up to the first zero byte, widened through the code page.
TEST(PixelFormatTableTest, FourCCToWide) {
  struct Case {
    const char bytes[4];
    std::wstring wide;
  };
  const Case kCases[] = {
      {{'B', 'G', 'R', 'A'}, L"BGRA"}, {{'R', 'G', 'B', ' '}, L"RGB "},
      {{'y', 'u', 'v', '2'}, L"yuv2"}, {{'A', 'B', 0, 0}, L"AB"},
      {{0, 'X', 'Y', 'Z'}, L""},       {{'M', (char)0xFF, 'P', 'G'}, L"M\uFFFDPG"},
  };
  for (const Case& c : kCases) {
    uint32_t code;
    memcpy(&code, c.bytes, 4);
    SCOPED_TRACE(code);
#ifdef _WIN32
    // Windows widens through the system's ANSI code page, which decides what byte 0xFF becomes
    // (U+00FF in code page 1252); the other characters are the same in every code page.
    if (c.bytes[1] == (char)0xFF) {
      const std::wstring w = FourCCToWide(code);
      ASSERT_EQ(w.size(), 4u);
      EXPECT_EQ(w.substr(0, 1) + w.substr(2), L"MPG");
      continue;
    }
#endif
    EXPECT_EQ(FourCCToWide(code), c.wide);
  }
}

}  // namespace
