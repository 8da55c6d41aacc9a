// The StreamInfo initialiser and the row-order rule.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "stream/pixel_format_table.h"
#include "stream/stream_info.h"

namespace {

// The 2288 bytes that default initialisation gives, written at their byte offsets: zero, -1
// at 4, 16 and 872, 2 at 824 and 828.
std::vector<uint8_t> DefaultImage() {
  std::vector<uint8_t> bytes(2288, 0);
  const int32_t minusOne = -1;
  const uint32_t two = 2;
  for (size_t at : {4u, 16u, 872u}) memcpy(&bytes[at], &minusOne, 4);
  for (size_t at : {824u, 828u}) memcpy(&bytes[at], &two, 4);
  return bytes;
}

// Every byte of a record that held other data beforehand.
TEST(StreamInfoTest, DefaultBytes) {
  ASSERT_EQ(sizeof(StreamInfo), 2288u);
  const std::vector<uint8_t> expected = DefaultImage();
  for (uint8_t fill : {0x00, 0xA5, 0xFF}) {
    SCOPED_TRACE(fill);
    StreamInfo info;
    memset(&info, fill, sizeof info);
    InitStreamInfo(&info);
    const auto* got = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(got[i], expected[i]) << "offset " << i;
  }
}

// A record that only default initialisation touched: no format (which no table row matches),
// size 0 x 0, frame rate 0, full picture 0 x 0, no colour-space marker, bottom row first.
TEST(StreamInfoTest, DefaultReadsAsNoFormat) {
  StreamInfo info;
  InitStreamInfo(&info);
  EXPECT_EQ(info.nFourCC, 0u);
  EXPECT_EQ(LookupPixelFormat(info.nFourCC), -1);
  EXPECT_EQ(info.nWidth, 0);
  EXPECT_EQ(info.nHeight, 0);
  EXPECT_EQ(info.dFrameRate, 0.0);
  EXPECT_EQ(info.nOrigWidth, 0);
  EXPECT_EQ(info.nOrigHeight, 0);
  EXPECT_EQ(info.nColorSpace, 0u);
  EXPECT_EQ(info.nTopDownMark, 0u);
  EXPECT_FALSE(IsTopDownRows(info));
}

// Only exactly 888888 at offset 944 means top row first.
TEST(StreamInfoTest, TopDownMarkRule) {
  struct Case {
    uint32_t mark;
    bool topDown;
  };
  const Case kCases[] = {
      {888888u, true},  {0xD9038u, true}, {888887u, false},   {888889u, false},
      {0u, false},      {1u, false},      {0xFFFFFFFFu, false}, {0x888888u, false},
      {88888u, false},  {8888888u, false}, {888888u | 0x80000000u, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mark);
    StreamInfo info;
    InitStreamInfo(&info);
    memcpy(reinterpret_cast<uint8_t*>(&info) + 944, &c.mark, 4);
    EXPECT_EQ(IsTopDownRows(info), c.topDown);
  }
}

}  // namespace
