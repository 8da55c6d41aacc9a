// GDI on the layer's X connection: window and memory DCs, compatible bitmaps, SelectObject,
// DeleteObject and BitBlt (MIT-SHM or XPutImage to a window; row copies between bitmaps).
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include "platform/gdi_objects.h"
#include "platform/win32.h"
#include "platform/x11_connection.h"

namespace {

using lvx_gdi::Bitmap;
using lvx_gdi::DcInfo;
using lvx_gdi::Kind;

// How long BitBlt waits for the server to report that it has read a shared image. The server
// answers within one request; the bound only keeps a broken server from hanging the caller.
constexpr int kShmWaitMs = 2000;

Window AsWindow(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }
uintptr_t Handle(const void* h) { return reinterpret_cast<uintptr_t>(h); }

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (r.right <= r.left || r.bottom <= r.top) r = RECT{0, 0, 0, 0};
  return r;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

struct CompletionMatch {
  int type;
  Drawable drawable;
  ShmSeg seg;
};

Bool IsCompletion(Display*, XEvent* ev, XPointer arg) {
  const auto* m = reinterpret_cast<const CompletionMatch*>(arg);
  if (ev->type != m->type) return False;
  const auto* c = reinterpret_cast<const XShmCompletionEvent*>(ev);
  return c->drawable == m->drawable && c->shmseg == m->seg;
}

// Waits for the completion event of a shared put: after it the server has finished reading
// the segment and the pixels may be written again. Connection lock held.
bool WaitShmCompletion(lvx_x11::ConnectionLock& c, Drawable d, ShmSeg seg)
    REQUIRES(lvx_x11::ConnectionMutex()) {
  CompletionMatch m{c.shmCompletionType(), d, seg};
  XEvent ev;
  const int64_t deadline = NowMs() + kShmWaitMs;
  for (;;) {
    if (XCheckIfEvent(c.display(), &ev, &IsCompletion, reinterpret_cast<XPointer>(&m))) return true;
    const int64_t left = deadline - NowMs();
    // A broken connection reads nothing more (and its socket polls ready at once).
    if (left <= 0 || c.Lost()) return false;
    pollfd p{ConnectionNumber(c.display()), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// Puts rectangle src of bitmap b at (x, y) of window w, and clears the parts of the rectangle
// that were never drawn into to the window's background. Connection lock held.
bool PutToWindow(lvx_x11::ConnectionLock& c, Window w, int depth, Bitmap* b, const RECT& src,
                 int x, int y, const RECT& drawn) REQUIRES(lvx_x11::ConnectionMutex()) {
  Display* dpy = c.display();
  GC gc = c.GcForDepth(depth, w);
  if (!gc) return false;
  // The layer selects no input, so its queue holds only completions that a timed-out wait
  // left behind: drop them.
  XEvent ev;
  while (XPending(dpy)) XNextEvent(dpy, &ev);
  c.ClearErrors();
  const RECT put = Intersect(src, drawn);
  const int dx = x - src.left, dy = y - src.top;
  auto clear = [&](LONG l, LONG t, LONG r, LONG bt) {
    if (r > l && bt > t)
      XClearArea(dpy, w, l + dx, t + dy, static_cast<unsigned>(r - l), static_cast<unsigned>(bt - t),
                 False);
  };
  if (IsEmpty(put)) {
    clear(src.left, src.top, src.right, src.bottom);
    return c.Sync();
  }
  clear(src.left, src.top, src.right, put.top);                // above
  clear(src.left, put.bottom, src.right, src.bottom);          // below
  clear(src.left, put.top, put.left, put.bottom);              // left
  clear(put.right, put.top, src.right, put.bottom);            // right
  const unsigned pw = static_cast<unsigned>(put.right - put.left);
  const unsigned ph = static_cast<unsigned>(put.bottom - put.top);
  if (b->shm && b->shmDisplay == dpy) {
    XShmPutImage(dpy, w, gc, b->image, put.left, put.top, put.left + dx, put.top + dy, pw, ph,
                 True);
    // After the sync the request has been processed: an error means no completion will come.
    if (!c.Sync()) return false;
    return WaitShmCompletion(c, w, b->shmInfo.shmseg);
  }
  XPutImage(dpy, w, gc, b->image, put.left, put.top, put.left + dx, put.top + dy, pw, ph);
  return c.Sync();
}

// Copies rectangle src of bitmap s to (x, y) of bitmap d (the same bitmap included).
void CopyBitmapRect(Bitmap* s, const RECT& src, Bitmap* d, int x, int y) {
  const size_t rowBytes = static_cast<size_t>(src.right - src.left) * 4;
  const int rows = src.bottom - src.top;
  auto row = [&](int i) {
    memmove(d->pixels + static_cast<size_t>(y + i) * d->stride + static_cast<size_t>(x) * 4,
            s->pixels + static_cast<size_t>(src.top + i) * s->stride +
                static_cast<size_t>(src.left) * 4,
            rowBytes);
  };
  // Overlapping rows of one bitmap: copy in the direction that reads each row before it is
  // overwritten.
  if (s == d && y > src.top) {
    for (int i = rows - 1; i >= 0; --i) row(i);
  } else {
    for (int i = 0; i < rows; ++i) row(i);
  }
}

// The DC's visual: a window DC's is looked up on the server the first time it is needed.
Visual* VisualOf(const DcInfo& info) {
  if (info.visual || info.kind != Kind::kWindowDc) return info.visual;
  lvx_x11::ConnectionLock c;
  if (!c.display()) return nullptr;
  c.ClearErrors();
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(c.display(), info.window, &attrs) || c.HadError()) return nullptr;
  return attrs.visual;
}

}  // namespace

HDC GetDC(HWND hWnd) {
  Window w;
  int depth;
  {
    // One round trip checks the window and gives its depth; the visual is looked up only when
    // something compatible is made from the DC.
    lvx_x11::ConnectionLock c;
    if (!c.display()) return nullptr;
    w = hWnd ? AsWindow(hWnd) : c.root();
    c.ClearErrors();
    Window root;
    int x, y;
    unsigned width, height, border, d;
    if (!XGetGeometry(c.display(), w, &root, &x, &y, &width, &height, &border, &d) ||
        c.HadError())
      return nullptr;
    depth = static_cast<int>(d);
  }
  return reinterpret_cast<HDC>(lvx_gdi::AddWindowDc(w, depth, nullptr));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  Window w = AsWindow(hWnd);
  if (!hWnd) {
    lvx_x11::ConnectionLock c;
    w = c.root();
  }
  return lvx_gdi::RemoveWindowDc(Handle(hDC), w) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
  DcInfo info;
  if (hdc) {
    if (!lvx_gdi::FindDc(Handle(hdc), &info)) return nullptr;
    info.visual = VisualOf(info);
    if (!info.visual) return nullptr;
  } else {
    lvx_x11::ConnectionLock c;
    if (!c.display()) return nullptr;
    const int screen = DefaultScreen(c.display());
    info.depth = DefaultDepth(c.display(), screen);
    info.visual = DefaultVisual(c.display(), screen);
  }
  return reinterpret_cast<HDC>(lvx_gdi::AddMemoryDc(info.depth, info.visual));
}

BOOL DeleteDC(HDC hdc) { return lvx_gdi::RemoveMemoryDc(Handle(hdc)) ? TRUE : FALSE; }

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  DcInfo info;
  if (!lvx_gdi::FindDc(Handle(hdc), &info)) return nullptr;
  Bitmap* b = lvx_gdi::MakeBitmap(cx, cy, info.depth, VisualOf(info));
  if (!b) return nullptr;
  const uintptr_t h = lvx_gdi::AddBitmap(b);
  if (!h) lvx_gdi::DestroyBitmap(b);
  return reinterpret_cast<HBITMAP>(h);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  return reinterpret_cast<HGDIOBJ>(lvx_gdi::SelectBitmap(Handle(hdc), Handle(h)));
}

BOOL DeleteObject(HGDIOBJ ho) { return lvx_gdi::DeleteBitmap(Handle(ho)) ? TRUE : FALSE; }

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY || cx < 0 || cy < 0) return FALSE;
  DcInfo dst;
  if (!lvx_gdi::FindDc(Handle(hdc), &dst)) return FALSE;
  lvx_gdi::PinnedBitmap src(Handle(hdcSrc));
  Bitmap* s = src.get();
  if (!s) return FALSE;
  // The source rectangle clipped to the source bitmap, the destination moved with it.
  const int64_t l = x1, t = y1, r = l + cx, b = t + cy;
  RECT sr{static_cast<LONG>(l < 0 ? 0 : l), static_cast<LONG>(t < 0 ? 0 : t),
          static_cast<LONG>(r > s->width ? s->width : r),
          static_cast<LONG>(b > s->height ? s->height : b)};
  if (IsEmpty(sr)) return TRUE;
  int64_t dx = x + (sr.left - l), dy = y + (sr.top - t);
  if (dst.kind == Kind::kWindowDc) {
    if (s->stock || s->depth != dst.depth) return FALSE;
    if (dx < INT16_MIN || dy < INT16_MIN || dx > INT16_MAX || dy > INT16_MAX) return TRUE;
    const RECT drawn = lvx_gdi::DrawnArea(s);
    lvx_x11::ConnectionLock c;
    if (!c.display()) return FALSE;
    return PutToWindow(c, dst.window, dst.depth, s, sr, static_cast<int>(dx),
                       static_cast<int>(dy), drawn)
               ? TRUE
               : FALSE;
  }
  lvx_gdi::PinnedBitmap dstPin(Handle(hdc));
  Bitmap* d = dstPin.get();
  if (!d || d->stock || s->stock) return FALSE;
  // Clip to the destination bitmap as well.
  if (dx >= d->width || dy >= d->height || -dx >= sr.right - sr.left ||
      -dy >= sr.bottom - sr.top)
    return TRUE;
  if (dx < 0) {
    sr.left -= static_cast<LONG>(dx);
    dx = 0;
  }
  if (dy < 0) {
    sr.top -= static_cast<LONG>(dy);
    dy = 0;
  }
  if (dx + (sr.right - sr.left) > d->width) sr.right = static_cast<LONG>(sr.left + d->width - dx);
  if (dy + (sr.bottom - sr.top) > d->height) sr.bottom = static_cast<LONG>(sr.top + d->height - dy);
  if (IsEmpty(sr)) return TRUE;
  CopyBitmapRect(s, sr, d, static_cast<int>(dx), static_cast<int>(dy));
  RECT copied = Intersect(sr, lvx_gdi::DrawnArea(s));
  if (!IsEmpty(copied)) {
    const LONG ox = static_cast<LONG>(dx) - sr.left, oy = static_cast<LONG>(dy) - sr.top;
    lvx_gdi::MarkDrawn(d, RECT{copied.left + ox, copied.top + oy, copied.right + ox,
                               copied.bottom + oy});
  }
  return TRUE;
}
