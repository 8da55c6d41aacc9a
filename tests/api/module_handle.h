// Loads the built module the way a third-party host does: from the folder this test program
// lives in, and DllGetClassObject found with dlsym (GetProcAddress on Windows). By default that
// is libLumivexTest.so, the module built from the same objects with one more export for the
// tests' live-object check (live_object_check.cc); a path names any other. On Windows it is
// Lumivex.dll, loaded with LoadLibraryExW from its folder. Only include/ is on the include path of the black-box
// tests.
#ifndef TESTS_API_MODULE_HANDLE_H
#define TESTS_API_MODULE_HANDLE_H

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#endif

#include "../fixtures/subprocess.h"

#include <string>

#include <lumivex/lumivex.h>

class ModuleHandle {
 public:
#ifdef _WIN32
  static std::string DefaultPath() { return lvxtest::BinDirectory() + "\\Lumivex.dll"; }

  explicit ModuleHandle(const std::string& path = DefaultPath()) {
    // The libraries the module imports come from its own folder, then System32.
    HMODULE h = LoadLibraryExW(std::filesystem::path(path).wstring().c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    m_handle = h;
    if (h)
      m_getClassObject =
          reinterpret_cast<PFN_DllGetClassObject>((void*)GetProcAddress(h, "DllGetClassObject"));
    else
      m_error = "LoadLibraryExW failed with " + std::to_string(GetLastError());
  }
#else
  static std::string DefaultPath() { return lvxtest::BinDirectory() + "/libLumivexTest.so"; }

  explicit ModuleHandle(const std::string& path = DefaultPath()) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle)
      m_getClassObject =
          reinterpret_cast<PFN_DllGetClassObject>(dlsym(m_handle, "DllGetClassObject"));
    else
      m_error = dlerror();
  }
#endif
  // The module is never unloaded by its hosts; the handle is simply dropped.
  ~ModuleHandle() = default;
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  bool ok() const { return m_handle && m_getClassObject; }
  void* handle() const { return m_handle; }
  // Why the module did not load.
  const std::string& error() const { return m_error; }
  PFN_DllGetClassObject getClassObject() const { return m_getClassObject; }

  // DllGetClassObject for IClassFactory; null when it fails.
  IClassFactory* Factory(REFCLSID clsid) const {
    void* p = nullptr;
    if (!ok() || FAILED(m_getClassObject(clsid, IID_IClassFactory, &p))) return nullptr;
    return static_cast<IClassFactory*>(p);
  }

 private:
  void* m_handle = nullptr;
  PFN_DllGetClassObject m_getClassObject = nullptr;
  std::string m_error;
};

#endif  // TESTS_API_MODULE_HANDLE_H
