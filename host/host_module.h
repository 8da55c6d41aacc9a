// Loads libLumivex.so from the folder this program lives in, with dlopen, and creates the
// module's objects through its one export, DllGetClassObject, as any third-party host does.
#ifndef HOST_HOST_MODULE_H
#define HOST_HOST_MODULE_H

#include <string>

#include <lumivex/lumivex.h>

#include "base/com_ref.h"

class LumivexModule {
 public:
  // False, with the reason in *error, when the library or its export cannot be found.
  bool Load(std::string* error);
  const std::string& Path() const { return m_path; }
  // The class's factory, then CreateInstance for riid (no outer object); the factory is
  // released again.
  HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** ppv) const;

 private:
  std::string m_path;
  void* m_handle = nullptr;  // never closed: hosts keep the module loaded
  PFN_DllGetClassObject m_pfnGetClassObject = nullptr;
};

// The folder of the running program.
std::string ProgramFolder();

#endif  // HOST_HOST_MODULE_H
