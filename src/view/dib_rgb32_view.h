// DibRGB32View: the view that needs nothing beyond GDI and DrawDib. Each frame is drawn double
// buffered through its DibCanvas: the frame's own rows scaled into the back buffer at the
// destination rectangle, the whole back buffer copied to the window.
//
// Threads: no locks of its own (see RGB32View); DrawFrame runs on the player's worker and takes
// the host window's DC there. AttachWindow gives null for a window that the display says does
// not exist; a window that can't be used (null, destroyed, no display) makes DrawFrame draw
// nothing.
#ifndef VIEW_DIB_RGB32_VIEW_H
#define VIEW_DIB_RGB32_VIEW_H

#include <stdint.h>

#include "frame/live_objects.h"
#include "view/dib_canvas.h"
#include "view/rgb32_view.h"
#include "view/view_settings.h"

class DibRGB32View : public RGB32View {
 public:
  DibRGB32View() = default;
  ~DibRGB32View() override;

  void SetNoCrop(int32_t flag) override;
  void ReservedA() override {}
  void SetTag(uint64_t tag) override { m_settings.tag = tag; }
  void ReservedB() override {}
  void ReservedC() override {}
  void SetAspectMode(uint32_t mode) override;
  void UpdateLayout() override;
  HWND GetWindowHandle() override { return m_hWnd; }
  void SetWindowHandle(HWND hWnd) override { m_hWnd = hWnd; }
  HWND AttachWindow(HWND hWnd) override;
  // Always 1. A frame that CheckViewFrame refuses is not drawn (one warning line).
  int32_t DrawFrame(BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip) override;
  int32_t IsReady() override { return 1; }
  void SetAspectRatio(int32_t num, int32_t den) override;
  void SetScale(double scale) override;
  double GetScale() override { return m_settings.layout.scale; }
  void ReservedD() override {}

  // For tests and diagnostics.
  uint32_t AspectMode() const { return m_settings.layout.mode; }
  const RECT& DestRect() const { return m_rcDest; }
  const RECT& ScreenRect() const { return m_rcScreen; }
  const DibCanvas& Canvas() const { return m_canvas; }

 private:
  // InvalidateRect of the whole client area with erasure; nothing without a window.
  void RequestRepaint();

  ViewSettings m_settings{AspectKeep};
  RECT m_rcScreen = {0, 0, 0, 0};  // destination in screen coordinates, kept by UpdateLayout
  RECT m_rcDest = {0, 0, 0, 0};    // destination in client coordinates
  int32_t m_nNoCrop = 0;           // while set, mode 5 is refused
  DibCanvas m_canvas;
  HWND m_hWnd = nullptr;  // the host's window; not owned
  LiveObject m_live{kLiveView};
};

#endif  // VIEW_DIB_RGB32_VIEW_H
