#include "player/player_views.h"

#include <new>

#include "view/d3d_rgb32_view.h"
#include "view/dib_rgb32_view.h"

std::unique_ptr<RGB32View> CreateDirect3DView() {
  return std::unique_ptr<RGB32View>(new (std::nothrow) D3DRGB32View());
}

std::unique_ptr<RGB32View> CreateGdiView() {
  return std::unique_ptr<RGB32View>(new (std::nothrow) DibRGB32View());
}
