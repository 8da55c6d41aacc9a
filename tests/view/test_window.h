// The view tests' windows and what they read back. On Linux they are the shared X11 test
// windows (fakes/x11_test_window.h); on Windows Win32 windows with the same calls, read back
// with BitBlt (win32_test_window.cc).
#ifndef TESTS_VIEW_TEST_WINDOW_H
#define TESTS_VIEW_TEST_WINDOW_H

#include <stdint.h>

#include <utility>
#include <vector>

#include "platform/win32.h"

// The 24 colour bits of a pixel, 0xRRGGBB.
using Rgb = uint32_t;

#ifdef _WIN32
typedef uintptr_t XWindowId;  // a Win32 window handle
typedef struct _XDisplay Display;

class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool ok() const { return true; }  // Win32 windows need no connection
  Display* get() const { return m_dpy; }
  bool HasShm() const;

 private:
  Display* m_dpy;
};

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
#else
#include "fakes/x11_test_window.h"

using TestDisplay = lvxtest::X11TestDisplay;
using TestWindow = lvxtest::X11TestWindow;
#endif

// A picture read back from a window, with pixel access.
struct Picture {
  Picture(std::vector<Rgb> px, int w, int h) : pixels(std::move(px)), width(w), height(h) {}
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  std::vector<Rgb> pixels;
  int width;
  int height;
};

#endif  // TESTS_VIEW_TEST_WINDOW_H
