#include "player/player_views.h"

#include <new>

#include "view/dib_rgb32_view.h"

RGB32View* CreateDirect3DView() { return nullptr; }

RGB32View* CreateGdiView() { return new (std::nothrow) DibRGB32View(); }
