/*
 * Opens an X connection and drives override-redirect windows on it for tests that draw and then
 * read pixels back. Both window constructors end in Make, which creates and maps the window and
 * waits for its MapNotify. The later calls share the connection, the window id and the recorded
 * size. Each returns early once the id is 0, and those that change the window end with a round
 * trip to the server. A window borrows the display's connection, so the X11TestDisplay must
 * outlive it.
 */
#include "fakes/x11_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <stdlib.h>

#include <stdexcept>

#include "fakes/wait_until.h"

namespace lvxtest {

X11TestDisplay::X11TestDisplay(const char* name) {
  // With neither a name nor DISPLAY there is nothing to connect to, so the 20 s of retries are
  // skipped and m_dpy stays null.
  if (name || getenv("DISPLAY"))
    WaitUntil([&] { return (m_dpy = XOpenDisplay(name)) != nullptr; }, 20000);
}

X11TestDisplay::~X11TestDisplay() {
  if (m_dpy) XCloseDisplay(m_dpy);
}

bool X11TestDisplay::HasShm() const { return m_dpy && XShmQueryExtension(m_dpy) == True; }

// x11_broken_connection.cc
void OnTestConnectionBroken(Display* dpy, void*);

void X11TestDisplay::SurviveServerLoss() {
  // Replaces Xlib's default exit handler, which ends the process, for this connection only.
  if (m_dpy) XSetIOErrorExitHandler(m_dpy, &OnTestConnectionBroken, nullptr);
}

X11TestWindow::X11TestWindow(const X11TestDisplay& display, int w, int h, uint32_t background,
                             int x, int y, int border, bool keepContents)
    : m_dpy(display.get()), m_width(w), m_height(h) {
  if (!m_dpy) return;
  Make(background, x, y, border, keepContents, nullptr, CopyFromParent);
}

X11TestWindow::X11TestWindow(const X11TestDisplay& display, Argb32, int w, int h,
                             uint32_t background, int x, int y)
    : m_dpy(display.get()), m_width(w), m_height(h) {
  if (!m_dpy) return;
  XVisualInfo info;
  // Leaves m_window at 0, so ok() is false and the destructor has nothing to free.
  if (!XMatchVisualInfo(m_dpy, DefaultScreen(m_dpy), 32, TrueColor, &info)) return;
  m_colormap = XCreateColormap(m_dpy, DefaultRootWindow(m_dpy), info.visual, AllocNone);
  Make(background, x, y, 0, true, info.visual, 32);
}

void X11TestWindow::Make(uint32_t background, int x, int y, int border, bool keepContents,
                         void* visual, int depth) {
  XSetWindowAttributes a = {};
  a.background_pixel = background;
  a.backing_store = keepContents ? Always : NotUseful;
  a.override_redirect = True;
  // Selected at creation, before the map request, so that the MapNotify awaited below can't be
  // missed.
  a.event_mask = StructureNotifyMask;
  unsigned long mask = CWBackPixel | CWBackingStore | CWOverrideRedirect | CWEventMask;
  if (visual) {
    // A visual other than the parent's needs a colormap and a border pixel of its own.
    a.colormap = m_colormap;
    a.border_pixel = 0;
    mask |= CWColormap | CWBorderPixel;
  }
  m_window = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, static_cast<unsigned>(m_width),
                           static_cast<unsigned>(m_height), static_cast<unsigned>(border), depth,
                           InputOutput,
                           visual ? static_cast<Visual*>(visual) : CopyFromParent, mask, &a);
  XMapWindow(m_dpy, m_window);
  // At the bottom of the stack: it hides no window of another program on the same server (its
  // own contents are kept in backing store when others cover it).
  if (keepContents) XLowerWindow(m_dpy, m_window);
  // XCheckTypedWindowEvent flushes the output buffer when it finds no match, so the first poll
  // also sends the map request.
  XEvent ev;
  m_mapped = WaitUntil([&] {
    return XCheckTypedWindowEvent(m_dpy, m_window, MapNotify, &ev) == True;
  });
}

X11TestWindow::~X11TestWindow() {
  // The window goes before the colormap it uses; after an explicit Destroy() this call does
  // nothing.
  Destroy();
  if (m_colormap) XFreeColormap(m_dpy, m_colormap);
}

void X11TestWindow::RedirectToPixmap() {
  int event = 0, error = 0;
  if (!m_window || !XCompositeQueryExtension(m_dpy, &event, &error)) return;
  XCompositeRedirectWindow(m_dpy, m_window, CompositeRedirectAutomatic);
  XSync(m_dpy, False);
}

void X11TestWindow::Resize(int w, int h) {
  if (!m_window) return;
  XResizeWindow(m_dpy, m_window, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // False keeps queued events, so an expose caused by the resize is still there for Exposed().
  XSync(m_dpy, False);
  m_width = w;
  m_height = h;
}

void X11TestWindow::Move(int x, int y) {
  if (!m_window) return;
  XMoveWindow(m_dpy, m_window, x, y);
  XSync(m_dpy, False);
}

void X11TestWindow::Destroy() {
  if (!m_window) return;
  XDestroyWindow(m_dpy, m_window);
  XSync(m_dpy, False);
  m_window = 0;
}

void X11TestWindow::WatchExposures() {
  if (!m_window) return;
  // XSelectInput replaces this client's whole mask, so StructureNotifyMask is named again to keep
  // it.
  XSelectInput(m_dpy, m_window, StructureNotifyMask | ExposureMask);
  XSync(m_dpy, False);
  XEvent ev;
  // Drops the exposures already queued, such as those from mapping, so that Exposed() counts from
  // here.
  while (XCheckTypedWindowEvent(m_dpy, m_window, Expose, &ev)) {
  }
}

bool X11TestWindow::Exposed() {
  if (!m_window) return false;
  // The layer's calls return only after the server has processed them, so an expose they
  // caused has been sent before this round trip's reply.
  XSync(m_dpy, False);
  XEvent ev;
  bool any = false;
  while (XCheckTypedWindowEvent(m_dpy, m_window, Expose, &ev)) any = true;
  return any;
}

bool X11TestWindow::Read(std::vector<uint32_t>* pixels) const {
  if (!m_window) return false;
  XSync(m_dpy, False);
  XImage* im = XGetImage(m_dpy, m_window, 0, 0, static_cast<unsigned>(m_width),
                         static_cast<unsigned>(m_height), AllPlanes, ZPixmap);
  if (!im) return false;
  pixels->resize(static_cast<size_t>(m_width) * m_height);
  // Pixel (5, 2) of a 32-wide window lands at index 2 x 32 + 5 = 69. The mask clears the alpha
  // byte of a 32-bit window: 0x80FF0000 becomes 0xFF0000.
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x)
      (*pixels)[static_cast<size_t>(y) * m_width + x] =
          static_cast<uint32_t>(XGetPixel(im, x, y)) & 0xFFFFFF;
  XDestroyImage(im);
  return true;
}

std::vector<uint32_t> X11TestWindow::ReadBack() const {
  std::vector<uint32_t> pixels;
  if (!Read(&pixels)) throw std::runtime_error("the window could not be read back (XGetImage)");
  return pixels;
}

}  // namespace lvxtest
