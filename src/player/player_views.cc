/*
 * Allocates the concrete views with nothrow new, hiding their types behind RGB32View.
 */
#include "player/player_views.h"

#include <new>

#include "view/d3d_rgb32_view.h"
#include "view/dib_rgb32_view.h"

RGB32View* CreateDirect3DView() { return new (std::nothrow) D3DRGB32View(); }

RGB32View* CreateGdiView() { return new (std::nothrow) DibRGB32View(); }
