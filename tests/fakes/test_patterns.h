// Test pictures of known colours in every four-character code of the pixel-format table, and
// readers that take any such frame back to RGB or Y'CbCr values for checking.
//
// Everything here is computed from the colour equations alone (ITU-R BT.601 and BT.709, 8-bit
// limited range: Y' 16..235, Cb/Cr 16..240 around 128), independently of libswscale and of the
// system's own conversions, so that conversions can be checked against it.
//
// Making a picture: describe it by a colour per pixel (ColourFn; BlockGrid gives the usual grid
// of uniform blocks), pick a code and a record layout, and MakeFrame gives a FrameRecord with
// exact-size storage (a reader that goes past the pixels is caught by AddressSanitizer).
// PublishFrame hands it to a FakeSource. Y'CbCr codes store the equations' values rounded;
// chroma is the mean of the pixels that share it (two columns for 4:2:2, 2 x 2 for 4:2:0).
//
// How each code is stored (byte order in memory, lowest address first):
//   BGRA B,G,R,A   RGBA R,G,B,A   ARGB A,R,G,B   ABGR A,B,G,R   "RGB " B,G,R (24-bit)
//   RB10 one little-endian word: red in bits 20-29, green 10-19, blue 0-9 (each 8-bit value v
//        stored as the 10-bit (v << 2) | (v >> 6)); bits 30-31 zero
//   YUY2 Y0,Cb,Y1,Cr   UYVY, yuv2, YUV2 Cb,Y0,Cr,Y1   (pairs of pixels, rows of 4 x ceil(w/2))
//   YV12 planes Y (w per row), Cb and Cr ((w+1)/2 per row, (h+1)/2 rows); in a record with
//        separate planes Cb and Cr where its nPlaneOrder puts them (MakeFrame: pPlane[1] Cb,
//        pPlane[2] Cr); in one block the standard order
//        Y, Cr, Cb
//   NV12 Y plane, then one plane of Cb,Cr pairs (2 x ((w+1)/2) per row, (h+1)/2 rows)
//
// Record layouts (Layout):
//   kPacked   nLayout 0, one block at pBits, bitmap header with biBitCount 32/24/16 (RGB and
//             4:2:2 codes) or 12 (YV12, NV12: the planes one after another in one block,
//             biSizeImage their total); rows top first unless bBottomUp.
//   kPlanes   nLayout 1 with every plane in pPlane/nStride (the single plane of packed codes).
//   kOneBlock nLayout 1 with only pPlane[0] and nStride[0]: the chroma planes of YV12 and NV12
//             follow the luma plane in the block in their standard arrangement (a shape the
//             converter refuses: a planar record must name every plane).
//   kNatural  what a source usually delivers: kPacked for the RGB codes and NV12, kPlanes for
//             the 4:2:2 codes and YV12.
//
// Reading back: ReadRgb and ReadYuv take a record in any of these layouts, or one made by the
// colour converter (whose NV12 records are layout 0 with the chroma plane after luma at
// pBits + nStride[0] x height, described by nStride[0] and nStride[1]), and give the stored
// value of pixel (x, y), row y counted in memory order. RB10 reads as BGRA bytes (the table
// gives RB10 the BGRA pixel format), except through ReadRB10.
#ifndef TESTS_FAKES_TEST_PATTERNS_H
#define TESTS_FAKES_TEST_PATTERNS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <lumivex/lumivex.h>

class FakeSource;

namespace testpat {

struct Rgba {
  uint8_t r, g, b, a;
};
struct Yuv {
  uint8_t y, u, v;  // u = Cb, v = Cr
};

enum class Matrix { kBT601, kBT709 };

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kGrey{128, 128, 128, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kYellow{255, 255, 0, 255};
constexpr Rgba kOrange{200, 100, 40, 255};

// ---- the equations ------------------------------------------------------------------------
// Y' Cb Cr of an 8-bit R'G'B' colour, not rounded.
void RgbToYuvExact(Rgba c, Matrix m, double* y, double* cb, double* cr);
// The same for components given as reals on the 0..255 scale (a block's mean colour, say).
void RgbToYuvExact(double r, double g, double b, Matrix m, double* y, double* cb, double* cr);
// The RB10 conversion's closed forms (JFIF, full-range BT.601 with four-digit coefficients, in
// 16.16 fixed point), in 64-bit arithmetic: a pixel's luma sum (Y = sum >> 16) and its chroma
// terms; a 2 x 2 block's chroma from the sum of its four pixels' terms.
int64_t JfifLumaSum(int r, int g, int b);  // 19595 r + 38469 g + 7471 b + 32768
int64_t JfifCbTerm(int r, int g, int b);   // -11055 r - 21712 g + 32768 b
int64_t JfifCrTerm(int r, int g, int b);   // 32768 r - 27439 g - 5328 b
int JfifChromaOf(int64_t sumOfFourTerms);  // min(255, (sum + 4 x 8421376) >> 18)
// The same rounded to the nearest integer and limited to 0..255.
Yuv RgbToYuv(Rgba c, Matrix m);
// R'G'B' of a Y'CbCr value, rounded and limited to 0..255; alpha 255.
Rgba YuvToRgb(Yuv c, Matrix m);

// ---- codes --------------------------------------------------------------------------------
// The twelve codes of the pixel-format table, in its order.
const std::vector<uint32_t>& AllFourCCs();
// True for the Y'CbCr codes (YUY2, UYVY, yuv2, YUV2, YV12, NV12).
bool IsYuvFourCC(uint32_t fourcc);
// "BGRA", "RGB_" (space shown as _) ...: for test names.
std::string FourCCName(uint32_t fourcc);

// ---- pictures -----------------------------------------------------------------------------
using ColourFn = std::function<Rgba(int x, int y)>;

// cols x rows uniform blocks over a w x h picture, colours in row-major order. Block i covers
// [Left(i), Right(i)) x [Top(i), Bottom(i)); the edges are even when w and h are multiples of
// 2 x cols and 2 x rows, so no chroma sample of a subsampled code straddles two blocks.
struct BlockGrid {
  int cols = 4;
  int rows = 2;
  std::vector<Rgba> colours;
  Rgba At(int x, int y, int w, int h) const;
  int Left(int i, int w) const { return (i % cols) * w / cols; }
  int Right(int i, int w) const { return (i % cols + 1) * w / cols; }
  int Top(int i, int h) const { return (i / cols) * h / rows; }
  int Bottom(int i, int h) const { return (i / cols + 1) * h / rows; }
  int Count() const { return cols * rows; }
  ColourFn Fn(int w, int h) const;
};
// 4 x 2 blocks: black, white, grey, red / green, blue, yellow, orange.
BlockGrid StandardBlocks();

enum class Layout { kNatural, kPacked, kPlanes, kOneBlock };

// A picture in one code and layout. The record points into storage; moving a TestFrame keeps
// the record valid (a moved vector keeps its buffer), copying is not allowed.
struct TestFrame {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  FrameRecord record{};
  std::vector<uint8_t> storage;

  TestFrame() = default;
  TestFrame(TestFrame&&) = default;
  TestFrame& operator=(TestFrame&&) = default;
  TestFrame(const TestFrame&) = delete;
  TestFrame& operator=(const TestFrame&) = delete;
};

// colour(x, y) for y = 0 the top row. Y'CbCr codes use matrix m. bBottomUp (kPacked only) stores
// the rows bottom first, as a Windows bitmap does. nSequence of the record is 1.
TestFrame MakeFrame(uint32_t fourcc, int width, int height, const ColourFn& colour,
                    Matrix m = Matrix::kBT601, Layout layout = Layout::kNatural,
                    bool bBottomUp = false);
// Publishes a copy of the frame (its own storage, pointers rebased) with stamp seq.
void PublishFrame(FakeSource& source, const TestFrame& frame, int64_t seq);
// The same with the stamp one past the source's last (FakeSource::PublishRecordAfterLast).
void PublishFrameAfterLast(FakeSource& source, const TestFrame& frame);

// The RB10 word of 10-bit components (red, green, blue; bits 30-31 from extra).
uint32_t RB10Word(uint32_t r10, uint32_t g10, uint32_t b10, uint32_t extra = 0);

// ---- reading back -------------------------------------------------------------------------
// The record's picture size: biWidth x |biHeight| for layout 0, nPlaneWidth x nPlaneHeight else.
int FrameWidth(const FrameRecord& f);
int FrameHeight(const FrameRecord& f);
// Stored RGB value of pixel (x, y) of an RGB code (alpha 255 for "RGB ").
Rgba ReadRgb(const FrameRecord& f, uint32_t fourcc, int x, int y);
// Stored Y'CbCr value of pixel (x, y) of a Y'CbCr code (the chroma that the pixel shares).
Yuv ReadYuv(const FrameRecord& f, uint32_t fourcc, int x, int y);
// The word of pixel (x, y) of an RB10 record.
uint32_t ReadRB10(const FrameRecord& f, int x, int y);

// Largest difference over R, G, B (and A when withAlpha) or over Y, Cb, Cr.
int MaxDiff(Rgba a, Rgba b, bool withAlpha = false);
int MaxDiff(Yuv a, Yuv b);
std::string ToString(Rgba c);
std::string ToString(Yuv c);

}  // namespace testpat

#endif  // TESTS_FAKES_TEST_PATTERNS_H
