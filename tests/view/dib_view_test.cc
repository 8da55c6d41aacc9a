// DibRGB32View's settings without a window: defaults, the no-crop rule, attaching.
#include <gtest/gtest.h>

#include "view/dib_rgb32_view.h"
#include "view/view_test_frames.h"

namespace {

TEST(DibView, Defaults) {
  DibRGB32View view;
  EXPECT_EQ(view.AspectMode(), static_cast<uint32_t>(AspectKeep));
  EXPECT_EQ(view.GetScale(), 0.0);
  EXPECT_EQ(view.GetWindowHandle(), nullptr);
  EXPECT_EQ(view.IsReady(), 1);
  EXPECT_NE(view.Canvas().Image().Bits(), reinterpret_cast<BYTE*>(1));
  EXPECT_EQ(view.Canvas().MemoryDC(), nullptr);
}

// The flag turns AspectCrop into AspectKeep both when that mode is requested under it and when the
// flag is set while the mode is active; Aspect16x9 passes unchanged.
TEST(DibView, NoCropRefusesModeFive) {
  DibRGB32View view;
  view.SetNoCrop(1);
  view.SetAspectMode(AspectCrop);
  EXPECT_EQ(view.AspectMode(), static_cast<uint32_t>(AspectKeep));
  view.SetAspectMode(Aspect16x9);
  EXPECT_EQ(view.AspectMode(), static_cast<uint32_t>(Aspect16x9));
  view.SetNoCrop(0);
  view.SetAspectMode(AspectCrop);
  EXPECT_EQ(view.AspectMode(), static_cast<uint32_t>(AspectCrop));
  view.SetNoCrop(1);  // while in mode 5: back to 1
  EXPECT_EQ(view.AspectMode(), static_cast<uint32_t>(AspectKeep));
}

TEST(DibView, AttachAndHandles) {
  DibRGB32View view;
  EXPECT_EQ(view.AttachWindow(nullptr), nullptr);
  // A made-up handle is enough, because the test only checks that the stored value comes back; no
  // window has to exist.
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  view.SetWindowHandle(h);
  EXPECT_EQ(view.GetWindowHandle(), h);
  view.SetScale(0.75);
  EXPECT_EQ(view.GetScale(), 0.75);
}

// Without a window nothing is drawn and no drawing resources are made.
TEST(DibView, NullWindowDrawsNothing) {
  DibRGB32View view;
  TestFrame f = QuadFrame(32, 16);
  // The result is 1 although nothing is drawn, so the checks below look at the canvas and the
  // rectangle instead.
  EXPECT_EQ(view.DrawFrame(&f.header, f.pixels.data(), 1), 1);
  EXPECT_EQ(view.Canvas().MemoryDC(), nullptr);
  EXPECT_EQ(view.Canvas().Image().Bits(), nullptr);
  const RECT& d = view.DestRect();
  // The OR is 0 only if all four edges are 0; a negative edge would show up too.
  EXPECT_EQ(d.left | d.top | d.right | d.bottom, 0);
}

}  // namespace
