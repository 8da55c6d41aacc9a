// The two views the player can make for a window: the GPU view, tried first, and the GDI
// view, the fallback. Each returns a new view owned by the caller (delete), or null when it
// cannot be allocated.
#ifndef PLAYER_PLAYER_VIEWS_H
#define PLAYER_PLAYER_VIEWS_H

class RGB32View;

RGB32View* CreateDirect3DView();
RGB32View* CreateGdiView();

#endif  // PLAYER_PLAYER_VIEWS_H
