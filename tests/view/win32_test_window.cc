// The window tests' host side on Windows: top-level Win32 windows of the test's own, painted
// with their background colour, read back with BitBlt from the window's DC. An expose is an
// update region that something (the view's repaint request) left on the window; nothing
// processes the window's messages, so the region stays until Exposed() looks at it.
#include "view/test_window.h"

#include "fakes/win32_screen_window.h"

namespace {

const wchar_t kClassName[] = L"LvxTestWindow";
// These windows are read back from their own DC, wherever they are. They keep to the screen's
// right part, from this column on, so that they never cover the windows that tests read back
// from the screen (tests/fakes/win32_screen_window.h), which keep to its left part.
constexpr int kLeft = kScreenReadRegionWidth;

// Paints the background with the window's brush (kept in its user data); the rest is the
// default handling.
LRESULT CALLBACK TestWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(h, &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, reinterpret_cast<HBRUSH>(GetWindowLongPtrW(h, GWLP_USERDATA)));
    return 1;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void RegisterTestClass() {
  static const bool registered = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
}

HWND AsHwnd(XWindowId id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

}  // namespace

TestDisplay::TestDisplay() : m_dpy(nullptr) {}
TestDisplay::~TestDisplay() = default;
bool TestDisplay::HasShm() const { return false; }

// The border is X11's: Windows draws no border of a given width, so there is none here.
TestWindow::TestWindow(const TestDisplay&, int w, int h, Rgb background, int x, int y, int)
    : m_dpy(nullptr), m_width(w), m_height(h) {
  RegisterTestClass();
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"", WS_POPUP,
                              kLeft + x, y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return;
  HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF,
                                      background & 0xFF));
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
  // At the bottom of the stack: it hides no other program's windows.
  SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);  // paints the background now
  m_window = static_cast<XWindowId>(reinterpret_cast<uintptr_t>(hwnd));
}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Resize(int w, int h) {
  SetWindowPos(AsHwnd(m_window), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateWindow(AsHwnd(m_window));
  m_width = w;
  m_height = h;
}

void TestWindow::Move(int x, int y) {
  SetWindowPos(AsHwnd(m_window), nullptr, kLeft + x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TestWindow::Destroy() {
  if (!m_window) return;
  HWND hwnd = AsHwnd(m_window);
  HBRUSH brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  DestroyWindow(hwnd);
  if (brush) DeleteObject(brush);
  m_window = 0;
}

void TestWindow::WatchExposures() { ValidateRect(AsHwnd(m_window), nullptr); }

bool TestWindow::Exposed() {
  RECT r;
  const bool any = GetUpdateRect(AsHwnd(m_window), &r, FALSE) != 0;
  ValidateRect(AsHwnd(m_window), nullptr);
  return any;
}

std::vector<Rgb> TestWindow::ReadBack() const {
  std::vector<Rgb> out(static_cast<size_t>(m_width) * m_height, 0);
  HWND hwnd = AsHwnd(m_window);
  HDC windowDC = GetDC(hwnd);
  if (!windowDC) return out;
  std::vector<uint32_t> px;
  if (ReadDcPixels(windowDC, 0, 0, m_width, m_height, &px)) out.swap(px);
  ReleaseDC(hwnd, windowDC);
  return out;
}
