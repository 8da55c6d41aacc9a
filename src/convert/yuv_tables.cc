#include "convert/yuv_tables.h"

#include <stddef.h>

#include <mutex>

std::atomic<int32_t> g_bYUVTablesReady{0};
std::atomic<int32_t> g_nYUVTableBuilds{0};

int32_t g_YTableR[256];
int32_t g_YTableGB[65536];
int32_t g_CbTableR[256];
int32_t g_CbTableGB[65536];
int32_t g_CrTableR[256];
int32_t g_CrTableGB[65536];

namespace {

// Serialises the one build; callers that find the tables ready never take it.
std::mutex g_YUVTablesBuildLock;

// The two 8-bit indices of an RB10 word: R (bits 22-29) and G * 256 + B (bits 12-19 next to
// bits 2-9).
inline uint32_t IndexR(uint32_t p) { return (p >> 22) & 0xFFu; }
inline uint32_t IndexGB(uint32_t p) { return ((p >> 4) & 0xFF00u) | ((p >> 2) & 0xFFu); }

}  // namespace

void InitYUVTables() {
  // Acquire pairs with the release below: a caller that sees the flag sees the whole tables.
  if (g_bYUVTablesReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_YUVTablesBuildLock);
  if (g_bYUVTablesReady.load(std::memory_order_relaxed)) return;  // built while we waited
  for (int r = 0; r < 256; ++r) {
    g_YTableR[r] = 19595 * r + 32768;
    g_CbTableR[r] = 8421376 - 11055 * r;
    g_CrTableR[r] = 8421376 + 32768 * r;
  }
  for (int g = 0; g < 256; ++g)
    for (int b = 0; b < 256; ++b) {
      const int i = g * 256 + b;
      g_YTableGB[i] = 38469 * g + 7471 * b;
      g_CbTableGB[i] = 32768 * b - 21712 * g;
      g_CrTableGB[i] = -27439 * g - 5328 * b;
    }
  g_nYUVTableBuilds.fetch_add(1, std::memory_order_relaxed);
  // The flag is set only now, so no caller can return before the tables are complete.
  g_bYUVTablesReady.store(1, std::memory_order_release);
}

void RB10ToChroma420(const uint32_t* src, uint8_t* dst, int chromaWidth, int chromaHeight,
                     int srcPitchInPixels, const int32_t* tableR, const int32_t* tableGB) {
  for (int j = 0; j < chromaHeight; ++j) {
    const uint32_t* row0 = src + (size_t)(2 * j) * srcPitchInPixels;
    const uint32_t* row1 = row0 + srcPitchInPixels;
    uint8_t* out = dst + (size_t)j * chromaWidth;
    for (int i = 0; i < chromaWidth; ++i) {
      const uint32_t a = row0[2 * i], b = row0[2 * i + 1], c = row1[2 * i], d = row1[2 * i + 1];
      // Every per-pixel value is at least 65791, so the sum is positive and fits in 32 bits
      // (at most 4 x 16777216).
      const int32_t sum = tableR[IndexR(a)] + tableGB[IndexGB(a)] + tableR[IndexR(b)] +
                          tableGB[IndexGB(b)] + tableR[IndexR(c)] + tableGB[IndexGB(c)] +
                          tableR[IndexR(d)] + tableGB[IndexGB(d)];
      const int32_t v = sum >> 18;
      out[i] = (uint8_t)(v > 255 ? 255 : v);  // only four pure blue (Cb) or red (Cr) pixels
    }
  }
}

int RB10ToYUV420(const uint32_t* src, uint8_t* dst, int width, int height, int srcPitchInPixels) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = src + (size_t)y * srcPitchInPixels;
    uint8_t* out = dst + (size_t)y * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      out[x] = (uint8_t)((g_YTableR[IndexR(p)] + g_YTableGB[IndexGB(p)]) >> 16);
    }
  }
  const size_t lumaSize = (size_t)width * height;
  const int cw = width / 2, ch = height / 2;
  RB10ToChroma420(src, dst + lumaSize, cw, ch, srcPitchInPixels, g_CbTableR, g_CbTableGB);
  RB10ToChroma420(src, dst + lumaSize + (size_t)cw * ch, cw, ch, srcPitchInPixels, g_CrTableR,
                  g_CrTableGB);
  return 0;
}

int RB10ToYUV420(const uint32_t* src, uint8_t* dst, int width, int height) {
  return RB10ToYUV420(src, dst, width, height, width);
}
