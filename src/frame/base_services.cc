/*
 * Fills four function pointers from a library loaded by name, then raises the ready flag; a
 * missing library or required entry point returns 0 with the flag still 0. Pointers resolved
 * before such a failure stay set, so NowNS can be using the library's clock even while the flag is
 * 0.
 */
#include "frame/base_services.h"

#include <time.h>

std::atomic<int32_t> g_IsInitBaseOk{0};
PFN_QX_GetTimeBaseNS g_pfnQX_GetTimeBaseNS = nullptr;
PFN_QX_GetTimeNS g_pfnQX_GetTimeNS = nullptr;
PFN_QX_SleepToNS g_pfnQX_SleepToNS = nullptr;
PFN_QX_SaveImage g_pfnQX_SaveImage = nullptr;

int LoadBaseServices() {
  if (g_IsInitBaseOk.load() == 1) return 1;
  CoInitialize(nullptr);  // never undone, as on Windows

  HMODULE h = LoadLibraryW(L"Korvane.dll");
  if (!h) {
    QX_Log(L"Error: KorvaneService LoadLibrary Korvane.dll Or libKorvane.dylib Failed");
    return 0;
  }
  g_pfnQX_GetTimeBaseNS = reinterpret_cast<PFN_QX_GetTimeBaseNS>(GetProcAddress(h, "QX_GetTimeBaseNS"));
  if (!g_pfnQX_GetTimeBaseNS) {
    QX_Log(L"Error: KorvaneService GetProcAddress QX_GetTimeBaseNS Failed");
    return 0;
  }
  g_pfnQX_GetTimeNS = reinterpret_cast<PFN_QX_GetTimeNS>(GetProcAddress(h, "QX_GetTimeNS"));
  if (!g_pfnQX_GetTimeNS) {
    QX_Log(L"Error: KorvaneService GetProcAddress QX_GetTimeNS Failed");
    return 0;
  }
  g_pfnQX_SleepToNS = reinterpret_cast<PFN_QX_SleepToNS>(GetProcAddress(h, "QX_SleepToNS"));
  if (!g_pfnQX_SleepToNS) {
    QX_Log(L"Error: KorvaneService GetProcAddress QX_SleepToNS Failed");
    return 0;
  }
  g_pfnQX_SaveImage = reinterpret_cast<PFN_QX_SaveImage>(GetProcAddress(h, "QX_SaveImage"));
  // Optional: a miss leaves the pointer null and loading still succeeds, so test it before a call.
  if (!g_pfnQX_SaveImage) QX_Log(L"Warn: KorvaneService GetProcAddress QX_SaveImage Failed");

  // Stored last, so a thread that reads 1 also sees the required pointers filled.
  g_IsInitBaseOk = 1;
  return 1;
}

int64_t NowNS() {
  if (PFN_QX_GetTimeNS fn = g_pfnQX_GetTimeNS) return fn();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds widen to 64 bits before scaling: 2 s and 5 ns give 2000000005.
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
