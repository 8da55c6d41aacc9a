// ScreenTestWindow (Windows only): a test window whose picture is read back from the screen,
// for pictures that a window's own device context does not hold. Under Wine, what Direct3D
// presents goes to the X window directly, and a BitBlt from the window's DC gives only what GDI
// drew there; a BitBlt from the screen DC reads what the X server shows, Direct3D and GDI alike.
//
// A screen read sees whatever lies on top of the window, so every such window in every test
// process of the run holds one named mutex from creation to destruction: no other screen-read
// window exists meanwhile. The windows of other tests keep out of the screen's left part, where
// these are made (kScreenReadRegionWidth); stacking alone would not keep them apart, since
// without a window manager Wine does not keep a topmost window above a newer one. Header only and Windows API alone, for the black-box
// tests too.
#ifndef TESTS_FAKES_WIN32_SCREEN_WINDOW_H
#define TESTS_FAKES_WIN32_SCREEN_WINDOW_H

#include <windows.h>

#include <stdint.h>

#include <vector>

// Screen-read windows lie left of this column; other test windows right of it (the Windows
// test run's screen is 2560 pixels wide).
constexpr int kScreenReadRegionWidth = 1300;

// The w x h pixels at (x, y) of a device context, top row first, each 0x00RRGGBB: one BitBlt
// into a 32-bit DIB. False when that fails.
inline bool ReadDcPixels(HDC dc, int x, int y, int w, int h, std::vector<uint32_t>* pixels) {
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = memory ? CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool ok = false;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    ok = BitBlt(memory, 0, 0, w, h, dc, x, y, SRCCOPY) != 0;
    GdiFlush();
    if (ok) {
      const uint32_t* p = static_cast<const uint32_t*>(bits);
      pixels->assign(p, p + static_cast<size_t>(w) * h);
      for (uint32_t& px : *pixels) px &= 0xFFFFFF;
    }
    SelectObject(memory, old);
  }
  if (dib) DeleteObject(dib);
  if (memory) DeleteDC(memory);
  return ok;
}

class ScreenTestWindow {
 public:
  // A shown, topmost popup window of w x h client pixels at (x, y) of the screen, painted
  // with the background colour (0xRRGGBB). Waits up to 60 s for the other screen-read windows
  // of the run to go; ok() is false when that or the window fails.
  ScreenTestWindow(int w, int h, uint32_t background = 0x000000, int x = 16, int y = 16)
      : m_width(w), m_height(h) {
    m_mutex = CreateMutexW(nullptr, FALSE, L"Local\\LumivexScreenReadWindow");
    if (!m_mutex) return;
    const DWORD wait = WaitForSingleObject(m_mutex, 60000);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      CloseHandle(m_mutex);
      m_mutex = nullptr;
      return;
    }
    m_brush = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF,
                                   background & 0xFF));
    m_hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, ClassName(),
                             L"", WS_POPUP, x, y, w, h, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return;
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_brush));
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(m_hwnd);
  }
  ~ScreenTestWindow() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_brush) DeleteObject(m_brush);
    if (m_mutex) {
      ReleaseMutex(m_mutex);
      CloseHandle(m_mutex);
    }
  }
  ScreenTestWindow(const ScreenTestWindow&) = delete;
  ScreenTestWindow& operator=(const ScreenTestWindow&) = delete;

  bool ok() const { return m_hwnd != nullptr; }
  HWND hwnd() const { return m_hwnd; }
  int width() const { return m_width; }
  int height() const { return m_height; }

  // Sets the client area's size (the window has no frame: the outer size is the same).
  void Resize(int w, int h) {
    SetWindowPos(m_hwnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_width = w;
    m_height = h;
  }

  // Destroys the window now; the screen-read turn stays held until destruction.
  void Destroy() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
  }

  // The client area as the screen shows it: width() x height() pixels, top row first, each
  // 0x00RRGGBB. False when the screen cannot be read.
  bool Read(std::vector<uint32_t>* pixels) const {
    POINT origin = {0, 0};
    if (!ClientToScreen(m_hwnd, &origin)) return false;
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    const bool ok = ReadDcPixels(screen, origin.x, origin.y, m_width, m_height, pixels);
    ReleaseDC(nullptr, screen);
    return ok;
  }

  // The colour of one client pixel (0x00RRGGBB), or 0xFFFFFFFF when the screen cannot be read.
  uint32_t Pixel(int x, int y) const {
    std::vector<uint32_t> px;
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !Read(&px)) return 0xFFFFFFFF;
    return px[static_cast<size_t>(y) * m_width + x];
  }

 private:
  // Paints the background with the brush kept in the window's user data.
  static LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) {
      RECT r;
      GetClientRect(h, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r,
               reinterpret_cast<HBRUSH>(GetWindowLongPtrW(h, GWLP_USERDATA)));
      return 1;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
  static const wchar_t* ClassName() {
    static const bool registered = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = WindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"LvxScreenTestWindow";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return L"LvxScreenTestWindow";
  }

  HANDLE m_mutex = nullptr;  // held (owned) from creation to destruction
  HBRUSH m_brush = nullptr;
  HWND m_hwnd = nullptr;
  int m_width, m_height;
};

#endif  // TESTS_FAKES_WIN32_SCREEN_WINDOW_H
