// The base services: the clock library loaded by name at start-up, and the flag that records
// whether it was loaded completely. The log sink (qx_log/qx_log.h) is linked directly.
#ifndef FRAME_BASE_SERVICES_H
#define FRAME_BASE_SERVICES_H

#include <atomic>

#include "korvane/korvane.h"
#include "platform/win32.h"
#include "qx_log/qx_log.h"

// 1 once the base services are loaded completely; objects' Init fails while it is 0.
extern std::atomic<int32_t> g_IsInitBaseOk;

// Entry points, filled by LoadBaseServices; the library is never freed.
extern PFN_QX_GetTimeBaseNS g_pfnQX_GetTimeBaseNS;
extern PFN_QX_GetTimeNS g_pfnQX_GetTimeNS;
extern PFN_QX_SleepToNS g_pfnQX_SleepToNS;
extern PFN_QX_SaveImage g_pfnQX_SaveImage;  // optional

// Loads "Korvane.dll" and resolves its entry points, logging the first failure. Returns 1 on
// success (or when already loaded), 0 on failure. Run once by the module entry point.
int LoadBaseServices();

// Nanoseconds from the base services' monotonic clock. Without the base services (objects then
// refuse Init, but a host may still drive them) the same clock is read directly.
int64_t NowNS();

#endif  // FRAME_BASE_SERVICES_H
