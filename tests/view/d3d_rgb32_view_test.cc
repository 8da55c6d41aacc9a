// The Direct3D view on the real GPU renderer (Mesa's software renderer under Xvfb, Direct3D 9
// on Windows): pixels read back from the window, and the renderer calls the view makes,
// through a recorder.
#include "view/d3d_rgb32_view.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/base_services.h"
#include "libs/ostrafen_test_support.h"
#include "view/d3d_view_test_renderer.h"
#include "view/drawable_frame.h"

namespace {

using lvxtest::BlockColour;
using lvxtest::Gradient;
using lvxtest::Picture;
using lvxtest::Probe;
using lvxtest::ReadWhen;
using lvxtest::Record;
using lvxtest::Rgb;
using lvxtest::Shows;
using lvxtest::TestWindow;
using lvxtest::WindowPixels;

// A frame as the player hands it: a bitmap header and its packed BGRA pixels.
struct Frame {
  Picture picture;
  template <typename F>
  Frame(int w, int h, F colour) : picture(w, h, colour) {}
  // A fresh header for one call (the view may lower its height).
  BITMAPINFOHEADER Header() const { return lvxtest::HeaderOf(picture); }
  int32_t DrawOn(RGB32View& view, int32_t flip = 1) const {
    BITMAPINFOHEADER h = Header();
    return view.DrawFrame(&h, picture.bytes.data(), flip);
  }
};

Frame Solid(int w, int h, uint32_t colour) {
  return Frame(w, h, [colour](int, int) { return colour; });
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
testing::AssertionResult RectIs(const RECT& got, RECT want) {
  if (SameRect(got, want)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << got.left << ", " << got.top << ", " << got.right
                                     << ", " << got.bottom << ")";
}

class D3DRGB32ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvxtest::ResetRecord();
    lvxtest::AllowSoftwareRenderer();
    const std::string unavailable = lvxtest::GpuUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
  // Every renderer the views obtained was given up exactly once (the views are gone by now).
  void TearDown() override { EXPECT_EQ(Record().destroys, Record().obtained); }

  static std::unique_ptr<D3DRGB32View> AttachedView(const TestWindow& window) {
    std::unique_ptr<D3DRGB32View> view(new D3DRGB32View(lvxtest::RecordingEntryPoints()));
    EXPECT_EQ(view->AttachWindow(window.hwnd()), window.hwnd());
    return view;
  }
};

// Attaching makes renderer, target and surface at 100 x 100 with the window's outer size, and
// fills the surface with grey.
TEST_F(D3DRGB32ViewTest, AttachMakesTheResources) {
  TestWindow window(320, 200);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  EXPECT_EQ(Record().obtained, 1);
  EXPECT_EQ(Record().targetWidth, 320);
  EXPECT_EQ(Record().targetHeight, 200);
  EXPECT_EQ(Record().targetBuffers, 2);
  EXPECT_EQ(Record().surfaceWidth, 100);
  EXPECT_EQ(Record().surfaceHeight, 100);
  EXPECT_EQ(Record().surfaceFormat, 9);
  EXPECT_TRUE(RectIs(Record().surfaceRect, {0, 0, 100, 100}));
  EXPECT_EQ(Record().fills, 1);
  EXPECT_EQ(Record().fillRgb[0] + Record().fillRgb[1] + Record().fillRgb[2], 3 * 128);
  EXPECT_EQ(view->IsReady(), 1);
}

// A frame smaller than the window fills it, stretched: with the flip flag the first row of the
// buffer is at the top, without it at the bottom.
TEST_F(D3DRGB32ViewTest, StretchesTheFrameInBothOrientations) {
  TestWindow window(640, 480);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  const Frame frame(160, 120, [](int x, int y) { return BlockColour(x / 40, y / 60); });
  for (int32_t flip : {1, 0}) {
    SCOPED_TRACE(flip);
    ASSERT_EQ(frame.DrawOn(*view, flip), 1);
    EXPECT_TRUE(RectIs(Record().drawDst, {0, 0, 640, 480}));
    EXPECT_TRUE(RectIs(Record().drawSrc, {0, 0, 160, 120}));
    EXPECT_EQ(Record().drawFlipped, flip);
    EXPECT_EQ(Record().drawOpacity, 1.0f);
    std::vector<Probe> probes;
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 4; ++column)
        probes.push_back({column * 160 + 80, row * 240 + 120,
                          BlockColour(column, flip ? row : 1 - row)});
    EXPECT_TRUE(Shows(window, probes));
  }
}

// Mode 5: a 640 x 480 frame in a 1280 x 720 window is drawn from (0, 60, 640, 420) into the
// whole client area.
TEST_F(D3DRGB32ViewTest, CropModeShowsTheMiddleRows) {
  TestWindow window(1280, 720);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  view->SetAspectMode(AspectCrop);
  const Frame frame(640, 480, [](int, int y) { return BlockColour(y / 60 % 4, y / 240); });
  ASSERT_EQ(frame.DrawOn(*view), 1);
  EXPECT_TRUE(RectIs(Record().drawSrc, {0, 60, 640, 420}));
  EXPECT_TRUE(RectIs(Record().drawDst, {0, 0, 1280, 720}));
  std::vector<Probe> probes;
  for (int band = 0; band < 6; ++band)
    probes.push_back({640, band * 120 + 60, frame.picture.at(0, 90 + band * 60)});
  EXPECT_TRUE(Shows(window, probes));
}

// A 641 x 481 frame is drawn as 641 x 480, the caller's header lowered to match; the next such
// frame makes nothing new.
TEST_F(D3DRGB32ViewTest, OddHeightDropsTheLastRow) {
  TestWindow window(641, 480);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  const Frame frame(641, 481, [](int x, int y) { return y == 480 ? Rgb(255, 0, 0) : Gradient(x, y); });
  BITMAPINFOHEADER header = frame.Header();
  ASSERT_EQ(view->DrawFrame(&header, frame.picture.bytes.data(), 1), 1);
  EXPECT_EQ(header.biHeight, 480);
  EXPECT_EQ(Record().surfaceWidth, 641);
  EXPECT_EQ(Record().surfaceHeight, 480);
  EXPECT_TRUE(RectIs(Record().drawSrc, {0, 0, 641, 480}));
  auto wrongPixels = [&](const WindowPixels& shown) {
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 641; ++x) wrong += shown.at(x, y) != frame.picture.at(x, y);
    return wrong;
  };
  const WindowPixels shown =
      ReadWhen(window, [&](const WindowPixels& p) { return wrongPixels(p) == 0; });
  ASSERT_EQ(shown.width, 641);
  EXPECT_EQ(wrongPixels(shown), 0);

  const int obtained = Record().obtained, surfaces = Record().createSurfaces;
  header = frame.Header();
  ASSERT_EQ(view->DrawFrame(&header, frame.picture.bytes.data(), 0), 1);
  EXPECT_EQ(header.biHeight, 480);
  EXPECT_EQ(Record().obtained, obtained);
  EXPECT_EQ(Record().createSurfaces, surfaces);
  // Without the flip flag the buffer's last kept row is the top row, not the dropped one.
  EXPECT_TRUE(Shows(window, {{10, 0, frame.picture.at(10, 479)}}));
}

// Frames alternating in size replace the whole renderer on every frame.
TEST_F(D3DRGB32ViewTest, FrameSizeChangeReplacesTheRenderer) {
  TestWindow window(320, 240);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const uint32_t colour = Rgb((uint8_t)(40 * i), 200, (uint8_t)(250 - 30 * i));
    const Frame frame = i % 2 ? Solid(1280, 720, colour) : Solid(640, 480, colour);
    ASSERT_EQ(frame.DrawOn(*view), 1);
    EXPECT_EQ(Record().obtained, 2 + i);
    EXPECT_EQ(Record().destroys, 1 + i);
    EXPECT_EQ(Record().surfaceWidth, frame.picture.width);
    EXPECT_TRUE(Shows(window, {{160, 120, colour}}));
  }
}

// A one-pixel resize of the window replaces only the target, and the changed destination
// rectangle sets the clear countdown: four frames with the clear flag, then none.
TEST_F(D3DRGB32ViewTest, WindowResizeReplacesOnlyTheTarget) {
  TestWindow window(640, 480);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  const Frame frame = Solid(320, 240, Rgb(10, 200, 60));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(frame.DrawOn(*view), 1);
  EXPECT_EQ(Record().clears, (std::vector<int>{1, 1, 1, 1, 0}));
  const lvxtest::RendererRecord before = Record();

  ASSERT_TRUE(window.Resize(641, 480));
  Record().clears.clear();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(frame.DrawOn(*view), 1);
  EXPECT_EQ(Record().obtained, before.obtained);
  EXPECT_EQ(Record().createSurfaces, before.createSurfaces);
  EXPECT_EQ(Record().releaseSurfaces, before.releaseSurfaces);
  EXPECT_EQ(Record().releaseTargets, before.releaseTargets + 1);
  EXPECT_EQ(Record().createTargets, before.createTargets + 1);
  EXPECT_EQ(Record().targetWidth, 641);
  EXPECT_EQ(Record().clears, (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_TRUE(RectIs(Record().drawDst, {0, 0, 641, 480}));
  EXPECT_TRUE(Shows(window, {{640, 240, Rgb(10, 200, 60)}}));
}

// A new destination rectangle (here from a new aspect mode) clears four frames again, so the
// bars are black; the mode change itself asks for a repaint of the window (here the window is
// cleared to its background at once; Windows marks the window for its next paint).
TEST_F(D3DRGB32ViewTest, NewRectangleClearsFourFrames) {
  TestWindow window(640, 480);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  const Frame frame = Solid(320, 120, Rgb(250, 250, 0));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(frame.DrawOn(*view), 1);
  view->SetAspectMode(AspectKeep);
#ifdef _WIN32
  RECT update;
  EXPECT_TRUE(GetUpdateRect(window.hwnd(), &update, FALSE));
#else
  EXPECT_EQ(window.Read().at(320, 240), TestWindow::kBackground);
#endif
  Record().clears.clear();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(frame.DrawOn(*view), 1);
  EXPECT_EQ(Record().clears, (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_TRUE(RectIs(Record().drawDst, {0, 120, 640, 360}));
  EXPECT_TRUE(Shows(window, {{320, 10, Rgb(0, 0, 0)},
                             {320, 470, Rgb(0, 0, 0)},
                             {320, 240, Rgb(250, 250, 0)}}));
}

// NeedsReset answering true once: that frame is drawn on a new renderer, target and surface;
// the next frame makes nothing new.
TEST_F(D3DRGB32ViewTest, NeedsResetRedrawsOnNewResources) {
  TestWindow window(200, 150);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  ASSERT_EQ(Solid(200, 150, Rgb(0, 0, 255)).DrawOn(*view), 1);
  const lvxtest::RendererRecord before = Record();
  Record().resetAnswers = 1;
  ASSERT_EQ(Solid(200, 150, Rgb(255, 128, 0)).DrawOn(*view), 1);
  EXPECT_EQ(Record().obtained, before.obtained + 1);
  EXPECT_EQ(Record().destroys, before.destroys + 1);
  EXPECT_EQ(Record().createSurfaces, before.createSurfaces + 1);
  EXPECT_EQ(Record().surfaceWidth, 200);
  EXPECT_TRUE(Shows(window, {{100, 75, Rgb(255, 128, 0)}}));
  ASSERT_EQ(Solid(200, 150, Rgb(0, 255, 0)).DrawOn(*view), 1);
  EXPECT_EQ(Record().obtained, before.obtained + 1);
  EXPECT_TRUE(Shows(window, {{100, 75, Rgb(0, 255, 0)}}));
}

// The renderer copies a whole surface from the pixel pointer: a frame whose buffer does not
// hold the whole picture (the size computed without overflow), that has no pixels or no area,
// or a side beyond what the player and the GDI view draw, is not drawn and changes nothing.
TEST_F(D3DRGB32ViewTest, RefusesFramesThatDoNotHoldThePicture) {
  TestWindow window(100, 100);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  std::vector<uint8_t> pixels(100 * 100 * 4, 0x40);
  struct Case {
    const char* what;
    LONG width, height;
    DWORD sizeImage;
    bool noPixels;
  } const kCases[] = {
      {"one byte short", 100, 100, 100 * 100 * 4 - 1, false},
      {"size wraps in 32 bits", 65536, 16384, 0, false},
      {"size wraps, bytes for a row", 65536, 16384, 65536 * 4, false},
      {"largest width", 0x7fffffff, 2, 0xffffffffu, false},
      {"width above the drawable side", kMaxDrawableSide + 1, 2, (kMaxDrawableSide + 1) * 8, false},
      {"no width", 0, 100, 40000, false},
      {"negative width", -100, 100, 40000, false},
      {"top-down (negative height)", 100, -100, 40000, false},
      {"one row, dropped", 100, 1, 400, false},
      {"no pixels", 100, 100, 40000, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = c.width;
    header.biHeight = c.height;
    header.biBitCount = 32;
    header.biSizeImage = c.sizeImage;
    EXPECT_EQ(view->DrawFrame(&header, c.noPixels ? nullptr : pixels.data(), 1), 0);
  }
  EXPECT_EQ(view->DrawFrame(nullptr, pixels.data(), 1), 0);
  EXPECT_EQ(Record().updates, 0);
  EXPECT_EQ(Record().presents, 0);
  // The stored frame size is still the attached one: a 100 x 100 frame makes nothing new.
  ASSERT_EQ(Solid(100, 100, Rgb(1, 2, 3)).DrawOn(*view), 1);
  EXPECT_EQ(Record().obtained, 1);
  EXPECT_TRUE(Shows(window, {{50, 50, Rgb(1, 2, 3)}}));
}

// A destroyed window has no area: nothing is drawn and the renderer is not called.
TEST_F(D3DRGB32ViewTest, WindowWithoutAreaDrawsNothing) {
  TestWindow window(100, 100);
  ASSERT_TRUE(window.ok());
  auto view = AttachedView(window);
  const Frame frame = Solid(100, 100, Rgb(9, 9, 9));
  ASSERT_EQ(frame.DrawOn(*view), 1);
  window.Destroy();
  const lvxtest::RendererRecord before = Record();
  EXPECT_EQ(frame.DrawOn(*view), 0);
  EXPECT_EQ(frame.DrawOn(*view), 0);
  EXPECT_EQ(Record().updates, before.updates);
  EXPECT_EQ(Record().createTargets, before.createTargets);
  EXPECT_EQ(Record().presents, before.presents);
}

// Waits until the base services' clock has passed t (a bounded wait: t is at most a second or
// so ahead).
void WaitForClock(int64_t t) {
  while (NowNS() < t) Sleep(5);
}

// No renderer from the create entry: AttachWindow gives null, frames return 0 without a call
// into a renderer, and the resources are tried again at most once a second, also after a
// surface failed inside DrawFrame; drawing resumes once they can be made.
TEST_F(D3DRGB32ViewTest, WithoutARendererRetriesAtMostOnceASecond) {
  TestWindow window(100, 100);
  ASSERT_TRUE(window.ok());
  D3DRGB32View view(lvxtest::RecordingEntryPoints());
  Record().failCreates = 2;
  Record().failSurfaces = 1;
  const Frame frame = Solid(100, 100, Rgb(70, 0, 140));

  const int64_t beforeAttach = NowNS();
  EXPECT_EQ(view.AttachWindow(window.hwnd()), nullptr);
  const int64_t afterAttach = NowNS();
  EXPECT_EQ(Record().creates, 1);
  // Within the second: no attempt, also not for a frame of another size.
  while (NowNS() < beforeAttach + D3DRGB32View::kRetryIntervalNS * 9 / 10) {
    ASSERT_EQ(frame.DrawOn(view), 0);
    ASSERT_EQ(Solid(64, 64, 0).DrawOn(view), 0);
    ASSERT_EQ(Record().creates, 1);
    Sleep(20);
  }
  WaitForClock(afterAttach + D3DRGB32View::kRetryIntervalNS);
  EXPECT_EQ(frame.DrawOn(view), 0);  // second attempt: no renderer again
  EXPECT_EQ(Record().creates, 2);
  WaitForClock(NowNS() + D3DRGB32View::kRetryIntervalNS);
  EXPECT_EQ(frame.DrawOn(view), 0);  // third: a renderer, but its surface fails
  EXPECT_EQ(Record().creates, 3);
  EXPECT_EQ(Record().obtained, 1);
  EXPECT_EQ(Record().destroys, 1);
  EXPECT_EQ(frame.DrawOn(view), 0);
  EXPECT_EQ(Record().creates, 3);
  EXPECT_EQ(Record().updates + Record().begins + Record().presents, 0);
  WaitForClock(NowNS() + D3DRGB32View::kRetryIntervalNS);
  EXPECT_EQ(frame.DrawOn(view), 1);
  EXPECT_EQ(Record().creates, 4);
  EXPECT_TRUE(Shows(window, {{50, 50, Rgb(70, 0, 140)}}));
}

// The stored settings; SetWindowHandle makes no resources, and the view stays in mode 5
// whatever SetNoCrop says.
TEST_F(D3DRGB32ViewTest, SettingsAreStored) {
  TestWindow window(128, 96), other(64, 64, 200, 0);
  ASSERT_TRUE(window.ok() && other.ok());
  auto view = AttachedView(window);
  view->SetScale(0.5);
  EXPECT_EQ(view->GetScale(), 0.5);
  view->SetTag(0x1234567890abcdefULL);
  view->SetWindowHandle(other.hwnd());
  EXPECT_EQ(view->GetWindowHandle(), other.hwnd());
  EXPECT_EQ(Record().creates, 1);
  view->SetWindowHandle(window.hwnd());
  view->SetNoCrop(1);
  view->SetAspectMode(AspectCrop);
  view->UpdateLayout();
  ASSERT_EQ(Solid(128, 128, Rgb(3, 4, 5)).DrawOn(*view), 1);
  EXPECT_TRUE(RectIs(Record().drawSrc, {0, 16, 128, 112}));
  EXPECT_EQ(Record().creates, 2);
}

// A window the renderer can make no target for: AttachWindow gives null (so that the player
// makes the GDI view instead) and the view keeps no renderer; its frames are not drawn.
TEST_F(D3DRGB32ViewTest, RefusesAWindowItCannotDrawInto) {
  TestWindow destroyed(64, 48);
  ASSERT_TRUE(destroyed.ok());
  const HWND gone = destroyed.hwnd();
  destroyed.Destroy();
  struct Case {
    const char* what;
    HWND window;
  } cases[] = {
      {"made-up window id", reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffff0))},
      {"destroyed window", gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DRGB32View view(lvxtest::RecordingEntryPoints());
    EXPECT_EQ(view.AttachWindow(c.window), nullptr);
    EXPECT_EQ(Record().destroys, Record().obtained) << "a renderer kept without a target";
    EXPECT_EQ(Solid(100, 100, Rgb(1, 2, 3)).DrawOn(view), 0);
  }
  EXPECT_EQ(Record().updates + Record().presents, 0);
}

#ifndef _WIN32
// A window of a 32-bit visual with alpha, which no configuration of the renderer matches: no
// target, so AttachWindow gives null and nothing of the renderer's is kept.
TEST_F(D3DRGB32ViewTest, RefusesAnArgbWindow) {
  TestWindow window(TestWindow::Argb32{}, 96, 64);
  ASSERT_TRUE(window.ok()) << "the screen has no 32-bit TrueColor visual";
  D3DRGB32View view(lvxtest::RecordingEntryPoints());
  EXPECT_EQ(view.AttachWindow(window.hwnd()), nullptr);
  EXPECT_EQ(Record().destroys, Record().obtained);
  EXPECT_EQ(Solid(96, 64, Rgb(10, 20, 30)).DrawOn(view), 0);
  EXPECT_EQ(Record().presents, 0);
}
#endif

// A second GPU view on a window that one already draws into: with EGL it gets no target of its
// own (one window surface per window) and does not attach; with Direct3D 9 it has a swap chain
// of its own and draws. Once the first view is gone, a new view on the window attaches and
// draws.
TEST_F(D3DRGB32ViewTest, SameWindowTwice) {
  TestWindow window(80, 60);
  ASSERT_TRUE(window.ok());
  {
    auto first = AttachedView(window);
    ASSERT_EQ(Solid(80, 60, Rgb(200, 0, 0)).DrawOn(*first), 1);
    D3DRGB32View second(lvxtest::RecordingEntryPoints());
#ifdef _WIN32
    ASSERT_EQ(second.AttachWindow(window.hwnd()), window.hwnd());
    ASSERT_EQ(Solid(80, 60, Rgb(0, 200, 0)).DrawOn(second), 1);
    EXPECT_TRUE(Shows(window, {{40, 30, Rgb(0, 200, 0)}}));
#else
    EXPECT_EQ(second.AttachWindow(window.hwnd()), nullptr);
    EXPECT_EQ(Record().obtained - Record().destroys, 1) << "only the first view holds a renderer";
#endif
  }
  auto again = AttachedView(window);
  ASSERT_EQ(Solid(80, 60, Rgb(0, 0, 200)).DrawOn(*again), 1);
  EXPECT_TRUE(Shows(window, {{40, 30, Rgb(0, 0, 200)}}));
}

// Constructed without entry points, the view loads the renderer library by name and draws.
TEST_F(D3DRGB32ViewTest, LoadsTheRendererLibraryByName) {
  TestWindow window(80, 60);
  ASSERT_TRUE(window.ok());
  D3DRGB32View view;
  ASSERT_EQ(view.AttachWindow(window.hwnd()), window.hwnd());
  ASSERT_EQ(Solid(80, 60, Rgb(90, 180, 45)).DrawOn(view), 1);
  EXPECT_TRUE(Shows(window, {{40, 30, Rgb(90, 180, 45)}}));
}

}  // namespace
