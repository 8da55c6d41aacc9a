// The renderer library as the Direct3D view loads it: the GPU run time "d3dx9_43.dll" first
// (the renderer library needs it; without it the renderer library is never loaded), then
// "Ostrafen.dll" and its two entry points.
#ifndef VIEW_OSTRAFEN_BINDING_H
#define VIEW_OSTRAFEN_BINDING_H

#include "ostrafen/ostrafen.h"
#include "platform/win32.h"

// What the view holds of the renderer library. The view frees hModule when it is destroyed;
// the renderer is usable only when both entry points are there.
struct OstrafenEntryPoints {
  HMODULE hModule = nullptr;                 // "Ostrafen.dll", null when it was not loaded
  PFN_Ostrafen_Create pfnCreate = nullptr;   // "Ostrafen_Create"
  PFN_Ostrafen_Destroy pfnDestroy = nullptr;  // "Ostrafen_Destroy"
};

// Loads the run time (kept loaded for the life of the process, its handle not kept) and the
// renderer library, and looks up the entry points; on X11 it hands the renderer library the
// platform layer's lock for opening connections (Ostrafen_SetConnectLock). Logs nothing: a
// missing library or entry point only means that the view cannot be attached.
OstrafenEntryPoints LoadOstrafenLibrary();

#endif  // VIEW_OSTRAFEN_BINDING_H
