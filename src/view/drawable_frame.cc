#include "view/drawable_frame.h"

bool IsDrawableBgraFrame(const BITMAPINFOHEADER* header, const void* pixels) {
  if (!header || !pixels) return false;
  const int32_t w = header->biWidth, h = header->biHeight;
  if (w < 1 || h < 1 || w > kMaxDrawableSide || h > kMaxDrawableSide) return false;
  // In 64 bits: 16384 x 16384 x 4 does not fit in 32.
  return uint64_t{header->biSizeImage} >= uint64_t(w) * uint64_t(h) * 4u;
}
