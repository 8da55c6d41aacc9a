/*
 * Implements an object's own identity and reference count. The count starts at 0, so a create
 * function must add the first reference, as CreateLumivexInstance does.
 */
#include "frame/unknown.h"

namespace scombase {

CUnknown::CUnknown() : m_pOwner(this), m_nRef(0) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown)) {
    *ppv = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  LONG n = InterlockedIncrement(&m_nRef);
  return n == 0 ? 1u : (ULONG)n;
}

ULONG CUnknown::NonDelegatingRelease() {
  LONG n = InterlockedDecrement(&m_nRef);
  if (n == 0) {
    // An AddRef and Release pair inside the destructor then runs 1, 2, 1 and never reaches 0.
    InterlockedExchange(&m_nRef, 1);
    DeleteSelf();
    return 0;
  }
  return n < 1 ? 1u : (ULONG)n;
}

}  // namespace scombase
