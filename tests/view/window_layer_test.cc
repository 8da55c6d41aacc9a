// The platform layer's window, GDI and DrawDib calls against a real X server: geometry
// queries, repaint requests, DCs and bitmaps with their handle rules, BitBlt through MIT-SHM or
// XPutImage, DrawDib scaling, and failures on windows that don't exist.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <libyuv/scale_argb.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "platform/win32.h"
#include "view/view_test_frames.h"
#include "view/window_checks.h"
#include "view/test_window.h"

namespace {

class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << "no X display (DISPLAY unset or unreachable)"; }
  TestDisplay display;
};

// Errors on the test's own connection, counted by the process's error handler.
int g_processErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++g_processErrors;
  return 0;
}

// A w x h bitmap in a memory DC compatible with window dc, filled by DrawDib from a
// one-colour picture (so that it counts as drawn).
struct FilledBitmap {
  FilledBitmap(HDC dc, int w, int h, uint32_t rgb) {
    mem = CreateCompatibleDC(dc);
    bmp = CreateCompatibleBitmap(dc, w, h);
    old = SelectObject(mem, bmp);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    BITMAPINFOHEADER bi = {40, w, h, 1, 32, BI_RGB, static_cast<DWORD>(w * h * 4), 0, 0, 0, 0};
    HDRAWDIB dd = DrawDibOpen();
    ok = mem && bmp && old && DrawDibDraw(dd, mem, 0, 0, w, h, &bi, px.data(), 0, 0, w, h, 0);
    DrawDibClose(dd);
  }
  ~FilledBitmap() {
    DeleteDC(mem);
    DeleteObject(bmp);
  }
  HDC mem;
  HBITMAP bmp;
  HGDIOBJ old;
  bool ok;
};

// LVX_TEST_EXPECT_SHM (set by the test script for its run on a server without the extension)
// says which path the run must take.
TEST_F(WindowLayerTest, UsesMitShmExactlyWhenTheServerHasIt) {
  const int mode = LvxWindowShmMode();
  RecordProperty("shm_mode", mode);
  EXPECT_EQ(mode, display.HasShm() ? 1 : 0);
  if (const char* want = getenv("LVX_TEST_EXPECT_SHM")) {
    EXPECT_EQ(mode, atoi(want));
  }
}

TEST_F(WindowLayerTest, GeometryQueries) {
  TestWindow w(display, 320, 200, 0x101010, 40, 30);
  RECT r;
  ASSERT_TRUE(GetClientRect(w.hwnd(), &r));
  ExpectRect(r, 0, 0, 320, 200);
  ASSERT_TRUE(GetWindowRect(w.hwnd(), &r));
  ExpectRect(r, 40, 30, 360, 230);
  POINT p{5, 7};
  ASSERT_TRUE(ClientToScreen(w.hwnd(), &p));
  EXPECT_EQ(p.x, 45);
  EXPECT_EQ(p.y, 37);
  w.Resize(400, 100);
  w.Move(10, 20);
  ASSERT_TRUE(GetClientRect(w.hwnd(), &r));
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 100);
  ASSERT_TRUE(GetWindowRect(w.hwnd(), &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);

  // The outer rectangle takes the border in; the client area and its origin lie inside it.
  TestWindow b(display, 100, 50, 0x101010, 200, 100, 3);
  ASSERT_TRUE(GetWindowRect(b.hwnd(), &r));
  ExpectRect(r, 200, 100, 306, 156);
  ASSERT_TRUE(GetClientRect(b.hwnd(), &r));
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.bottom, 50);
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(b.hwnd(), &origin));
  EXPECT_EQ(origin.x, 203);
  EXPECT_EQ(origin.y, 103);
}

// A window that doesn't exist: every call fails like Win32 on a bad window, and no error
// reaches the process's X error handler.
TEST_F(WindowLayerTest, BadWindowFailsWithoutReachingTheProcessErrorHandler) {
  g_processErrors = 0;
  XErrorHandler previous = XSetErrorHandler(&CountError);
  HWND gone;
  {
    TestWindow w(display, 50, 50, 0);
    gone = w.hwnd();
  }
  HWND never = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFFF));
  for (HWND h : {gone, never}) ExpectWindowCallsFail(h);
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  EXPECT_EQ(g_processErrors, 0);
  // The layer still works afterwards.
  TestWindow w(display, 20, 20, 0);
  RECT r;
  EXPECT_TRUE(GetClientRect(w.hwnd(), &r));
}

TEST_F(WindowLayerTest, InvalidateRectErasesToBackgroundAndExposes) {
  TestWindow w(display, 60, 40, 0x336699);
  HDC dc = GetDC(w.hwnd());
  ASSERT_NE(dc, nullptr);
  {
    FilledBitmap fill(dc, 60, 40, 0xFF00FF);
    ASSERT_TRUE(fill.ok);
    ASSERT_TRUE(BitBlt(dc, 0, 0, 60, 40, fill.mem, 0, 0, SRCCOPY));
  }
  EXPECT_EQ(Picture(w.ReadBack(), 60, 40).at(30, 20), 0xFF00FFu);
  w.WatchExposures();
  ASSERT_TRUE(InvalidateRect(w.hwnd(), nullptr, TRUE));
  EXPECT_TRUE(w.Exposed());
  for (Rgb p : w.ReadBack()) ASSERT_EQ(p, 0x336699u);
  // Without erasure: an expose, the pixels stay.
  {
    FilledBitmap fill(dc, 60, 40, 0x00FF00);
    ASSERT_TRUE(BitBlt(dc, 0, 0, 60, 40, fill.mem, 0, 0, SRCCOPY));
  }
  EXPECT_FALSE(w.Exposed());  // a put exposes nothing
  ASSERT_TRUE(InvalidateRect(w.hwnd(), nullptr, FALSE));
  EXPECT_TRUE(w.Exposed());
  EXPECT_EQ(Picture(w.ReadBack(), 60, 40).at(30, 20), 0x00FF00u);
  EXPECT_EQ(ReleaseDC(w.hwnd(), dc), 1);
}

// Handles are checked: released or foreign handles are refused, never followed.
TEST_F(WindowLayerTest, HandleRules) {
  TestWindow w(display, 30, 30, 0);
  HDC dc = GetDC(w.hwnd());
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  ASSERT_NE(mem, nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 10, 10);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 10), nullptr);
  HGDIOBJ stock = SelectObject(mem, bmp);
  ASSERT_NE(stock, nullptr);
  EXPECT_FALSE(DeleteObject(bmp));   // still selected
  HDC mem2 = CreateCompatibleDC(mem);
  EXPECT_EQ(SelectObject(mem2, bmp), nullptr);  // selected into another DC
  EXPECT_EQ(SelectObject(mem, stock), bmp);
  EXPECT_TRUE(DeleteObject(stock));  // the stock bitmap stays
  EXPECT_EQ(SelectObject(mem2, bmp), stock);
  EXPECT_TRUE(DeleteDC(mem2));       // deselects
  EXPECT_FALSE(DeleteDC(mem2));
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp));
  EXPECT_EQ(SelectObject(mem, bmp), nullptr);
  EXPECT_FALSE(DeleteDC(dc));        // a window DC is released, not deleted
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
  EXPECT_EQ(ReleaseDC(w.hwnd(), mem), 0);
  EXPECT_EQ(ReleaseDC(w.hwnd(), dc), 1);
  EXPECT_EQ(ReleaseDC(w.hwnd(), dc), 0);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, mem, 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteDC(mem));
  HDRAWDIB dd = DrawDibOpen();
  ASSERT_NE(dd, nullptr);
  EXPECT_TRUE(DrawDibClose(dd));
  EXPECT_FALSE(DrawDibClose(dd));
}

// BitBlt to a window: the drawn part of the bitmap arrives exactly; parts of the bitmap never
// drawn into leave the window's background; the source rectangle is clipped to the bitmap.
TEST_F(WindowLayerTest, BitBltToWindow) {
  TestWindow w(display, 80, 60, 0x202020);
  HDC dc = GetDC(w.hwnd());
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 80, 60);
  SelectObject(mem, bmp);
  const TestFrame f = QuadFrame(40, 30);
  HDRAWDIB dd = DrawDibOpen();
  BITMAPINFOHEADER bi = f.header;
  bi.biHeight = -30;  // top-down
  ASSERT_TRUE(DrawDibDraw(dd, mem, 20, 10, 40, 30, &bi, const_cast<BYTE*>(f.pixels.data()), 0, 0,
                          40, 30, 0));
  ASSERT_TRUE(BitBlt(dc, 0, 0, 80, 60, mem, 0, 0, SRCCOPY));
  Picture p(w.ReadBack(), 80, 60);
  EXPECT_EQ(p.at(20, 10), kQuadTL);
  EXPECT_EQ(p.at(59, 10), kQuadTR);
  EXPECT_EQ(p.at(20, 39), kQuadBL);
  EXPECT_EQ(p.at(59, 39), kQuadBR);
  for (int y = 0; y < 60; ++y) {
    EXPECT_EQ(p.at(19, y), 0x202020u);
    EXPECT_EQ(p.at(60, y), 0x202020u);
  }
  EXPECT_EQ(p.at(40, 9), 0x202020u);
  EXPECT_EQ(p.at(40, 40), 0x202020u);
  // A source rectangle reaching past the bitmap is clipped; the offset moves the picture.
  InvalidateRect(w.hwnd(), nullptr, TRUE);
  ASSERT_TRUE(BitBlt(dc, -10, 5, 200, 200, mem, 0, 0, SRCCOPY));
  Picture q(w.ReadBack(), 80, 60);
  EXPECT_EQ(q.at(10, 15), kQuadTL);
  EXPECT_EQ(q.at(49, 44), kQuadBR);
  EXPECT_EQ(q.at(9, 15), 0x202020u);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 80, 60, mem, 0, 0, 0x00EE0086));  // only SRCCOPY
  DrawDibClose(dd);
  DeleteDC(mem);
  DeleteObject(bmp);
  ReleaseDC(w.hwnd(), dc);
}

// DrawDib against libyuv's own scale of the same picture: bottom-up and top-down sources,
// a source rectangle, and a destination partly outside the bitmap.
TEST_F(WindowLayerTest, DrawDibScalesLikeLibyuv) {
  TestWindow w(display, 16, 16, 0);
  HDC dc = GetDC(w.hwnd());
  HDC mem = CreateCompatibleDC(dc);
  HDC mem2 = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 100, 80);
  HBITMAP out = CreateCompatibleBitmap(dc, 100, 80);
  SelectObject(mem, bmp);
  SelectObject(mem2, out);
  // A gradient picture, top row first.
  const int sw = 37, sh = 29;
  std::vector<uint32_t> top(sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) top[y * sw + x] = (x * 7) << 16 | (y * 9) << 8 | ((x + y) * 3);
  std::vector<uint32_t> bottomUp(sw * sh);
  for (int y = 0; y < sh; ++y)
    std::copy(&top[y * sw], &top[y * sw] + sw, &bottomUp[(sh - 1 - y) * sw]);
  HDRAWDIB dd = DrawDibOpen();

  struct Case {
    const char* name;
    bool bottomUp;
    int xs, ys, ws, hs;  // source rectangle
    int xd, yd, wd, hd;  // destination
  } const kCases[] = {
      {"bottom-up enlarged", true, 0, 0, sw, sh, 0, 0, 100, 80},
      {"top-down enlarged", false, 0, 0, sw, sh, 0, 0, 100, 80},
      {"source part", true, 5, 3, 20, 10, 0, 0, 60, 30},
      {"shrunk", true, 0, 0, sw, sh, 0, 0, 20, 15},
      {"clipped left and top", true, 0, 0, sw, sh, -30, -20, 90, 70},
      {"clipped right and bottom", false, 0, 0, sw, sh, 50, 40, 90, 70},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BITMAPINFOHEADER bi = {40, sw, c.bottomUp ? sh : -sh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Reference: libyuv on the picture's top-down rows, into a buffer of the whole destination.
    std::vector<uint32_t> ref(c.wd * c.hd);
    const libyuv::FilterMode filter =
        (c.wd < c.ws || c.hd < c.hs) ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    ASSERT_EQ(libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(&top[c.ys * sw + c.xs]), sw * 4,
                                c.ws, c.hs, reinterpret_cast<uint8_t*>(ref.data()), c.wd * 4, c.wd,
                                c.hd, filter),
              0);
    ASSERT_TRUE(DrawDibDraw(dd, mem, c.xd, c.yd, c.wd, c.hd, &bi,
                            c.bottomUp ? bottomUp.data() : top.data(), c.xs, c.ys, c.ws, c.hs, 0));
    // Read back through a copy into a second bitmap (memory-to-memory BitBlt) and a put of
    // that one into a window.
    ASSERT_TRUE(BitBlt(mem2, 0, 0, 100, 80, mem, 0, 0, SRCCOPY));
    TestWindow big(display, 100, 80, 0x123456);
    HDC bdc = GetDC(big.hwnd());
    ASSERT_TRUE(BitBlt(bdc, 0, 0, 100, 80, mem2, 0, 0, SRCCOPY));
    ReleaseDC(big.hwnd(), bdc);
    Picture p(big.ReadBack(), 100, 80);
    int bad = 0;
    for (int y = 0; y < c.hd; ++y) {
      for (int x = 0; x < c.wd; ++x) {
        const int bx = c.xd + x, by = c.yd + y;
        if (bx < 0 || by < 0 || bx >= 100 || by >= 80) continue;
        bad += p.at(bx, by) != (ref[y * c.wd + x] & 0xFFFFFF);
      }
    }
    EXPECT_EQ(bad, 0);
  }
  BITMAPINFOHEADER bi = {40, sw, sh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_FALSE(DrawDibDraw(dd, mem, 0, 0, 10, 10, &bi, top.data(), 30, 0, 10, 10, 0));  // past the picture
  EXPECT_FALSE(DrawDibDraw(dd, dc, 0, 0, 10, 10, &bi, top.data(), 0, 0, 10, 10, 0));    // window DC
  EXPECT_FALSE(DrawDibDraw(dd, mem, 0, 0, 10, 10, &bi, top.data(), 0, 0, 10, 10, 1));   // flags
  bi.biBitCount = 24;
  EXPECT_FALSE(DrawDibDraw(dd, mem, 0, 0, 10, 10, &bi, top.data(), 0, 0, 10, 10, 0));
  DrawDibClose(dd);
  DeleteDC(mem);
  DeleteDC(mem2);
  DeleteObject(bmp);
  DeleteObject(out);
  ReleaseDC(w.hwnd(), dc);
}

// Whole-factor shrinks, the width by exactly 4: a picture of one-colour blocks, each the size
// of the factors, lands as one pixel per block, whichever the height's factor, the row order
// and the clipping.
TEST_F(WindowLayerTest, DrawDibShrinksByWholeFactors) {
  TestWindow w(display, 24, 18, 0x123456);
  HDC dc = GetDC(w.hwnd());
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 24, 18);
  SelectObject(mem, bmp);
  HDRAWDIB dd = DrawDibOpen();
  auto block = [](int bx, int by) -> uint32_t { return (bx * 9) << 16 | (by * 13) << 8 | 0x40; };
  struct Case {
    int fy;          // the height's factor; the width's is 4
    bool bottomUp;
    int xd, yd;      // destination origin; the destination is 24 x 18
  } const kCases[] = {
      {6, true, 0, 0},  {6, false, 0, 0}, {10, true, 0, 0}, {14, false, 0, 0},
      {6, true, -5, -3}, {10, false, 3, 4}, {4, true, 0, 0},  {8, false, -5, 2},
  };
  const int wd = 24, hd = 18, sw = 4 * wd;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "height factor " << c.fy << (c.bottomUp ? " bottom-up" : "")
                                    << " at " << c.xd << "," << c.yd);
    const int sh = c.fy * hd;
    std::vector<uint32_t> px(static_cast<size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        px[static_cast<size_t>(c.bottomUp ? sh - 1 - y : y) * sw + x] = block(x / 4, y / c.fy);
    BITMAPINFOHEADER bi = {40, sw, c.bottomUp ? sh : -sh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ASSERT_TRUE(DrawDibDraw(dd, mem, c.xd, c.yd, wd, hd, &bi, px.data(), 0, 0, sw, sh, 0));
    ASSERT_TRUE(BitBlt(dc, 0, 0, wd, hd, mem, 0, 0, SRCCOPY));
    Picture p(w.ReadBack(), wd, hd);
    int bad = 0;
    for (int y = std::max(0, c.yd); y < std::min(hd, c.yd + hd); ++y)
      for (int x = std::max(0, c.xd); x < std::min(wd, c.xd + wd); ++x)
        bad += p.at(x, y) != block(x - c.xd, y - c.yd);
    EXPECT_EQ(bad, 0);
  }
  DrawDibClose(dd);
  DeleteDC(mem);
  DeleteObject(bmp);
  ReleaseDC(w.hwnd(), dc);
}

// A window destroyed between GetDC and BitBlt: the put fails, nothing hangs or crashes.
TEST_F(WindowLayerTest, WindowDestroyedWhileItsDcIsHeld) {
  auto w = std::make_unique<TestWindow>(display, 64, 64, 0);
  HWND h = w->hwnd();
  HDC dc = GetDC(h);
  ASSERT_NE(dc, nullptr);
  FilledBitmap fill(dc, 64, 64, 0xABCDEF);
  ASSERT_TRUE(fill.ok);
  w.reset();
  EXPECT_FALSE(BitBlt(dc, 0, 0, 64, 64, fill.mem, 0, 0, SRCCOPY));
  EXPECT_EQ(ReleaseDC(h, dc), 1);
  EXPECT_EQ(GetDC(h), nullptr);
}

}  // namespace
