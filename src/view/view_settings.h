// ViewSettings: the presentation settings that both views keep, in one holder: what the
// display geometry reads (aspect mode, frame size, aspect override, scale), the flip flag of
// the last frame and the tag. Each view adds only what is its own (the GDI view its no-crop
// flag, the GPU view the window size its target was made for).
//
// Not thread-safe; the view that holds it serialises the calls (see RGB32View).
#ifndef VIEW_VIEW_SETTINGS_H
#define VIEW_VIEW_SETTINGS_H

#include <stdint.h>

#include "view/view_geometry.h"

struct ViewSettings {
  // The initial values of both views; only the aspect mode differs between them.
  explicit ViewSettings(uint32_t initialMode) { layout.mode = initialMode; }

  // The aspect override num:den (den 0: none), read as signed.
  void SetAspectRatio(int32_t num, int32_t den) {
    layout.aspectNum = num;
    layout.aspectDen = den;
  }
  // Takes a frame's size; true when it differs from the stored one.
  bool FollowFrame(int32_t width, int32_t height) {
    if (width == layout.frameWidth && height == layout.frameHeight) return false;
    layout.frameWidth = width;
    layout.frameHeight = height;
    return true;
  }

  ViewLayout layout;  // mode, frame size (100 x 100 until a frame), override, scale
  int32_t flip = 0;   // flag of the last DrawFrame
  uint64_t tag = 0;   // SetTag's value; nothing reads it
};

#endif  // VIEW_VIEW_SETTINGS_H
