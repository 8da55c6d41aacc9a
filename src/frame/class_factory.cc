/*
 * Looks up a class id in a table and hands out a factory bound to the matching row, whose create
 * function later builds the objects. The factory is born with the caller's reference, so the
 * lookup adds none, and it deletes itself when its count reaches 0.
 */
#include "frame/class_factory.h"

#include <new>


std::atomic<LONG> g_nModuleLocks{0};

CFactory::CFactory(const ClassTableRow* pRow) : m_nRef(1), m_pRow(pRow) {}

HRESULT CFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CFactory::AddRef() { return (ULONG)InterlockedIncrement(&m_nRef); }

ULONG CFactory::Release() {
  LONG n = InterlockedDecrement(&m_nRef);
  // The local n is returned because m_nRef is gone after the delete.
  if (n == 0) delete this;
  return (ULONG)n;
}

HRESULT CFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) {
  // Objects are never aggregated: an outer object is accepted only for IID_IUnknown and is
  // then not handed to the new object.
  if (pOuter && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  scombase::INonDelegatingUnknown* pObject = m_pRow->pfnCreate(pOuter, &hr);
  if (FAILED(hr)) return hr;
  if (!pObject) return E_OUTOFMEMORY;
  // The new object has a count of 1; a successful query makes it 2 and the release below brings it
  // back to 1, the caller's reference.
  hr = pObject->NonDelegatingQueryInterface(riid, ppv);
  // Drops the create-time reference: destroys the object when the query failed.
  pObject->NonDelegatingRelease();
  return hr;
}

HRESULT CFactory::LockServer(BOOL fLock) {
  if (fLock) ++g_nModuleLocks;
  else --g_nModuleLocks;
  return S_OK;
}

HRESULT GetClassObjectFromTable(const ClassTableRow* pTable, size_t nRows, REFCLSID rclsid,
                                REFIID riid, void** ppv) {
  // Checked before the table, so an unsupported interface gives E_NOINTERFACE even for an unknown
  // class.
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory))
    return E_NOINTERFACE;
  for (size_t i = 0; i < nRows; ++i) {
    if (memcmp(pTable[i].pClsid, &rclsid, sizeof(CLSID)) != 0) continue;
    // Tested only after a match: an unknown class reports CLASS_E_CLASSNOTAVAILABLE even with a
    // null ppv.
    if (!ppv) return E_POINTER;
    CFactory* pFactory = new (std::nothrow) CFactory(&pTable[i]);
    if (!pFactory) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    *ppv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}
