// Everything a host needs: the interfaces, records, codes and class GUIDs of the module, its
// version, and its one export, DllGetClassObject.
#ifndef LUMIVEX_LUMIVEX_H
#define LUMIVEX_LUMIVEX_H

#include "capture_camera.h"
#include "capture_stream.h"
#include "color_converter_filter.h"
#include "lvx_types.h"
#include "player.h"
#include "version.h"

// Returns a class factory (IClassFactory) for CLSID_Lumivex or CLSID_CaptureCamera.
// riid must be IID_IUnknown or IID_IClassFactory. The caller owns the one reference.
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);

#ifndef LUMIVEX_NO_EXPORT_DECL
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
#endif

#endif  // LUMIVEX_LUMIVEX_H
