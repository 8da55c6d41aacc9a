#include "view/d3d_rgb32_view.h"

#include "frame/base_services.h"
#include "view/drawable_frame.h"
#include "view/view_geometry.h"

namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

D3DRGB32View::D3DRGB32View() : D3DRGB32View(LoadOstrafenLibrary()) {}

D3DRGB32View::D3DRGB32View(const OstrafenEntryPoints& entries)
    : m_hLibrary(entries.hModule),
      m_pfnCreate(entries.pfnCreate),
      m_pfnDestroy(entries.pfnDestroy) {}

D3DRGB32View::~D3DRGB32View() {
  ReleaseResources();
  if (m_hLibrary) FreeLibrary(m_hLibrary);
}

void D3DRGB32View::ReleaseResources() {
  if (m_hSurface) {
    m_pRenderer->ReleaseSurface(m_hSurface);
    m_hSurface = 0;
  }
  if (m_pRenderer) {
    m_pfnDestroy(m_pRenderer);
    m_pRenderer = nullptr;
  }
  m_hTarget = 0;
}

int D3DRGB32View::MakeResources(int32_t w, int32_t h) {
  ReleaseResources();
  if (!m_pfnCreate || !m_pfnDestroy) return 0;
  m_pRenderer = m_pfnCreate();
  if (m_pRenderer) {
    RECT window = {0, 0, 0, 0};  // Windows leaves it as it is when the call fails (no window)
    GetWindowRect(m_hWnd, &window);
    m_nWindowWidth = window.right - window.left;
    m_nWindowHeight = window.bottom - window.top;
    m_hTarget = m_pRenderer->CreateTarget(m_hWnd, m_nWindowWidth, m_nWindowHeight,
                                          kOstrafenDoubleBuffered);
    // Without a target (no such window, a visual no configuration matches, a window that
    // another view's target already covers) the view can't draw there.
    const RECT whole = {0, 0, w, h};
    if (m_hTarget) m_hSurface = m_pRenderer->CreateSurface(w, h, kOstrafenFormatBGRA32, &whole);
  }
  if (!m_hSurface) return GiveUpResources();
  m_pRenderer->FillSurface(m_hSurface, 128, 128, 128);
  m_nClearCountdown = kClearFrames;
  m_bRetryPending = false;
  return 1;
}

int D3DRGB32View::GiveUpResources() {
  ReleaseResources();
  m_bRetryPending = true;
  m_nFailedAtNS = NowNS();
  return 0;
}

bool D3DRGB32View::MayRetry() const {
  return !m_bRetryPending || NowNS() - m_nFailedAtNS >= kRetryIntervalNS;
}

void D3DRGB32View::RequestRepaint() { InvalidateRect(m_hWnd, nullptr, TRUE); }

void D3DRGB32View::SetAspectMode(uint32_t mode) {
  m_settings.layout.mode = mode;
  RequestRepaint();
}

void D3DRGB32View::SetAspectRatio(int32_t num, int32_t den) {
  m_settings.SetAspectRatio(num, den);
}

void D3DRGB32View::SetScale(double scale) {
  m_settings.layout.scale = scale;
  RequestRepaint();
}

HWND D3DRGB32View::AttachWindow(HWND hWnd) {
  m_hWnd = hWnd;
  // No target can be made for a null window: no renderer is tried for it.
  if (!hWnd) return nullptr;
  return MakeResources(m_settings.layout.frameWidth, m_settings.layout.frameHeight) ? hWnd
                                                                                    : nullptr;
}

int32_t D3DRGB32View::DrawFrame(BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip) {
  m_settings.flip = flip;
  if (!header) return 0;
  const int32_t w = header->biWidth;
  int32_t h = header->biHeight;
  if (h > 0 && (h & 1)) {
    // The surface's height is even: the last row is dropped, and the caller's header says so.
    h -= 1;
    header->biHeight = h;
  }
  // The renderer copies a whole surface from the pixel pointer: only a buffer that holds the
  // whole picture is handed to it.
  if (!IsDrawableBgraFrame(header, pixels)) return 0;

  // A new frame size replaces the whole renderer, not only the surface.
  if (m_settings.FollowFrame(w, h) && MayRetry()) MakeResources(w, h);
  if (!m_pRenderer && !(MayRetry() && MakeResources(w, h))) return 0;

  RECT window = {0, 0, 0, 0};  // as it is when the call fails: a window without area
  GetWindowRect(m_hWnd, &window);
  const int32_t windowWidth = window.right - window.left;
  const int32_t windowHeight = window.bottom - window.top;
  if (windowWidth != m_nWindowWidth || windowHeight != m_nWindowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0) return 0;
    m_nWindowWidth = windowWidth;
    m_nWindowHeight = windowHeight;
    m_pRenderer->ReleaseTarget(m_hTarget);
    m_hTarget = m_pRenderer->CreateTarget(m_hWnd, windowWidth, windowHeight,
                                          kOstrafenDoubleBuffered);
    if (!m_hTarget) return GiveUpResources();
  }

  RECT client = {0, 0, 0, 0};
  const bool haveClient = GetClientRect(m_hWnd, &client) != FALSE;
  const RECT source = m_settings.layout.mode == AspectCrop
                          ? ViewCropSourceRect(w, h, haveClient ? &client : nullptr)
                          : RECT{0, 0, w, h};
  const RECT dest = ViewDestinationRect(client, m_settings.layout);
  if (!SameRect(dest, m_rcDest)) m_nClearCountdown = kClearFrames;
  m_rcDest = dest;
  const bool clear = m_nClearCountdown > 0;

  if (m_pRenderer->NeedsReset() &&
      !MakeResources(m_settings.layout.frameWidth, m_settings.layout.frameHeight))
    return 0;

  m_pRenderer->UpdateSurface(m_hSurface, pixels);
  m_pRenderer->BeginFrame(m_hTarget, clear ? 1 : 0, 0);
  m_pRenderer->DrawSurface(m_hSurface, 1.0f, flip != 0, &m_rcDest, &source);
  m_pRenderer->PresentWindow(m_hWnd);
  if (m_nClearCountdown > 0) --m_nClearCountdown;
  return 1;
}
