// The library's two entry points.
#include "ostrafen/gles_renderer.h"

#ifndef OSTRAFEN_OMIT_CREATE
OstrafenRenderer* Ostrafen_Create() { return ostrafen::GlesRenderer::Create(); }
#endif

#ifndef OSTRAFEN_OMIT_DESTROY
void Ostrafen_Destroy(OstrafenRenderer* pRenderer) {
  delete static_cast<ostrafen::GlesRenderer*>(pRenderer);
}
#endif
