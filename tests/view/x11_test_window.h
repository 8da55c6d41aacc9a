// The host's side of the window tests: a display connection of the test's own (the platform
// layer has another) and top-level windows on it, read back with XGetImage. On Windows the
// windows are Win32 windows read back with BitBlt (win32_test_window.cc).
//
// Windows are override-redirect (no window manager moves them), keep their contents in backing
// store (windows of other test programs on the same server can't hide what a test reads back)
// and stay at the bottom of the stack (they hide no other program's windows).
#ifndef TESTS_VIEW_X11_TEST_WINDOW_H
#define TESTS_VIEW_X11_TEST_WINDOW_H

#include <stdint.h>

#include <vector>

#include "platform/win32.h"

// Xlib's types, without its macros (None, Bool...) that clash with GoogleTest.
typedef struct _XDisplay Display;
typedef uintptr_t XWindowId;  // an X11 window id, or a Win32 window handle

class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  Display* get() const { return m_dpy; }
  bool HasShm() const;

 private:
  Display* m_dpy;
};

// The 24 colour bits of a pixel, 0xRRGGBB.
using Rgb = uint32_t;

class TestWindow {
 public:
  // A mapped w x h window at (x, y) with background colour background and a border of the
  // given width.
  TestWindow(const TestDisplay& display, int w, int h, Rgb background, int x = 0, int y = 0,
             int border = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(m_window)); }
  XWindowId id() const { return m_window; }
  // Resizes (or moves) the window and waits until the server has done it.
  void Resize(int w, int h);
  void Move(int x, int y);
  void Destroy();
  // Selects exposure events on the window; Exposed() then tells whether any came since the last
  // call (and forgets them).
  void WatchExposures();
  bool Exposed();
  // The client area read back, row by row from the top, 24 bits per pixel.
  std::vector<Rgb> ReadBack() const;
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  Display* m_dpy;
  XWindowId m_window = 0;
  int m_width;
  int m_height;
};

// A picture read back from a window, with pixel access.
struct Picture {
  Picture(std::vector<Rgb> px, int w, int h) : pixels(std::move(px)), width(w), height(h) {}
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  std::vector<Rgb> pixels;
  int width;
  int height;
};

#endif  // TESTS_VIEW_X11_TEST_WINDOW_H
