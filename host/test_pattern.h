// The host's generated test picture: eight colour bars (white, yellow, cyan, green, magenta,
// red, blue, black from left to right) over the top 55 % of the picture, a grey ramp from
// black on the left to white on the right below them, and a dark band at the bottom in which
// an orange block moves left and right (across in two seconds) and a six-digit frame counter
// stands in a black box at the right end. Every picture differs from the one before, and a
// picture turned upside down, mirrored or with red and blue swapped is easy to see.
#ifndef HOST_TEST_PATTERN_H
#define HOST_TEST_PATTERN_H

#include <stdint.h>

struct PatternColor {
  uint8_t r, g, b;
};

// The bars' colours, left to right.
extern const PatternColor kPatternBars[8];
// The block's and the band's colours.
constexpr PatternColor kPatternBlock = {255, 128, 0};
constexpr PatternColor kPatternBand = {24, 24, 24};

// Writes picture number n at width x height into dst: 32-bit BGRA (blue, green, red, alpha 255
// in memory order), top row first, rows of stride bytes. fps sets the block's speed.
void RenderTestPattern(uint8_t* dst, int stride, int width, int height, int64_t n, double fps);

#endif  // HOST_TEST_PATTERN_H
