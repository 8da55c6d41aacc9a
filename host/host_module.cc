/*
 * Finds the library beside the running executable, loads it and keeps its one entry point, through
 * which CreateInstance then makes objects. Load must have succeeded first, otherwise
 * CreateInstance answers E_FAIL.
 */
#include "host_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool LumivexModule::Load(std::string* error) {
  // An absolute path: the library beside the program, never one found through the current
  // directory.
  m_path = ProgramFolder() + "/libLumivex.so";
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* why = dlerror();
    *error = "cannot load " + m_path + ": " + (why ? why : "unknown error");
    return false;
  }
  m_pfnGetClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(m_handle, "DllGetClassObject"));
  if (!m_pfnGetClassObject) {
    *error = m_path + " has no DllGetClassObject";
    return false;
  }
  return true;
}

HRESULT LumivexModule::CreateInstance(REFCLSID clsid, REFIID riid, void** ppv) const {
  if (!m_pfnGetClassObject) return E_FAIL;
  void* p = nullptr;
  HRESULT hr = m_pfnGetClassObject(clsid, IID_IClassFactory, &p);
  if (FAILED(hr)) return hr;
  IClassFactory* factory = static_cast<IClassFactory*>(p);
  hr = factory->CreateInstance(nullptr, riid, ppv);
  // Released whether or not creation succeeded.
  factory->Release();
  return hr;
}
