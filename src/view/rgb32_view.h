// RGB32View: a view presents 32-bit BGRA frames in one window that the host owns. The player
// holds its views by this class; DibRGB32View (GDI and DrawDib) and D3DRGB32View (the GPU
// renderer) implement it. The order of the virtual operations is part of the binary contract.
//
// Threads: views take no locks. Callers serialise all calls on one view: AttachWindow and the
// settings run on the thread that made the view, DrawFrame on the player's worker while the
// player holds its view-list lock, destruction under that lock or after the worker stopped.
// Neither view owns the window; the host keeps it alive while the view exists, and a window
// destroyed early makes DrawFrame draw nothing.
//
// A repaint request invalidates the whole client area with background erasure
// (InvalidateRect(window, null, TRUE)); the next DrawFrame draws the picture again.
#ifndef VIEW_RGB32_VIEW_H
#define VIEW_RGB32_VIEW_H

#include <stdint.h>

#include "platform/win32.h"
#include "view/view_geometry.h"

class RGB32View {
 public:
  // Releases the view's drawing resources.
  virtual ~RGB32View() = default;
  // GDI view: a flag other than 0 while the mode is 5 sets the mode to 1; while the flag is
  // set, mode 5 is refused. Stores the flag; repaint request. GPU view: no effect.
  virtual void SetNoCrop(int32_t flag) = 0;
  virtual void ReservedA() = 0;
  // Stores an opaque value that nothing reads.
  virtual void SetTag(uint64_t tag) = 0;
  virtual void ReservedB() = 0;
  virtual void ReservedC() = 0;
  // Stores the aspect mode (ViewAspectMode); repaint request.
  virtual void SetAspectMode(uint32_t mode) = 0;
  // GDI view: recomputes the picture's rectangle in screen coordinates and requests a repaint
  // when it differs from the last one. GPU view: no effect.
  virtual void UpdateLayout() = 0;
  virtual HWND GetWindowHandle() = 0;
  // Stores the window and does nothing else.
  virtual void SetWindowHandle(HWND hWnd) = 0;
  // Stores the window and makes what the view needs to draw into it. Returns the window, or
  // null when the view can't draw there (always null for a null window or one that does not
  // exist on the display).
  virtual HWND AttachWindow(HWND hWnd) = 0;
  // Draws one frame: header->biWidth x header->biHeight pixels, 32 bits each, in rows of
  // biWidth x 4 bytes without padding. With flip set the first row of pixels is the top of the
  // picture, otherwise the bottom. Returns 1 when drawn (the GDI view always returns 1), 0
  // when not. The GPU view may lower header->biHeight.
  virtual int32_t DrawFrame(BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip) = 0;
  // 1.
  virtual int32_t IsReady() = 0;
  // The aspect override num:den (read as signed; den 0: no override).
  virtual void SetAspectRatio(int32_t num, int32_t den) = 0;
  // Size factor of the picture (used above 0.01 when it fits); repaint request.
  virtual void SetScale(double scale) = 0;
  virtual double GetScale() = 0;
  virtual void ReservedD() = 0;
};

#endif  // VIEW_RGB32_VIEW_H
