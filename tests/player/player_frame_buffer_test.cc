// The loop's private buffer and its test of which frames can be presented.
#include "player/player_frame_buffer.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/guarded_buffer.h"

namespace {

FrameRecord Packed(int32_t w, int32_t h, uint32_t sizeImage, uint8_t* bits) {
  FrameRecord f{};
  f.nDataKind = FRAME_DATAKIND_PICTURE;
  f.bmiHeader.biSize = 40;
  f.bmiHeader.biWidth = w;
  f.bmiHeader.biHeight = h;
  f.bmiHeader.biBitCount = 32;
  f.bmiHeader.biSizeImage = sizeImage;
  f.pBits = bits;
  return f;
}

// Frames whose sizes or pixel counts would lead the loop outside the frame or its buffer.
TEST(PlayerFrameBufferTest, PresentableFrames) {
  uint8_t pixel = 0;
  struct Case {
    const char* name;
    int32_t w, h;
    uint32_t sizeImage;
    bool hasBits, presentable;
  } kCases[] = {
      {"4 x 2", 4, 2, 32, true, true},
      {"more bytes than needed", 4, 2, 64, true, true},
      {"largest side", 16384, 1, 65536, true, true},
      {"fewer bytes than the picture", 4, 2, 31, true, false},
      {"no bytes", 4, 2, 0, true, false},
      {"no pixels", 4, 2, 32, false, false},
      {"width 0", 0, 2, 32, true, false},
      {"negative height", 4, -2, 32, true, false},
      {"width above 16384", 16385, 1, 65540, true, false},
      {"height above 16384", 1, 16385, 65540, true, false},
      // 65536 x 65536 x 4 wraps to 0 in 32 bits; so would a 32-bit byte count.
      {"size that wraps 32 bits", 65536, 65536, 0, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPresentableFrame(Packed(c.w, c.h, c.sizeImage, c.hasBits ? &pixel : nullptr)),
              c.presentable);
  }
}

std::mutex g_lock;
std::vector<size_t> g_requests;
bool g_allow = true;
bool RecordingGate(size_t n) {
  std::lock_guard<std::mutex> g(g_lock);
  g_requests.push_back(n);
  return g_allow;
}

// The buffer starts at the stream's size without storage, allocates once per size change
// (byte size + 1024) and once for the first reversed copy.
TEST(PlayerFrameBufferTest, FollowsTheFrameSize) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_requests.clear();
    g_allow = true;
  }
  PlayerFrameBuffer b(640, 480, &RecordingGate);
  EXPECT_EQ(b.Storage(), nullptr);
  EXPECT_EQ(b.ByteSize(), 640u * 480 * 4);
  EXPECT_TRUE(b.FollowSize(640, 480));
  EXPECT_EQ(b.Storage(), nullptr) << "the same size allocates nothing";
  EXPECT_TRUE(b.FollowSize(1280, 720));
  EXPECT_EQ(b.AllocatedBytes(), 3687424u);
  EXPECT_TRUE(b.FollowSize(1280, 720));
  EXPECT_TRUE(b.EnsureStorage());
  {
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_requests, std::vector<size_t>({3687424u}));
    g_allow = false;
  }
  EXPECT_FALSE(b.FollowSize(4, 2));
  EXPECT_EQ(b.Storage(), nullptr);
  EXPECT_FALSE(b.EnsureStorage());
  std::lock_guard<std::mutex> g(g_lock);
  g_allow = true;
}

// Row i of the copy is the frame's row height - 1 - i; exactly the picture is read (the
// pixels end at an inaccessible page).
TEST(PlayerFrameBufferTest, ReversesRows) {
  GuardedBuffer frame(4 * 3 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint8_t)(i / 16);  // row number
  PlayerFrameBuffer b(4, 3, nullptr);
  ASSERT_TRUE(b.EnsureStorage());
  b.CopyRowsReversed(frame.data());
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(b.Storage()[row * 16 + x], 2 - row);
}

}  // namespace
