#include "view/dib_rgb32_view.h"

DibRGB32View::~DibRGB32View() { m_canvas.FreeResources(); }

void DibRGB32View::RequestRepaint() {
  // A null window would mean every window on Windows: never ask for that.
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void DibRGB32View::SetNoCrop(int32_t flag) {
  if (flag != 0 && m_settings.layout.mode == AspectCrop) m_settings.layout.mode = AspectKeep;
  m_nNoCrop = flag;
  RequestRepaint();
}

void DibRGB32View::SetAspectMode(uint32_t mode) {
  if (m_nNoCrop && mode == AspectCrop) return;
  m_settings.layout.mode = mode;
  RequestRepaint();
}

void DibRGB32View::UpdateLayout() {
  const RECT old = m_rcScreen;
  RECT client = {0, 0, 0, 0};  // left as it is when the call fails
  GetClientRect(m_hWnd, &client);
  const RECT dest = ViewDestinationRect(client, m_settings.layout);
  POINT topLeft{dest.left, dest.top}, bottomRight{dest.right, dest.bottom};
  ClientToScreen(m_hWnd, &topLeft);
  ClientToScreen(m_hWnd, &bottomRight);
  m_rcScreen = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  if (m_rcScreen.left != old.left || m_rcScreen.top != old.top ||
      m_rcScreen.right != old.right || m_rcScreen.bottom != old.bottom)
    RequestRepaint();
}

HWND DibRGB32View::AttachWindow(HWND hWnd) {
  m_hWnd = hWnd;
  if (!hWnd) return nullptr;
  RECT window;
  if (GetWindowRect(hWnd, &window)) return hWnd;
  // The window's rectangle can't be read. When the display answers (its screen DC can be had),
  // the window does not exist there (a made-up id, a destroyed window, another server's
  // window) and can't be drawn into. When the display can't be reached at the moment (no
  // display, or a lost one not yet opened again), that can't be told: the view attaches and
  // draws once the window can be reached.
  HDC screen = GetDC(nullptr);
  if (!screen) return hWnd;
  ReleaseDC(nullptr, screen);
  return nullptr;
}

int32_t DibRGB32View::DrawFrame(BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip) {
  m_settings.flip = flip;
  // A header that doesn't describe the pixels would make the copy read or write out of
  // bounds: no drawing, and the stored frame size stays that of the last good frame.
  if (!CheckViewFrame(header, pixels)) return 1;
  m_settings.FollowFrame(header->biWidth, header->biHeight);
  // One reading of the client area serves the geometry and the back buffer. Windows leaves the
  // rectangle as it was when the call fails (no window): it starts empty.
  RECT client = {0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  m_rcDest = ViewDestinationRect(client, m_settings.layout);
  if (!m_hWnd) return 1;

  HDC dc = GetDC(m_hWnd);
  if (!dc) return 1;  // the window is gone, or there is no display
  m_canvas.PrepareBackBuffer(dc, client.right - client.left, client.bottom - client.top,
                             m_rcDest.left, m_rcDest.top, m_rcDest.right - m_rcDest.left,
                             m_rcDest.bottom - m_rcDest.top);
  ReleaseDC(m_hWnd, dc);

  dc = GetDC(m_hWnd);
  if (!dc) return 1;
  m_canvas.Present(dc, header, pixels, m_settings.flip);
  ReleaseDC(m_hWnd, dc);
  return 1;
}

void DibRGB32View::SetAspectRatio(int32_t num, int32_t den) {
  m_settings.SetAspectRatio(num, den);
}

void DibRGB32View::SetScale(double scale) {
  m_settings.layout.scale = scale;
  RequestRepaint();
}
