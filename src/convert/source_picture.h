// Pure helpers that read an upstream frame record for the conversion paths: where a source
// picture's planes are and how large, the region of it that a crop rectangle selects, and the
// checks a path makes before it reads a packed picture. No state, no locks, no logging.
#ifndef CONVERT_SOURCE_PICTURE_H
#define CONVERT_SOURCE_PICTURE_H

#include <stdint.h>

#include <lumivex/capture_stream.h>

// How a source format of the pixel-format table lays out its pixels.
struct FormatShape {
  int nPlanes;      // 1, 2 (luma + interleaved chroma) or 3 (luma, Cb, Cr)
  int nBytes0;      // bytes per pixel of plane 0
  bool bHalfX;      // chroma is shared by pairs of columns: even crop origin x
  bool bHalfY;      // chroma is shared by pairs of rows: even crop origin y
  bool bPacked422;  // Y/Cb/Y/Cr in one plane: rows are read in whole 4-byte pairs
};

// The shape of an AVPixelFormat value of the table; false for any other value.
bool ShapeOf(int32_t fmt, FormatShape* s);

// One plane of a source picture as stored: first stored row, stride, rows, and the memory of
// the frame that contains it ([pLo, pHi)), within which every read must stay.
struct PlaneMem {
  const uint8_t* p = nullptr;
  int64_t stride = 0;
  int64_t rows = 0;
  const uint8_t* pLo = nullptr;
  const uint8_t* pHi = nullptr;
};

// A source picture: its size and planes (luma, then Cb and Cr, or the interleaved chroma
// plane at index 1).
struct SourcePicture {
  int32_t width = 0;
  int32_t height = 0;
  PlaneMem plane[3];
};

// Finds the planes of a source frame of format fmt (an AVPixelFormat of the table) and checks
// them against what the record says it holds: layout 0 by its bitmap header (a multi-plane
// format given in one block in its standard arrangement: NV12's chroma pairs after luma,
// YV12's Cr plane after luma and its Cb plane after that), layout 1 by its plane pointers and
// strides (or, with only pPlane[0], one block in the standard arrangement). False when the
// frame cannot be read safely: no pixels, sizes not positive, a header whose bytes per pixel
// or byte count disagree with the format, strides too short, byte counts beyond 32 bits.
bool DescribeSource(const FrameRecord& f, int32_t fmt, SourcePicture* pic);

// The scaling path's region of a w x h picture of shape sh under the crop rectangle rc (right
// and bottom inclusive). Each direction is judged alone: it crops when its origin is not
// negative and lies inside the picture, its end lies after its origin and its extent is below
// the picture's; an end past the picture is clipped to it. The origin is then moved to an even
// column (4:2:2, 4:2:0) or row (4:2:0) so that it starts on a whole chroma sample; a packed
// 4:2:2 row of stride0 bytes loses a last odd column that it does not hold completely; and the
// height is made even (the scaler reads an even number of rows).
struct Region {
  int x0, y0, cw, ch;
};
Region ScalingRegion(const RECT& rc, int w, int h, const FormatShape& sh, int64_t stride0);

// The planar path's crop region along one axis of extent n: the whole axis unless the rectangle
// really crops it (an end other than 0, a start at or after 0 and before n, an end after the
// start, and fewer pixels than n). A region that reaches past n is clipped to it.
void CropAxis(int32_t start, int32_t end, int32_t n, int32_t* pos, int32_t* len);

// Start's crop test: whether rc (right and bottom inclusive) crops the picture that info
// describes, in the coordinates of the delivered frames: a rectangle given for a larger full
// picture (nOrigWidth neither 0 nor nWidth) is scaled first, by factors taken in double and
// rounded to single precision, the coordinates truncated toward zero; without nOrigHeight the
// vertical factor is the horizontal one. It crops when right > left, bottom > top and the
// extent differs from the picture's in either direction.
bool RectangleCrops(const RECT& rc, const StreamInfo& info);

// Whether a record is a packed picture (for any other shape the bytes at pBits are other
// fields).
bool IsPackedPicture(const FrameRecord& f);
// |biHeight| of a packed picture, in 64 bits.
int64_t PackedHeight(const FrameRecord& f);
// Whether a packed picture's pixel bytes (biSizeImage) hold the bytesPerPixel-byte pixels its
// header claims, so that reading biWidth x |biHeight| pixels stays inside them.
bool HoldsItsPixels(const FrameRecord& f, int bytesPerPixel);

#endif  // CONVERT_SOURCE_PICTURE_H
