/*
 * Loads two libraries in order and looks up two functions by name; a failed step returns early,
 * and a missing function leaves its pointer null.
 */
#include "view/ostrafen_binding.h"

OstrafenEntryPoints LoadOstrafenLibrary() {
  OstrafenEntryPoints entries;
  if (!LoadLibraryW(L"d3dx9_43.dll")) return entries;
  entries.hModule = LoadLibraryW(L"Ostrafen.dll");
  if (!entries.hModule) return entries;
  entries.pfnCreate =
      reinterpret_cast<PFN_Ostrafen_Create>(GetProcAddress(entries.hModule, "Ostrafen_Create"));
  entries.pfnDestroy =
      reinterpret_cast<PFN_Ostrafen_Destroy>(GetProcAddress(entries.hModule, "Ostrafen_Destroy"));
  return entries;
}
