#include "view/ostrafen_binding.h"

#ifndef _WIN32
#include "platform/x11_connection.h"
#endif

OstrafenEntryPoints LoadOstrafenLibrary() {
  OstrafenEntryPoints entries;
  if (!LoadLibraryW(L"d3dx9_43.dll")) return entries;
  entries.hModule = LoadLibraryW(L"Ostrafen.dll");
  if (!entries.hModule) return entries;
  entries.pfnCreate =
      reinterpret_cast<PFN_Ostrafen_Create>(GetProcAddress(entries.hModule, "Ostrafen_Create"));
  entries.pfnDestroy =
      reinterpret_cast<PFN_Ostrafen_Destroy>(GetProcAddress(entries.hModule, "Ostrafen_Destroy"));
#ifndef _WIN32
  // The renderer library opens X connections of its own: it takes the platform layer's lock
  // for opening them, so that no two connects in the module run at once.
  auto pfnSetConnectLock = reinterpret_cast<PFN_Ostrafen_SetConnectLock>(
      GetProcAddress(entries.hModule, "Ostrafen_SetConnectLock"));
  if (pfnSetConnectLock) pfnSetConnectLock(&lvx_x11::LockOpening, &lvx_x11::UnlockOpening);
#endif
  return entries;
}
