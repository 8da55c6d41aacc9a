// The host's side of every X11 window the tests, the benchmarks and the views' fuzz target
// draw into: a display connection of the program's own (the module has others) and top-level
// windows on it, made, mapped (waited for), read back with XGetImage and destroyed.
//
// Windows are override-redirect (no window manager moves them). A window that is read back
// keeps its contents in backing store (windows of other programs on the same server can't hide
// what is read back) and stays at the bottom of the stack (it hides no other program's
// windows); a benchmark's window does neither, so that the server draws it as a host's. Only
// the public headers and the standard library besides Xlib: the black-box tests use it too.
#ifndef TESTS_FAKES_X11_TEST_WINDOW_H
#define TESTS_FAKES_X11_TEST_WINDOW_H

#include <stdint.h>

#include <vector>

#include "lumivex/lvx_types.h"

// Xlib's types, without its macros (None, Bool...) that clash with GoogleTest.
typedef struct _XDisplay Display;

namespace lvxtest {

class X11TestDisplay {
 public:
  // A connection to the named display (null: DISPLAY's). A server busy with many programs at
  // once may refuse a connection for a moment: tried again for up to 20 s.
  explicit X11TestDisplay(const char* name = nullptr);
  ~X11TestDisplay();
  X11TestDisplay(const X11TestDisplay&) = delete;
  X11TestDisplay& operator=(const X11TestDisplay&) = delete;

  bool ok() const { return m_dpy != nullptr; }
  Display* get() const { return m_dpy; }
  bool HasShm() const;
  // The server's end does not end the program: the connection's calls fail from then on (this
  // needs a process I/O error handler that lets connections with exit handlers of their own
  // go on to them, as the module's is).
  void SurviveServerLoss();

 private:
  Display* m_dpy = nullptr;
};

class X11TestWindow {
 public:
  // A mapped w x h window at (x, y) with background colour 0xRRGGBB and a border of the given
  // width; keepContents: in backing store, at the bottom of the stack. ok() tells whether it
  // was made and mapped (within 5 s).
  X11TestWindow(const X11TestDisplay& display, int w, int h, uint32_t background = 0, int x = 0,
                int y = 0, int border = 0, bool keepContents = true);
  // The same, of the screen's 32-bit TrueColor visual (24 colour bits and alpha) with a
  // colormap of its own: a visual that a GPU renderer may have no configuration for. Not ok()
  // where the screen has no such visual.
  struct Argb32 {};
  X11TestWindow(const X11TestDisplay& display, Argb32, int w, int h, uint32_t background = 0,
                int x = 0, int y = 0);
  ~X11TestWindow();
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  bool ok() const { return m_window != 0 && m_mapped; }
  uintptr_t id() const { return m_window; }
  HWND hwnd() const { return reinterpret_cast<HWND>(m_window); }
  int width() const { return m_width; }
  int height() const { return m_height; }

  // Redirects the window to a pixmap of its own (Composite, where the server has it), so that
  // its contents read back whole even while windows of other programs cover it.
  void RedirectToPixmap();
  // Resizes (or moves) the window and waits until the server has done it.
  void Resize(int w, int h);
  void Move(int x, int y);
  void Destroy();
  // Selects exposure events on the window; Exposed() then tells whether any came since the last
  // call (and forgets them).
  void WatchExposures();
  bool Exposed();
  // The client area read back, row by row from the top, 0xRRGGBB per pixel; false when it
  // can't be read.
  bool Read(std::vector<uint32_t>* pixels) const;
  // The same, throwing std::runtime_error when it can't be read.
  std::vector<uint32_t> ReadBack() const;

 private:
  // Makes and maps the window of the visual (null: the parent's) and depth.
  void Make(uint32_t background, int x, int y, int border, bool keepContents, void* visual,
            int depth);

  Display* m_dpy;
  uintptr_t m_colormap = 0;  // owned; only for a visual of the window's own
  uintptr_t m_window = 0;
  bool m_mapped = false;
  int m_width;
  int m_height;
};

}  // namespace lvxtest

#endif  // TESTS_FAKES_X11_TEST_WINDOW_H
