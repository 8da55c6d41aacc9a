/*
 * Draws a numbered test picture into a BGRA buffer, from top to bottom: colour bars, grey ramp,
 * then a band with a moving block and a frame counter. All positions follow from the size, the
 * frame number and the rate, so the same arguments give the same picture and no state is kept
 * between calls.
 */
#include "test_pattern.h"

#include <string.h>

#include <algorithm>

const PatternColor kPatternBars[8] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
};

namespace {

// Digits 0-9, 5 x 7 cells, one byte per row, bit 4 = leftmost cell.
const uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

inline void Put(uint8_t* p, PatternColor c) {
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = 255;
}

// The far edges are computed before x0 and y0 are clamped, so that a rectangle starting outside
// keeps its true end: x0 = -10 with w = 30 fills columns 0 to 19.
void FillRect(uint8_t* dst, int stride, int width, int height, int x0, int y0, int w, int h,
              PatternColor c) {
  int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Put(dst + (size_t)y * stride + (size_t)x * 4, c);
}

}  // namespace

void RenderTestPattern(uint8_t* dst, int stride, int width, int height, int64_t n, double fps) {
  // Integer percentages; the band takes the rest, so rounding leaves no row undrawn. 720 rows
  // split into 396, 72 and 252.
  const int barsH = height * 55 / 100;
  const int rampH = height * 10 / 100;
  const int bandY = barsH + rampH;
  const int bandH = height - bandY;

  for (int y = 0; y < barsH; ++y) {
    uint8_t* row = dst + (size_t)y * stride;
    for (int x = 0; x < width; ++x) Put(row + (size_t)x * 4, kPatternBars[(int64_t)x * 8 / width]);
  }
  for (int y = barsH; y < bandY; ++y) {
    uint8_t* row = dst + (size_t)y * stride;
    for (int x = 0; x < width; ++x) {
      // Dividing by width - 1 makes the last column exactly 255; a single column would divide by
      // zero.
      uint8_t v = (uint8_t)(width > 1 ? x * 255 / (width - 1) : 0);
      Put(row + (size_t)x * 4, PatternColor{v, v, v});
    }
  }
  FillRect(dst, stride, width, height, 0, bandY, width, bandH, kPatternBand);
  if (bandH <= 0) return;

  // The counter box: six digits of 5 x 7 cells, one cell of space between digits and a margin
  // of one cell around them.
  const int cell = std::max(1, std::min(bandH * 6 / 10 / 7, width / 2 / 37));
  // At 1280x720 cell is min(21, 17) = 17 and the box 629 x 153. At 16x16 the box is wider than the
  // picture and boxX is -22; FillRect clips it.
  const int boxW = (6 * 6 + 1) * cell, boxH = 9 * cell;
  const int boxX = width - boxW - cell, boxY = bandY + (bandH - boxH) / 2;

  // The block bounces between the left edge and the counter box, across in two seconds.
  const int blockS = std::max(1, bandH * 3 / 4);
  const int travel = std::max(1, boxX - cell - blockS);
  const int64_t steps = std::max<int64_t>(1, (int64_t)(2.0 * (fps > 0 ? fps : 30.0)));
  // A triangle wave: at 30 fps steps is 60, so n = 90 gives pos 30, half way on the return. With
  // travel 428 the block then stands at x = 214.
  int64_t phase = n % (2 * steps);
  int64_t pos = phase < steps ? phase : 2 * steps - phase;
  int blockX = (int)(pos * travel / steps);
  FillRect(dst, stride, width, height, blockX, bandY + (bandH - blockS) / 2, blockS, blockS,
           kPatternBlock);

  FillRect(dst, stride, width, height, boxX, boxY, boxW, boxH, PatternColor{0, 0, 0});
  int64_t v = n % 1000000;
  // Digits are taken from the low end, so the units land in the rightmost place. The counter
  // restarts at 0 after 999999.
  for (int d = 5; d >= 0; --d) {
    const uint8_t* glyph = kDigits[v % 10];
    v /= 10;
    int gx = boxX + cell + d * 6 * cell, gy = boxY + cell;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (glyph[r] & (0x10 >> c))
          FillRect(dst, stride, width, height, gx + c * cell, gy + r * cell, cell, cell,
                   PatternColor{255, 255, 255});
  }
}
