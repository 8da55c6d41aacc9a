// DibRGB32View drawing into real X windows, read back with XGetImage: orientation with and
// without flip, stretching (modes 0 and 5), letterboxing with background bars, when the back
// buffer and the image are rebuilt, refused frames, repaint requests, and a window destroyed
// under the view.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "fakes/guarded_buffer.h"
#include "fakes/log_capture.h"
#include "view/dib_rgb32_view.h"
#include "view/view_test_frames.h"
#include "view/window_checks.h"
#include "view/test_window.h"

namespace {

constexpr Rgb kBackground = 0x404040;
const std::wstring kAllocated = L"IMAGE calloc success \n";

class DibViewWindowTest : public ::testing::Test {
 protected:
  void Draw(DibRGB32View& view, const TestFrame& f, int32_t flip = 1) {
    TestFrame copy = f;  // the header the view gets is the caller's own copy
    EXPECT_EQ(view.DrawFrame(&copy.header, copy.pixels.data(), flip), 1);
  }
  void SetUp() override { ASSERT_TRUE(display.ok()) << "no X display (DISPLAY unset or unreachable)"; }
  TestDisplay display;
};

// A scaled flat colour may differ by a few steps per channel: libyuv's bilinear filter weighs
// with 7-bit fractions.
::testing::AssertionResult Near(Rgb got, Rgb want) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
    if (d > 3 || d < -3)
      return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// Quadrant colours at the centres of the quadrants of rectangle r.
void ExpectQuadrants(const Picture& p, const RECT& r, bool upright) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int xl = r.left + w / 4, xr = r.left + 3 * w / 4, yt = r.top + h / 4, yb = r.top + 3 * h / 4;
  EXPECT_TRUE(Near(p.at(xl, yt), upright ? kQuadTL : kQuadBL));
  EXPECT_TRUE(Near(p.at(xr, yt), upright ? kQuadTR : kQuadBR));
  EXPECT_TRUE(Near(p.at(xl, yb), upright ? kQuadBL : kQuadTL));
  EXPECT_TRUE(Near(p.at(xr, yb), upright ? kQuadBR : kQuadTR));
}

// At the frame's own size the picture arrives pixel for pixel: upright with flip, upside down
// without.
TEST_F(DibViewWindowTest, FlipShowsTheFirstRowAtTheTop) {
  const TestFrame f = QuadFrame(64, 48);
  for (int32_t flip : {1, 0}) {
    SCOPED_TRACE(flip);
    TestWindow w(display, 64, 48, kBackground);
    DibRGB32View view;
    view.SetAspectMode(AspectStretch);
    ASSERT_EQ(view.AttachWindow(w.hwnd()), w.hwnd());
    Draw(view, f, flip);
    Picture p(w.ReadBack(), 64, 48);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const int row = flip ? y : 47 - y;
        const BYTE* s = &f.pixels[(row * 64 + x) * 4];
        ASSERT_EQ(p.at(x, y), static_cast<Rgb>(s[2] << 16 | s[1] << 8 | s[0])) << x << "," << y;
      }
    }
  }
}

// Modes 0 and 5 stretch the whole frame over the whole client area, whatever its aspect.
TEST_F(DibViewWindowTest, StretchModesFillTheClientArea) {
  for (uint32_t mode : {0u, 5u}) {
    SCOPED_TRACE(mode);
    TestWindow w(display, 300, 100, kBackground);
    DibRGB32View view;
    view.SetAspectMode(mode);
    view.AttachWindow(w.hwnd());
    Draw(view, QuadFrame(64, 48));
    EXPECT_EQ(view.AspectMode(), mode);
    Picture p(w.ReadBack(), 300, 100);
    ExpectQuadrants(p, RECT{0, 0, 300, 100}, true);
    EXPECT_TRUE(Near(p.at(0, 0), kQuadTL));
    EXPECT_TRUE(Near(p.at(299, 0), kQuadTR));
    EXPECT_TRUE(Near(p.at(0, 99), kQuadBL));
    EXPECT_TRUE(Near(p.at(299, 99), kQuadBR));
  }
}

// Mode 1 keeps the frame's aspect: a 4:3 frame in a 300x100 window is 133 wide at x = 83, and
// the bars on both sides show the window's background, also after a stretched frame had
// covered them.
TEST_F(DibViewWindowTest, KeepModeLetterboxesWithBackgroundBars) {
#ifdef _WIN32
  GTEST_SKIP() << "skipped on Windows: there the back buffer (CreateCompatibleBitmap) starts "
                  "black, not with the window's background, so the bars read back black";
#endif
  TestWindow w(display, 300, 100, kBackground);
  DibRGB32View view;
  view.SetAspectMode(AspectStretch);
  view.AttachWindow(w.hwnd());
  Draw(view, QuadFrame(64, 48));
  view.SetAspectMode(AspectKeep);
  Draw(view, QuadFrame(64, 48));
  const RECT& d = view.DestRect();
  ExpectRect(d, 83, 0, 216, 100);
  Picture p(w.ReadBack(), 300, 100);
  ExpectQuadrants(p, d, true);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 300; ++x) {
      if (x < 83 || x >= 216) {
        ASSERT_EQ(p.at(x, y), kBackground) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(Near(p.at(83, 0), kQuadTL));
  EXPECT_TRUE(Near(p.at(215, 99), kQuadBR));

  // An override of 1:1 narrows the picture without a repaint request: the columns it no longer
  // covers become bars again, cleared by the copy to the window itself.
  view.SetAspectRatio(1, 1);
  Draw(view, QuadFrame(64, 48));
  EXPECT_EQ(view.DestRect().left, 100);
  EXPECT_EQ(view.DestRect().right, 200);
  Picture q(w.ReadBack(), 300, 100);
  for (int x : {83, 99, 200, 215}) EXPECT_EQ(q.at(x, 50), kBackground) << x;
  EXPECT_TRUE(Near(q.at(100, 0), kQuadTL));
  EXPECT_TRUE(Near(q.at(199, 99), kQuadBR));
}

// The back buffer is rebuilt when the picture moves by one pixel, and kept (with its old size)
// when only the client area grows.
TEST_F(DibViewWindowTest, BackBufferRebuiltOnMoveNotOnGrowth) {
#ifdef _WIN32
  GTEST_SKIP() << "skipped on Windows: there the back buffer (CreateCompatibleBitmap) starts "
                  "black, not with the window's background, so the bars read back black";
#endif
  TestWindow w(display, 1000, 600, kBackground);
  DibRGB32View view;
  view.AttachWindow(w.hwnd());  // mode 1
  const TestFrame f = QuadFrame(640, 480);
  Draw(view, f);
  const HDC firstDC = view.Canvas().MemoryDC();
  ASSERT_NE(firstDC, nullptr);
  EXPECT_EQ(view.DestRect().left, 100);
  EXPECT_EQ(view.Canvas().BackBufferWidth(), 1000);

  // 1001 wide: the picture stays at (100, 0, 900, 600).
  w.Resize(1001, 600);
  Draw(view, f);
  EXPECT_EQ(view.DestRect().left, 100);
  EXPECT_EQ(view.Canvas().MemoryDC(), firstDC);
  EXPECT_EQ(view.Canvas().BackBufferWidth(), 1000);
  Picture p(w.ReadBack(), 1001, 600);
  EXPECT_EQ(p.at(99, 300), kBackground);
  EXPECT_TRUE(Near(p.at(100, 0), kQuadTL));
  EXPECT_TRUE(Near(p.at(899, 599), kQuadBR));
  EXPECT_EQ(p.at(1000, 300), kBackground);

  // 1002 wide: the picture moves to x = 101.
  w.Resize(1002, 600);
  Draw(view, f);
  EXPECT_EQ(view.DestRect().left, 101);
  EXPECT_NE(view.Canvas().MemoryDC(), firstDC);
  EXPECT_EQ(view.Canvas().BackBufferWidth(), 1002);
  Picture q(w.ReadBack(), 1002, 600);
  EXPECT_EQ(q.at(100, 300), kBackground);
  EXPECT_TRUE(Near(q.at(101, 0), kQuadTL));
  EXPECT_TRUE(Near(q.at(900, 599), kQuadBR));
  EXPECT_EQ(q.at(901, 300), kBackground);
}

// The image is allocated once per frame size: not again for a frame of the same size, once
// for a new size.
TEST_F(DibViewWindowTest, ImageReallocatedOncePerSizeChange) {
  TestWindow w(display, 200, 150, kBackground);
  DibRGB32View view;
  view.SetAspectMode(AspectStretch);
  view.AttachWindow(w.hwnd());
  LogCapture log;
  const TestFrame a = QuadFrame(64, 48), b = QuadFrame(32, 32);
  Draw(view, a);
  Draw(view, a);
  EXPECT_EQ(log.Count(kAllocated), 1);
  Draw(view, b);
  Draw(view, b);
  EXPECT_EQ(log.Count(kAllocated), 2);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(view.Canvas().Image().Width(), 32);
  ExpectQuadrants(Picture(w.ReadBack(), 200, 150), RECT{0, 0, 200, 150}, true);
}

// Headers that don't describe their pixels are refused with one warning each: nothing is
// drawn, the stored frame size stays, DrawFrame still returns 1.
TEST_F(DibViewWindowTest, RefusesFramesTheHeaderDoesNotDescribe) {
  TestWindow w(display, 64, 48, kBackground);
  DibRGB32View view;
  view.SetAspectMode(AspectStretch);
  view.AttachWindow(w.hwnd());
  const TestFrame good = QuadFrame(64, 48);
  struct Case {
    const char* name;
    LONG width, height;
    DWORD sizeImage;
  } const kCases[] = {
      {"size image short by one row", 64, 48, 64 * 47 * 4},
      {"size image zero", 64, 48, 0},
      {"width larger than the pixels", 128, 48, 64 * 48 * 4},
      {"negative width", -64, 48, 64 * 48 * 4},
      {"zero height", 64, 0, 64 * 48 * 4},
      {"top-down height", 64, -48, 64 * 48 * 4},
      {"above 16384", 16385, 1, 16385 * 4},
      {"32-bit overflow of w x h x 4", 0x10000, 0x4000, 64 * 48 * 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestFrame f = good;
    f.header.biWidth = c.width;
    f.header.biHeight = c.height;
    f.header.biSizeImage = c.sizeImage;
    EXPECT_EQ(view.DrawFrame(&f.header, f.pixels.data(), 1), 1);
    EXPECT_EQ(log.CountPrefix(L"Warn: [Lumivex] DrawFrame Skip Frame"), 1);
    EXPECT_EQ(log.Lines().size(), 1u);
    for (Rgb px : w.ReadBack()) ASSERT_EQ(px, kBackground);
  }
  LogCapture log;
  TestFrame f = good;
  EXPECT_EQ(view.DrawFrame(&f.header, nullptr, 1), 1);
  EXPECT_EQ(view.DrawFrame(nullptr, f.pixels.data(), 1), 1);
  EXPECT_EQ(log.CountPrefix(L"Warn: [Lumivex] DrawFrame Skip Frame"), 2);
  // A good frame after the bad ones draws as usual; a larger biSizeImage is fine.
  f.header.biSizeImage += 4096;
  EXPECT_EQ(view.DrawFrame(&f.header, f.pixels.data(), 1), 1);
  ExpectQuadrants(Picture(w.ReadBack(), 64, 48), RECT{0, 0, 64, 48}, true);
}

// Repaint requests: each setting that asks for one invalidates the client area (an expose);
// UpdateLayout asks when the picture moved on the screen, also with the client-coordinate
// rectangle unchanged.
TEST_F(DibViewWindowTest, RepaintRequests) {
  TestWindow w(display, 200, 100, kBackground, 10, 10);
  DibRGB32View view;
  view.AttachWindow(w.hwnd());
  w.WatchExposures();
  view.SetAspectMode(AspectStretch);
  EXPECT_TRUE(w.Exposed());
  view.SetScale(1.0);
  EXPECT_TRUE(w.Exposed());
  view.SetNoCrop(0);
  EXPECT_TRUE(w.Exposed());
  view.SetAspectRatio(4, 3);  // no repaint
  EXPECT_FALSE(w.Exposed());

  view.SetAspectMode(AspectKeep);
  EXPECT_TRUE(w.Exposed());
  view.UpdateLayout();  // from the all-zero rectangle: a change
  EXPECT_TRUE(w.Exposed());
  const RECT first = view.ScreenRect();
  view.UpdateLayout();
  EXPECT_FALSE(w.Exposed());
  w.Move(50, 70);
  view.UpdateLayout();
  EXPECT_TRUE(w.Exposed());
  EXPECT_EQ(view.ScreenRect().left, first.left + 40);
  EXPECT_EQ(view.ScreenRect().top, first.top + 60);
}

// A window destroyed by its owner while the view holds it: DrawFrame draws nothing, returns 1,
// and nothing crashes; the layer keeps serving other windows.
TEST_F(DibViewWindowTest, WindowDestroyedUnderTheView) {
  auto w = std::make_unique<TestWindow>(display, 120, 90, kBackground);
  DibRGB32View view;
  view.AttachWindow(w->hwnd());
  const TestFrame f = QuadFrame(64, 48);
  Draw(view, f);
  const HWND gone = w->hwnd();
  w.reset();
  Draw(view, f);
  Draw(view, QuadFrame(32, 24));
  view.UpdateLayout();
  view.SetScale(0.5);
  EXPECT_EQ(view.GetWindowHandle(), gone);
  EXPECT_EQ(GetDC(gone), nullptr);

  TestWindow other(display, 120, 90, kBackground);
  view.AttachWindow(other.hwnd());
  view.SetAspectMode(AspectStretch);
  Draw(view, f);
  ExpectQuadrants(Picture(other.ReadBack(), 120, 90), RECT{0, 0, 120, 90}, true);
}

// AttachWindow gives the window only where it exists on the layer's display: not for a
// made-up id or a destroyed window (the view still stores the handle), and again for a window
// that exists.
TEST_F(DibViewWindowTest, AttachesOnlyToAWindowThatExists) {
  auto destroyed = std::make_unique<TestWindow>(display, 40, 30, kBackground);
  const HWND gone = destroyed->hwnd();
  destroyed.reset();
  const HWND madeUp = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffff0));
  DibRGB32View view;
  for (HWND h : {madeUp, gone}) {
    EXPECT_EQ(view.AttachWindow(h), nullptr);
    EXPECT_EQ(view.GetWindowHandle(), h);
  }
  TestWindow w(display, 40, 30, kBackground);
  EXPECT_EQ(view.AttachWindow(w.hwnd()), w.hwnd());
}

// The view draws from the frame's own rows: a frame whose pixels end (or begin) right at an
// inaccessible page is read within its w x h x 4 bytes in both orientations (bottom-up rows
// are read upwards from the last one) and shown stretched, the right way up.
TEST_F(DibViewWindowTest, DrawsFromTheFramesOwnRows) {
  const TestFrame f = QuadFrame(64, 48);
  for (int32_t flip : {1, 0})
    for (GuardedBuffer::Placement at : {GuardedBuffer::kAtEnd, GuardedBuffer::kAtStart}) {
      SCOPED_TRACE(std::to_string(flip) + (at == GuardedBuffer::kAtEnd ? " at end" : " at start"));
      GuardedBuffer pixels(f.pixels.size(), 0, at);
      ASSERT_NE(pixels.data(), nullptr);
      memcpy(pixels.data(), f.pixels.data(), f.pixels.size());
      TestWindow w(display, 160, 120, kBackground);
      DibRGB32View view;
      view.SetAspectMode(AspectStretch);
      ASSERT_EQ(view.AttachWindow(w.hwnd()), w.hwnd());
      TestFrame copy = f;
      EXPECT_EQ(view.DrawFrame(&copy.header, pixels.data(), flip), 1);
      ExpectQuadrants(Picture(w.ReadBack(), 160, 120), RECT{0, 0, 160, 120}, flip != 0);
    }
}

}  // namespace
