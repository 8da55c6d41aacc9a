// Pure helpers that read an upstream frame record for the conversion paths: the region of a
// picture that a crop rectangle selects, Start's crop test, and the checks a path makes before
// it reads a packed picture. (Where a picture's planes are is DescribeFrame's, in
// stream/frame_record.h.) No state, no locks, no logging.
#ifndef CONVERT_SOURCE_PICTURE_H
#define CONVERT_SOURCE_PICTURE_H

#include <stdint.h>

#include <lumivex/capture_stream.h>

#include "stream/frame_record.h"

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

#endif  // CONVERT_SOURCE_PICTURE_H
