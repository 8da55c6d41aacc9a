// COM initialisation without a COM run time: a per-thread count.
#include "platform/win32.h"

namespace {
thread_local int t_coInitCount = 0;
}

HRESULT CoInitialize(LPVOID) { return t_coInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_coInitCount > 0) --t_coInitCount;
}

int CoInitializeCountForThisThread() { return t_coInitCount; }
