// The class table and the class factory behind DllGetClassObject.
#ifndef FRAME_CLASS_FACTORY_H
#define FRAME_CLASS_FACTORY_H

#include <atomic>

#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"

// Builds a new object holding exactly one reference and stores 0 in *phr, or returns null with
// a negative code in *phr. Each creatable class declares its own in its own header.
typedef scombase::INonDelegatingUnknown* (*PFN_CreateInstance)(IUnknown* pOuter, HRESULT* phr);

struct ClassTableRow {
  const wchar_t* pszName;  // display name; not consulted
  const CLSID* pClsid;
  PFN_CreateInstance pfnCreate;
};

// The creatable classes, searched in order.
extern const ClassTableRow g_ClassTable[2];

// Module lock count, changed only by LockServer; nothing else reads it.
extern std::atomic<LONG> g_nModuleLocks;

// The factory for one table row. Starts with a count of 1, owned by DllGetClassObject's caller.
class CFactory : public IClassFactory {
 public:
  explicit CFactory(const ClassTableRow* pRow);
  virtual ~CFactory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 private:
  volatile LONG m_nRef;  // interlocked only
  const ClassTableRow* m_pRow;
  LiveObject m_live{kLiveFactory};
};

// The export's logic, over a table of the caller's choice (the module passes g_ClassTable).
HRESULT GetClassObjectFromTable(const ClassTableRow* pTable, size_t nRows, REFCLSID rclsid,
                                REFIID riid, void** ppv);

#endif  // FRAME_CLASS_FACTORY_H
