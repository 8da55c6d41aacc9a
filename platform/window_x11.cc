// Window queries and repaint requests on the layer's X connection: GetClientRect,
// GetWindowRect, ClientToScreen, InvalidateRect. An HWND is an X11 window id.
#include <X11/Xlib.h>

#include "platform/win32.h"
#include "platform/x11_connection.h"

namespace {

Window AsWindow(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }

// The window's geometry (position in its parent, size, border), or false when it can't be read.
bool QueryGeometry(lvx_x11::ConnectionLock& c, Window w, int* x, int* y, unsigned* width,
                   unsigned* height, unsigned* border) REQUIRES(lvx_x11::ConnectionMutex()) {
  if (!c.display() || !w) return false;
  c.ClearErrors();
  Window root;
  unsigned depth;
  if (!XGetGeometry(c.display(), w, &root, x, y, width, height, border, &depth)) return false;
  return !c.HadError();
}

// Translates a point of w's client area to root coordinates.
bool ToRoot(lvx_x11::ConnectionLock& c, Window w, int x, int y, int* rx, int* ry)
    REQUIRES(lvx_x11::ConnectionMutex()) {
  c.ClearErrors();
  Window child;
  if (!XTranslateCoordinates(c.display(), w, c.root(), x, y, rx, ry, &child)) return false;
  return !c.HadError();
}

}  // namespace

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  *lpRect = RECT{0, 0, 0, 0};
  lvx_x11::ConnectionLock c;
  int x, y;
  unsigned w, h, border;
  if (!QueryGeometry(c, AsWindow(hWnd), &x, &y, &w, &h, &border)) return FALSE;
  lpRect->right = static_cast<LONG>(w);
  lpRect->bottom = static_cast<LONG>(h);
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  *lpRect = RECT{0, 0, 0, 0};
  lvx_x11::ConnectionLock c;
  int x, y, rx, ry;
  unsigned w, h, border;
  const Window win = AsWindow(hWnd);
  if (!QueryGeometry(c, win, &x, &y, &w, &h, &border)) return FALSE;
  if (!ToRoot(c, win, 0, 0, &rx, &ry)) return FALSE;
  const LONG b = static_cast<LONG>(border);
  *lpRect = RECT{rx - b, ry - b, rx + static_cast<LONG>(w) + b, ry + static_cast<LONG>(h) + b};
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  lvx_x11::ConnectionLock c;
  const Window win = AsWindow(hWnd);
  if (!c.display() || !win) return FALSE;
  int rx, ry;
  if (!ToRoot(c, win, lpPoint->x, lpPoint->y, &rx, &ry)) return FALSE;
  lpPoint->x = rx;
  lpPoint->y = ry;
  return TRUE;
}

BOOL InvalidateRect(HWND hWnd, LPCRECT lpRect, BOOL bErase) {
  lvx_x11::ConnectionLock c;
  const Window win = AsWindow(hWnd);
  if (!c.display() || !win) return FALSE;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border;
  if (!QueryGeometry(c, win, &x, &y, &w, &h, &border)) return FALSE;
  // The part of the client area to repaint; nothing to do when it is empty.
  long left = 0, top = 0, right = w, bottom = h;
  if (lpRect) {
    if (lpRect->left > left) left = lpRect->left;
    if (lpRect->top > top) top = lpRect->top;
    if (lpRect->right < right) right = lpRect->right;
    if (lpRect->bottom < bottom) bottom = lpRect->bottom;
  }
  if (right <= left || bottom <= top) return TRUE;
  c.ClearErrors();
  if (bErase) {
    // Clears to the window's background and sends the owner an expose for the area.
    XClearArea(c.display(), win, static_cast<int>(left), static_cast<int>(top),
               static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), True);
  } else {
    XEvent ev = {};
    ev.xexpose.type = Expose;
    ev.xexpose.display = c.display();
    ev.xexpose.window = win;
    ev.xexpose.x = static_cast<int>(left);
    ev.xexpose.y = static_cast<int>(top);
    ev.xexpose.width = static_cast<int>(right - left);
    ev.xexpose.height = static_cast<int>(bottom - top);
    XSendEvent(c.display(), win, False, ExposureMask, &ev);
  }
  return c.Sync() ? TRUE : FALSE;
}

int LvxWindowShmMode() {
  lvx_x11::ConnectionLock c;
  if (!c.display()) return -1;
  return c.shm() ? 1 : 0;
}
