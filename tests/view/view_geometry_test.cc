// The display geometry as free functions: the worked destination rectangles, the edge cases
// of the scale, the aspect override and the modes, and the crop mode's source rectangles.
#include "view/view_geometry.h"
#include "view/window_checks.h"

#include <gtest/gtest.h>

namespace {

struct DestCase {
  const char* name;
  int32_t fw, fh;
  LONG cw, ch;
  uint32_t mode;
  double scale;
  int32_t num, den;
  RECT want;
};

const DestCase kDestCases[] = {
    {"wide frame letterboxed", 1280, 720, 640, 480, 1, 0, 0, 0, {0, 60, 640, 420}},
    {"narrow frame pillarboxed", 640, 480, 1280, 720, 1, 0, 0, 0, {160, 0, 1120, 720}},
    {"odd leftover to the right", 640, 480, 1001, 600, 1, 0, 0, 0, {100, 0, 900, 600}},
    {"16:9", 640, 480, 800, 600, 2, 0, 0, 0, {0, 75, 800, 525}},
    {"4:3 in 16:9", 1280, 720, 1280, 720, 3, 0, 0, 0, {160, 0, 1120, 720}},
    {"scale 1 fits", 640, 480, 1000, 600, 1, 1.0, 0, 0, {180, 60, 820, 540}},
    {"scale 0.5 fits", 640, 480, 1000, 600, 1, 0.5, 0, 0, {340, 180, 660, 420}},
    {"scale does not fit", 640, 480, 600, 600, 1, 1.0, 0, 0, {0, 75, 600, 525}},
    {"override 1:1", 640, 480, 800, 600, 1, 0, 1, 1, {100, 0, 700, 600}},
    {"override 4:3", 1280, 720, 1280, 720, 1, 0, 4, 3, {160, 0, 1120, 720}},
    {"override 4:0 is no override", 1280, 720, 1280, 720, 1, 0, 4, 0, {0, 0, 1280, 720}},
    {"mode 0 stretches", 640, 480, 800, 600, 0, 0.5, 1, 1, {0, 0, 800, 600}},
    {"mode 5 stretches", 1280, 720, 800, 600, 5, 0, 0, 0, {0, 0, 800, 600}},
    {"mode 4 as 1", 1280, 720, 640, 480, 4, 0, 0, 0, {0, 60, 640, 420}},
    {"mode 9 as 1", 640, 480, 1280, 720, 9, 0, 0, 0, {160, 0, 1120, 720}},
    {"box exactly at aspect", 640, 480, 800, 600, 1, 0, 0, 0, {0, 0, 800, 600}},
    {"client height 0", 640, 480, 800, 0, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"client height 0, mode 0", 640, 480, 800, 0, 0, 0, 0, 0, {0, 0, 800, 0}},
    {"unreadable client", 640, 480, 0, 0, 1, 0, 0, 0, {0, 0, 0, 0}},
    // 0.01 is not above the threshold: the box stays the client area.
    {"scale 0.01 unused", 1000, 1000, 800, 600, 1, 0.01, 0, 0, {100, 0, 700, 600}},
    // 0.011: an 11 x 11 box centred at (394, 294).
    {"scale 0.011 used", 1000, 1000, 800, 600, 1, 0.011, 0, 0, {394, 294, 405, 305}},
    // Bars of d/2 and (d+1)/2: 1280x720 in 640x481 leaves d = 121, bars of 60 and 61.
    {"odd bars top and bottom", 1280, 720, 640, 481, 1, 0, 0, 0, {0, 60, 640, 420}},
    // Extreme values stay in range instead of overflowing.
    {"huge scale ignored", 640, 480, 800, 600, 1, 1e300, 0, 0, {0, 0, 800, 600}},
};

class ViewGeometryTest : public ::testing::TestWithParam<DestCase> {};

TEST_P(ViewGeometryTest, DestinationRect) {
  const DestCase& c = GetParam();
  ViewLayout layout;
  layout.mode = c.mode;
  layout.frameWidth = c.fw;
  layout.frameHeight = c.fh;
  layout.scale = c.scale;
  layout.aspectNum = c.num;
  layout.aspectDen = c.den;
  const RECT r = ViewDestinationRect(RECT{0, 0, c.cw, c.ch}, layout);
  ExpectRect(r, c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewGeometryTest, ::testing::ValuesIn(kDestCases),
                         [](const ::testing::TestParamInfo<DestCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(ViewGeometry, TargetAspectPerMode) {
  ViewLayout layout;
  layout.frameWidth = 1280;
  layout.frameHeight = 720;
  layout.mode = Aspect16x9;
  EXPECT_DOUBLE_EQ(ViewTargetAspect(layout), 16.0 / 9.0);
  layout.mode = Aspect4x3;
  EXPECT_DOUBLE_EQ(ViewTargetAspect(layout), 4.0 / 3.0);
  layout.mode = AspectKeep;
  EXPECT_DOUBLE_EQ(ViewTargetAspect(layout), 1280.0 / (720.0 + 1e-6));
  layout.aspectNum = 4;
  layout.aspectDen = 3;
  EXPECT_DOUBLE_EQ(ViewTargetAspect(layout), 4.0 / (3.0 + 1e-6));
}

TEST(ViewGeometry, CropSourceRect) {
  struct Case {
    int32_t w, h;
    LONG cw, ch;
    RECT want;
  } const kCases[] = {
      {640, 480, 1280, 720, {0, 60, 640, 420}},      // rows in the middle
      {1280, 720, 640, 480, {160, 0, 1120, 720}},    // columns in the middle
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},     // same aspect: all of it
      {640, 480, 640, 0, {0, 240, 640, 240}},        // client height 0: no rows
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch);
    const RECT client{0, 0, c.cw, c.ch};
    const RECT r = ViewCropSourceRect(c.w, c.h, &client);
    ExpectRect(r, c.want);
  }
  // A client area that can't be read: the whole frame.
  const RECT r = ViewCropSourceRect(640, 480, nullptr);
  ExpectRect(r, 0, 0, 640, 480);
}

}  // namespace
