// The library's two entry points: the Direct3D 9 renderer on Windows, the EGL one elsewhere.
#ifdef _WIN32
#include "ostrafen/d3d9_renderer.h"
using OstrafenPlatformRenderer = ostrafen::D3d9Renderer;
#else
#include "ostrafen/gles_renderer.h"
using OstrafenPlatformRenderer = ostrafen::GlesRenderer;
#endif

#ifndef OSTRAFEN_OMIT_CREATE
OstrafenRenderer* Ostrafen_Create() { return OstrafenPlatformRenderer::Create(); }
#endif

#ifndef OSTRAFEN_OMIT_DESTROY
void Ostrafen_Destroy(OstrafenRenderer* pRenderer) {
  delete static_cast<OstrafenPlatformRenderer*>(pRenderer);
}
#endif
