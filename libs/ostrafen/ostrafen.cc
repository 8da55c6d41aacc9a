// The library's entry points: the Direct3D 9 renderer on Windows, the EGL one elsewhere.
#ifdef _WIN32
#include "ostrafen/d3d9_renderer.h"
using OstrafenPlatformRenderer = ostrafen::D3d9Renderer;
#else
#include "ostrafen/display_connection.h"
#include "ostrafen/gles_renderer.h"
using OstrafenPlatformRenderer = ostrafen::GlesRenderer;
#endif

#ifndef OSTRAFEN_OMIT_CREATE
OstrafenRenderer* Ostrafen_Create() { return OstrafenPlatformRenderer::Create(); }
#endif

#ifndef OSTRAFEN_OMIT_DESTROY
// The base destructor is protected and not virtual, so the cast back to the class Ostrafen_Create
// made is what lets delete run the right destructor; a null pointer stays null and delete ignores
// it.
void Ostrafen_Destroy(OstrafenRenderer* pRenderer) {
  delete static_cast<OstrafenPlatformRenderer*>(pRenderer);
}
#endif

#ifndef _WIN32
// Takes no renderer, since the lock guards the connection that renderers share.
void Ostrafen_SetConnectLock(PFN_OstrafenLockFunction pfnLock, PFN_OstrafenLockFunction pfnUnlock) {
  ostrafen::SetConnectLock(pfnLock, pfnUnlock);
}
#endif
