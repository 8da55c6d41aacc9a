// The module's entry point. On Windows the loader calls DllMain; here a load-time constructor
// calls it with the process-attach reason.
#include "frame/base_services.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

namespace {

// Loads the base services on process attach; a failure never stops the module from loading
// (it shows later as g_IsInitBaseOk being 0). Nothing is undone on detach.
BOOL DllMain(HMODULE, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) LoadBaseServices();
  return TRUE;
}

__attribute__((constructor)) void ModuleEntry() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }

}  // namespace
