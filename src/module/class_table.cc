// The table of creatable classes and the module's one export. Each row's create function is
// declared by its component.
#include <lumivex/lumivex.h>

#include "camera/capture_camera_adapter.h"
#include "frame/class_factory.h"
#include "player/lumivex_player.h"

const ClassTableRow g_ClassTable[2] = {
    {L"Create Lumivex", &CLSID_Lumivex, CreateLumivexInstance},
    {L"Create CaptureCamera", &CLSID_CaptureCamera, CreateCaptureCameraInstance},
};

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,
                                                                           REFIID riid,
                                                                           void** ppv) {
  return GetClassObjectFromTable(g_ClassTable, sizeof g_ClassTable / sizeof g_ClassTable[0],
                                 rclsid, riid, ppv);
}
