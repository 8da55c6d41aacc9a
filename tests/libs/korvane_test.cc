// The base-services stand-in: its clock, sleeping to a time, and saving a picture as BMP.
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "fixtures/subprocess.h"
#include "korvane/korvane.h"

namespace {

int64_t MonotonicNS() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The clock counts nanoseconds of the system's monotonic clock: every reading lies between
// two readings of that clock taken around it, and readings never go backwards, on one
// thread or across threads.
TEST(KorvaneClockTest, MonotonicNanoseconds) {
  EXPECT_EQ(QX_GetTimeBaseNS(), 1000000000LL);
  int64_t last = QX_GetTimeNS();
  for (int i = 0; i < 100000; ++i) {
    const int64_t before = MonotonicNS();
    const int64_t t = QX_GetTimeNS();
    const int64_t after = MonotonicNS();
    ASSERT_LE(before, t);
    ASSERT_LE(t, after);
    ASSERT_GE(t, last);
    last = t;
  }
  int64_t fromThread = 0;
  std::thread([&] { fromThread = QX_GetTimeNS(); }).join();
  EXPECT_GE(fromThread, last);
  EXPECT_GE(QX_GetTimeNS(), fromThread);
  // Units: 20 ms of sleep are at least 2e7 of its ticks.
  const int64_t t0 = QX_GetTimeNS();
  usleep(20000);
  EXPECT_GE(QX_GetTimeNS() - t0, 20000000LL);
}

// Sleeping to a time returns once the clock has reached it; a time already past returns.
TEST(KorvaneClockTest, SleepToReachesTheTarget) {
  const int64_t target = QX_GetTimeNS() + 15000000LL;
  QX_SleepToNS(target);
  EXPECT_GE(QX_GetTimeNS(), target);
  const int64_t kPast[] = {QX_GetTimeNS() - 1000000000LL, 0, -5};
  for (int64_t past : kPast) {
    SCOPED_TRACE(past);
    QX_SleepToNS(past);
    EXPECT_GE(QX_GetTimeNS(), past);
  }
}

uint32_t Le32(const std::string& b, size_t at) {
  return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
         (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

// Decodes a BMP file with libavcodec: an independent reader of the format. Returns the
// pixels as rows of width * 4 bytes, top row first (B, G, R, A; A is 0xFF when the decoder
// gives no alpha).
std::vector<uint8_t> DecodeBmp(const std::string& file, int* w, int* h) {
  std::vector<uint8_t> pixels;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
  if (!codec) return pixels;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
      av_new_packet(pkt, (int)file.size()) == 0) {
    memcpy(pkt->data, file.data(), file.size());
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      const auto fmt = (AVPixelFormat)frame->format;
      if (fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0) {
        *w = frame->width;
        *h = frame->height;
        for (int y = 0; y < frame->height; ++y) {
          const uint8_t* row = frame->data[0] + (ptrdiff_t)y * frame->linesize[0];
          for (int x = 0; x < frame->width; ++x) {
            for (int k = 0; k < 3; ++k) pixels.push_back(row[x * 4 + k]);
            pixels.push_back(fmt == AV_PIX_FMT_BGRA ? row[x * 4 + 3] : 0xFF);
          }
        }
      } else {
        ADD_FAILURE() << "decoder gave " << av_get_pix_fmt_name(fmt);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pixels;
}

// A picture with padded rows is written as a 32-bit top-down BMP of exactly its pixels: the
// header fields are read back by hand, the pixels by libavcodec's BMP decoder.
TEST(KorvaneSaveImageTest, WritesAValidBmp) {
  constexpr int kW = 7, kH = 5, kStride = kW * 4 + 12;
  std::vector<uint8_t> picture(kStride * kH, 0xEE);  // padding bytes must not be written
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 4; ++x) picture[y * kStride + x] = (uint8_t)(y * 40 + x * 3 + 1);
  lvxtest::TempDir dir;
  const std::string path = dir / "picture.bmp";
  ASSERT_EQ(QX_SaveImage(path.c_str(), picture.data(), kW, kH, kStride), 0);

  const std::string file = lvxtest::ReadFile(path);
  const uint32_t imageBytes = kW * kH * 4;
  ASSERT_EQ(file.size(), 54u + imageBytes);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(Le32(file, 2), 54u + imageBytes);  // file size
  EXPECT_EQ(Le32(file, 10), 54u);              // pixel offset
  EXPECT_EQ(Le32(file, 14), 40u);              // BITMAPINFOHEADER
  EXPECT_EQ((int32_t)Le32(file, 18), kW);
  EXPECT_EQ((int32_t)Le32(file, 22), -kH);     // top row first
  EXPECT_EQ(Le16(file, 26), 1);                // planes
  EXPECT_EQ(Le16(file, 28), 32);               // bits per pixel
  EXPECT_EQ(Le32(file, 30), 0u);               // BI_RGB
  EXPECT_EQ(Le32(file, 34), imageBytes);
  for (int y = 0; y < kH; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(file.compare(54 + y * kW * 4, kW * 4,
                           std::string(picture.begin() + y * kStride,
                                       picture.begin() + y * kStride + kW * 4)),
              0);
  }

  int w = 0, h = 0;
  std::vector<uint8_t> decoded = DecodeBmp(file, &w, &h);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  ASSERT_EQ(decoded.size(), (size_t)imageBytes);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(decoded[(y * kW + x) * 4 + k], picture[y * kStride + x * 4 + k])
            << "pixel " << x << "," << y << " byte " << k;
      }
    }
  }
}

// Bad arguments are refused with -1 and leave no file behind.
TEST(KorvaneSaveImageTest, RejectsBadArguments) {
  lvxtest::TempDir dir;
  const std::string path = dir / "bad.bmp";
  std::vector<uint8_t> pixels(16 * 4 * 4, 0x80);
  struct Case {
    const char* name;
    const char* path;
    const uint8_t* pixels;
    int32_t w, h, stride;
  };
  const Case kCases[] = {
      {"null path", nullptr, pixels.data(), 4, 4, 16},
      {"null pixels", path.c_str(), nullptr, 4, 4, 16},
      {"zero width", path.c_str(), pixels.data(), 0, 4, 16},
      {"negative width", path.c_str(), pixels.data(), -4, 4, 16},
      {"zero height", path.c_str(), pixels.data(), 4, 0, 16},
      {"negative height", path.c_str(), pixels.data(), 4, -4, 16},
      {"stride below a row", path.c_str(), pixels.data(), 4, 4, 15},
      {"negative stride", path.c_str(), pixels.data(), 4, 4, -16},
      {"width that wraps a row length", path.c_str(), pixels.data(), 0x40000000, 1, 16},
      {"width near the limit", path.c_str(), pixels.data(), 0x7FFFFFFF, 1, 0x7FFFFFFF},
      {"picture too large", path.c_str(), pixels.data(), 1 << 15, 1 << 14, 1 << 17},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QX_SaveImage(c.path, c.pixels, c.w, c.h, c.stride), -1);
    EXPECT_FALSE(lvxtest::FileExists(path));
  }
  // A folder that does not exist cannot be written to.
  const std::string missing = dir / "no-such-folder/x.bmp";
  EXPECT_EQ(QX_SaveImage(missing.c_str(), pixels.data(), 4, 4, 16), -1);
}

}  // namespace
