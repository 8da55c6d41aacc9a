#include "player/player_views.h"

#include <new>

#include "view/rgb32_view.h"

#if __has_include("view/dib_rgb32_view.h")
#include "view/dib_rgb32_view.h"
#else
// Transitional until the GDI view is in the build: a view that attaches to any window and
// draws nothing.
class DibRGB32View : public RGB32View {
 public:
  void SetNoCrop(int32_t) override {}
  void ReservedA() override {}
  void SetTag(uint64_t) override {}
  void ReservedB() override {}
  void ReservedC() override {}
  void SetAspectMode(uint32_t) override {}
  void UpdateLayout() override {}
  HWND GetWindowHandle() override { return m_hWnd; }
  void SetWindowHandle(HWND h) override { m_hWnd = h; }
  HWND AttachWindow(HWND h) override { return m_hWnd = h; }
  int32_t DrawFrame(BITMAPINFOHEADER*, const BYTE*, int32_t) override { return 1; }
  int32_t IsReady() override { return 1; }
  void SetAspectRatio(int32_t, int32_t) override {}
  void SetScale(double) override {}
  double GetScale() override { return 0.0; }
  void ReservedD() override {}

 private:
  HWND m_hWnd = nullptr;
};
#endif

RGB32View* CreateDirect3DView() { return nullptr; }

RGB32View* CreateGdiView() { return new (std::nothrow) DibRGB32View(); }
