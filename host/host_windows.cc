/*
 * Opens an X11 connection, lays black windows out in a grid, reports closing and size changes, and
 * reads a window's pixels back. Open comes first: it fills m_windows, whose index is the window
 * number used by the other methods. Poll keeps the recorded sizes current from the event queue,
 * while ReadBack asks the server for the size. WriteBgrxPng takes the packed rows that ReadBack
 * produces.
 */
#include "host_windows.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "png_writer.h"

namespace {

// X errors of this program's own requests (a window the user closed meanwhile) are not fatal.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

void HostWindows::DisplayTraits::Close(Display* display) { XCloseDisplay(display); }

// Destroying the windows needs the connection still open, so it happens here, before the members
// are destroyed.
HostWindows::~HostWindows() {
  if (!m_display) return;
  for (const Window& w : m_windows) XDestroyWindow(m_display.Get(), w.id);
}

bool HostWindows::Open(int count, int width, int height, std::string* error) {
  m_display.Reset(XOpenDisplay(nullptr));
  if (!m_display) {
    *error = "cannot open the X display (is DISPLAY set?)";
    return false;
  }
  // Xlib's error handler is process-wide, so this one also covers other connections in the
  // process. The default handler ends the program.
  XSetErrorHandler(&IgnoreXError);
  Display* const dpy = m_display.Get();
  const int screen = DefaultScreen(dpy);
  m_atomDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // Side by side, rows of as many as the screen holds: a window covered by another would not
  // show (nor read back) its picture where it is covered.
  const int perRow = std::max(1, DisplayWidth(dpy, screen) / (width + 8));
  for (int i = 0; i < count; ++i) {
    // Example: on a 1920-pixel-wide screen with 640x360 windows, perRow is 1920 / 648 = 2, so
    // window 3 goes to (648, 368).
    const int x = (i % perRow) * (width + 8), y = (i / perRow) * (height + 8);
    XSetWindowAttributes attrs;
    memset(&attrs, 0, sizeof attrs);
    attrs.background_pixel = BlackPixel(dpy, screen);
    attrs.event_mask = StructureNotifyMask | ExposureMask;
    ::Window id = XCreateWindow(dpy, RootWindow(dpy, screen), x, y,
                                (unsigned)width, (unsigned)height, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    char title[64];
    snprintf(title, sizeof title, "lumivex-host player %d", i);
    XStoreName(dpy, id, title);
    // With this protocol set, the window manager asks for a close with a ClientMessage, which Poll
    // looks for, instead of cutting the connection.
    Atom protocols[] = {(Atom)m_atomDelete};
    XSetWMProtocols(dpy, id, protocols, 1);
    XMapWindow(dpy, id);
    m_windows.push_back(Window{id, width, height});
  }
  XFlush(dpy);
  // Drawing into a window that is not mapped yet shows nothing: wait for each MapNotify.
  int mapped = 0;
  for (int tries = 0; mapped < count && tries < 300; ++tries) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify) ++mapped;
    }
    // 300 tries of 10 ms limit the wait to about three seconds.
    if (mapped < count) poll(nullptr, 0, 10);
  }
  if (mapped < count) {
    *error = "the windows were not mapped";
    return false;
  }
  return true;
}

HostWindows::Events HostWindows::Poll(int timeoutMs) {
  Events out;
  Display* const dpy = m_display.Get();
  if (!dpy) return out;
  // Events that Xlib has already queued no longer make the socket readable, so the queue is
  // checked before sleeping.
  if (!XPending(dpy)) {
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, timeoutMs);
  }
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == ClientMessage && (unsigned long)ev.xclient.data.l[0] == m_atomDelete) {
      out.bClosed = true;
    } else if (ev.type == DestroyNotify) {
      out.bClosed = true;
    } else if (ev.type == ConfigureNotify) {
      for (size_t i = 0; i < m_windows.size(); ++i) {
        Window& w = m_windows[i];
        if (w.id != ev.xconfigure.window) continue;
        // Moves also arrive as ConfigureNotify; only a changed size is recorded and reported.
        if (w.width == ev.xconfigure.width && w.height == ev.xconfigure.height) break;
        w.width = ev.xconfigure.width;
        w.height = ev.xconfigure.height;
        char line[64];
        snprintf(line, sizeof line, "window %zu: %dx%d", i, w.width, w.height);
        out.resized.push_back(line);
      }
    }
  }
  return out;
}

bool HostWindows::ReadBack(int i, std::vector<uint8_t>* pixels, int* width, int* height) {
  Display* const dpy = m_display.Get();
  if (!dpy || i < 0 || i >= Count()) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, m_windows[i].id, &a)) return false;
  XImage* img = XGetImage(dpy, m_windows[i].id, 0, 0, (unsigned)a.width,
                          (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  // Only this layout gives blue, green, red, x in memory order; any other is refused and the
  // outputs stay untouched.
  const bool bgrx = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                    img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                    img->byte_order == LSBFirst;
  if (bgrx) {
    // Image rows may be padded to bytes_per_line, so they are copied one by one to lie exactly
    // width * 4 bytes apart.
    pixels->resize((size_t)a.width * a.height * 4);
    for (int y = 0; y < a.height; ++y)
      memcpy(pixels->data() + (size_t)y * a.width * 4, img->data + (size_t)y * img->bytes_per_line,
             (size_t)a.width * 4);
    *width = a.width;
    *height = a.height;
  }
  XDestroyImage(img);
  return bgrx;
}

bool WriteBgrxPng(const std::string& path, const std::vector<uint8_t>& pixels, int width,
                  int height, std::string* error) {
  PicturePlanes pic;
  pic.data[0] = const_cast<uint8_t*>(pixels.data());
  pic.linesize[0] = width * 4;
  pic.width = width;
  pic.height = height;
  return WritePng(path, pic, AV_PIX_FMT_BGR0, error);
}
