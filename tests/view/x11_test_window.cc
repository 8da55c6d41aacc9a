#include "view/x11_test_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <stdlib.h>

#include <stdexcept>

#include "fakes/fake_source.h"

TestDisplay::TestDisplay() : m_dpy(nullptr) {
  // A server busy with many test programs at once may refuse a connection for a moment (its
  // listen queue is full): try again for a while.
  if (getenv("DISPLAY"))
    WaitUntil([&] { return (m_dpy = XOpenDisplay(nullptr)) != nullptr; }, 20000);
  if (!m_dpy) throw std::runtime_error("no X display (DISPLAY unset or unreachable)");
}

TestDisplay::~TestDisplay() { XCloseDisplay(m_dpy); }

bool TestDisplay::HasShm() const { return XShmQueryExtension(m_dpy) == True; }

TestWindow::TestWindow(const TestDisplay& display, int w, int h, Rgb background, int x, int y,
                       int border)
    : m_dpy(display.get()), m_width(w), m_height(h) {
  XSetWindowAttributes a = {};
  a.background_pixel = background;
  a.backing_store = Always;
  a.override_redirect = True;
  a.event_mask = StructureNotifyMask;
  m_window = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, w, h, border, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWBackPixel | CWBackingStore | CWOverrideRedirect | CWEventMask, &a);
  XMapWindow(m_dpy, m_window);
  // At the bottom of the stack: it hides no window of another test program on the same server
  // (its own contents are kept in backing store when others cover it).
  XLowerWindow(m_dpy, m_window);
  XEvent ev;
  const bool mapped = WaitUntil([&] {
    return XCheckTypedWindowEvent(m_dpy, m_window, MapNotify, &ev) == True;
  });
  if (!mapped) throw std::runtime_error("window not mapped");
}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Resize(int w, int h) {
  XResizeWindow(m_dpy, m_window, w, h);
  XSync(m_dpy, False);
  m_width = w;
  m_height = h;
}

void TestWindow::Move(int x, int y) {
  XMoveWindow(m_dpy, m_window, x, y);
  XSync(m_dpy, False);
}

void TestWindow::Destroy() {
  if (!m_window) return;
  XDestroyWindow(m_dpy, m_window);
  XSync(m_dpy, False);
  m_window = 0;
}

void TestWindow::WatchExposures() {
  XSelectInput(m_dpy, m_window, StructureNotifyMask | ExposureMask);
  XSync(m_dpy, False);
  XEvent ev;
  while (XCheckTypedWindowEvent(m_dpy, m_window, Expose, &ev)) {
  }
}

bool TestWindow::Exposed() {
  // The layer's calls return only after the server has processed them, so an expose they
  // caused has been sent before this round trip's reply.
  XSync(m_dpy, False);
  XEvent ev;
  bool any = false;
  while (XCheckTypedWindowEvent(m_dpy, m_window, Expose, &ev)) any = true;
  return any;
}

std::vector<Rgb> TestWindow::ReadBack() const {
  XSync(m_dpy, False);
  XImage* im = XGetImage(m_dpy, m_window, 0, 0, m_width, m_height, AllPlanes, ZPixmap);
  if (!im) throw std::runtime_error("XGetImage failed");
  std::vector<Rgb> out(static_cast<size_t>(m_width) * m_height);
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x)
      out[static_cast<size_t>(y) * m_width + x] = static_cast<Rgb>(XGetPixel(im, x, y)) & 0xFFFFFF;
  XDestroyImage(im);
  return out;
}
