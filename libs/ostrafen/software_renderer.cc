#include "ostrafen/software_renderer.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrafen {

namespace {

// The software rasterizers' names as their renderers report them (Mesa's llvmpipe and
// softpipe, the swrast driver and its "Software Rasterizer").
const char* const kSoftwareNames[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};

bool ContainsNoCase(const char* text, const char* word) {
  const size_t n = strlen(word);
  for (; *text; ++text) {
    size_t i = 0;
    while (i < n && text[i] && tolower((unsigned char)text[i]) == word[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

typedef int (*PFN_Log)(const wchar_t* format, ...);

// The log sink of the process ("QX_Log"), when one is loaded; the library does not load it.
PFN_Log FindLogSink() {
#ifdef _WIN32
  HMODULE sink = GetModuleHandleW(L"QX_Log.DLL");
  return sink ? reinterpret_cast<PFN_Log>(reinterpret_cast<void*>(GetProcAddress(sink, "QX_Log")))
              : nullptr;
#else
  // The reference taken here is kept: the sink stays loaded while the library may call it.
  void* sink = dlopen("libQX_Log.so", RTLD_NOW | RTLD_NOLOAD);
  return sink ? reinterpret_cast<PFN_Log>(dlsym(sink, "QX_Log")) : nullptr;
#endif
}

// Set once a software rasterizer was refused in this process.
std::atomic<bool> g_refused{false};

// Keeps this library loaded for the rest of the process (its callers load and free it with
// each of their views), so that g_refused is not reset by an unload.
void PinLibrary() {
#ifdef _WIN32
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&g_refused), &self);
#else
  Dl_info info;
  if (dladdr(&g_refused, &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

bool IsSoftwareRasterizerName(const char* pName) {
  if (!pName) return false;
  for (const char* name : kSoftwareNames)
    if (ContainsNoCase(pName, name)) return true;
  return false;
}

bool IsBasicRenderDriver(uint32_t nVendorId, uint32_t nDeviceId) {
  return nVendorId == 0x1414 && nDeviceId == 0x8c;
}

bool SoftwareRendererAllowed() {
#ifdef _WIN32
  char value[4] = {};
  const DWORD n = GetEnvironmentVariableA(kAllowSoftwareRendererVariable, value, sizeof value);
  return n == 1 && value[0] == '1';
#else
  const char* value = getenv(kAllowSoftwareRendererVariable);
  return value && strcmp(value, "1") == 0;
#endif
}

bool SoftwareRendererRefusedBefore() { return g_refused.load() && !SoftwareRendererAllowed(); }

void NoteSoftwareRendererRefused(const char* pName) {
  if (g_refused.exchange(true)) return;
  PinLibrary();
  PFN_Log log = FindLogSink();
  if (!log) return;
  // The name as a wide string (renderer names are ASCII), cut at 127 characters.
  wchar_t name[128] = {};
  for (size_t i = 0; pName && pName[i] && i + 1 < sizeof name / sizeof name[0]; ++i)
    name[i] = (wchar_t)(unsigned char)pName[i];
  log(L"Warn: [Ostrafen] Ostrafen_Create refused the software rasterizer \"%ls\": no GPU "
      L"renderer (LUMIVEX_ALLOW_SOFTWARE_RENDERER=1 allows it)",
      name);
}

}  // namespace ostrafen
