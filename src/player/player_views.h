// The two views the player can make for a window: the GPU view, tried first, and the GDI
// view, the fallback. Each returns a new view, or null when it cannot be allocated.
#ifndef PLAYER_PLAYER_VIEWS_H
#define PLAYER_PLAYER_VIEWS_H

#include <memory>

#include "view/rgb32_view.h"

std::unique_ptr<RGB32View> CreateDirect3DView();
std::unique_ptr<RGB32View> CreateGdiView();

#endif  // PLAYER_PLAYER_VIEWS_H
