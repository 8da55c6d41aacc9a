// Display geometry shared by the views: where in a window's client area the picture goes, and
// which part of the frame the crop mode shows. Pure functions of their arguments.
//
// Rectangles are client coordinates (the client rectangle's left and top are 0; a client area
// that can't be read counts as all zero). Conversions of doubles to integers truncate toward
// zero and saturate at the 32-bit range (NaN gives 0).
#ifndef VIEW_VIEW_GEOMETRY_H
#define VIEW_VIEW_GEOMETRY_H

#include <stdint.h>

#include "platform/win32.h"

// Aspect modes of a view. Every value not listed here behaves as AspectKeep.
enum ViewAspectMode : uint32_t {
  AspectStretch = 0,  // the whole client area, without regard to aspect
  AspectKeep = 1,     // the source aspect (the frame's or the override), centred, with bars
  Aspect16x9 = 2,     // 16:9, centred, with bars
  Aspect4x3 = 3,      // 4:3, centred, with bars
  AspectCrop = 5,     // the whole client area (the GPU view shows the frame's centre part)
};

// The presentation settings that the geometry reads.
struct ViewLayout {
  uint32_t mode = AspectKeep;
  int32_t frameWidth = 100;
  int32_t frameHeight = 100;
  int32_t aspectNum = 0;  // override numerator; used when aspectDen is not 0
  int32_t aspectDen = 0;
  double scale = 0.0;  // used when above 0.01
};

// The aspect ratio the picture is fitted to (modes other than 0 and 5): 16/9 for mode 2, 4/3
// for mode 3, otherwise num / (den + 1e-6) with an override, else fw / (fh + 1e-6).
double ViewTargetAspect(const ViewLayout& layout);

// Fits box to aspect: bars on the left and right when the box is at least as wide as aspect
// (width / height >= aspect), on the top and bottom otherwise; an odd leftover pixel goes to the
// right or bottom bar.
RECT FitRectToAspect(const RECT& box, double aspect);

// The destination rectangle of the picture in a client area of the given rectangle: the whole
// client area in modes 0 and 5; otherwise the (scaled and centred, when a scale above 0.01
// fits) box fitted to ViewTargetAspect, all zero when the client height is 0.
RECT ViewDestinationRect(const RECT& client, const ViewLayout& layout);

// The part of a width x height frame that the crop mode shows in a client area of the given
// rectangle (null: the client area can't be read, and the whole frame is shown): the middle
// columns when the frame is wider than the window, otherwise the middle rows.
RECT ViewCropSourceRect(int32_t width, int32_t height, const RECT* client);

#endif  // VIEW_VIEW_GEOMETRY_H
