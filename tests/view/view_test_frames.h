// Test frames for the views: 32-bit BGRA pictures of known colours with their header.
#ifndef TESTS_VIEW_VIEW_TEST_FRAMES_H
#define TESTS_VIEW_VIEW_TEST_FRAMES_H

#include <stdint.h>

#include <vector>

#include "platform/win32.h"

// Quadrant colours (0xRRGGBB) of QuadFrame: top left, top right, bottom left, bottom right,
// for a frame whose first row is the top.
constexpr uint32_t kQuadTL = 0xFF0000;
constexpr uint32_t kQuadTR = 0x00FF00;
constexpr uint32_t kQuadBL = 0x0000FF;
constexpr uint32_t kQuadBR = 0xFFFFFF;

struct TestFrame {
  BITMAPINFOHEADER header = {};
  std::vector<BYTE> pixels;
};

// A w x h frame in four quadrants of the colours above (first row = top), alpha 0x80 so that
// nothing depends on the fourth byte.
inline TestFrame QuadFrame(int w, int h) {
  TestFrame f;
  f.header.biSize = sizeof(BITMAPINFOHEADER);
  f.header.biWidth = w;
  f.header.biHeight = h;
  f.header.biPlanes = 1;
  f.header.biBitCount = 32;
  f.header.biSizeImage = static_cast<DWORD>(w * h * 4);
  f.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = y < h / 2 ? (x < w / 2 ? kQuadTL : kQuadTR) : (x < w / 2 ? kQuadBL : kQuadBR);
      BYTE* p = &f.pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = 0x80;
    }
  }
  return f;
}

#endif  // TESTS_VIEW_VIEW_TEST_FRAMES_H
