// Which frames the player presents and the views draw: packed 32-bit BGRA pictures whose
// buffer holds every row. One rule for the player's loop, the GDI view and the GPU view, so
// that no stage draws or copies a frame that another stage would refuse.
#ifndef VIEW_DRAWABLE_FRAME_H
#define VIEW_DRAWABLE_FRAME_H

#include <stdint.h>

#include "platform/win32.h"

// Largest picture side that is drawn: 16384 x 16384 x 4 bytes stays inside 32-bit sizes and
// far inside size_t, so no size computed from a drawable frame overflows.
constexpr int32_t kMaxDrawableSide = 16384;

// True when header and pixels describe a drawable frame: both given, biWidth and biHeight in
// 1..kMaxDrawableSide (a top-down header, negative biHeight, is not one), and biSizeImage at
// least biWidth x biHeight x 4 bytes. Logs nothing.
bool IsDrawableBgraFrame(const BITMAPINFOHEADER* header, const void* pixels);

#endif  // VIEW_DRAWABLE_FRAME_H
