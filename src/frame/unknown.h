// Object identity and reference counting shared by every class of the system.
//
// Each object derives first from scombase::CUnknown, which holds the one reference count of
// the object; the IUnknown methods of every interface forward to it (DECLARE_IUNKNOWN), so all
// interfaces share the count and a query through any of them sees the object's whole table.
// Counts change only by interlocked operations: references may be taken and dropped on any
// thread, and the object is destroyed on the thread that drops the last one.
#ifndef FRAME_UNKNOWN_H
#define FRAME_UNKNOWN_H

#include "platform/win32.h"

namespace scombase {

// The identity of an object: QueryInterface, AddRef and Release that never forward.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
 public:
  CUnknown();
  virtual ~CUnknown();

  // Answers IID_IUnknown with this identity; every other identifier fails with
  // E_NOINTERFACE and a null output. A null output pointer gives E_POINTER.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Returns the count after the increment (never 0).
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  // Returns the count after the decrement; at 0 the object is destroyed and 0 returned. The
  // count is held at 1 while the destructor runs, so references that the destructor takes and
  // drops do not destroy the object a second time.
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  INonDelegatingUnknown* GetOwner() const { return m_pOwner; }
  LONG GetRefCount() const { return __atomic_load_n(&m_nRef, __ATOMIC_SEQ_CST); }

 protected:
  // Destroys the object when its last reference is gone. A class with a worker thread defers
  // it to that thread when the last reference is dropped there.
  virtual void DeleteSelf() { delete this; }

  INonDelegatingUnknown* const m_pOwner;  // this object's identity; objects are never aggregated
  volatile LONG m_nRef;                   // interlocked only
};

// The per-class lookup answer for one table entry: E_POINTER for a null output, otherwise
// store the interface, add a reference through it and return S_OK.
template <class I>
HRESULT GetInterface(I* pInterface, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pInterface;
  pInterface->AddRef();
  return S_OK;
}

inline HRESULT GetInterface(INonDelegatingUnknown* pIdentity, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pIdentity;
  pIdentity->NonDelegatingAddRef();
  return S_OK;
}

}  // namespace scombase

// The forwarding IUnknown methods, placed in every concrete class that derives from CUnknown.
#define DECLARE_IUNKNOWN                                                             \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {      \
    return GetOwner()->NonDelegatingQueryInterface(riid, ppv);                       \
  }                                                                                  \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->NonDelegatingAddRef(); } \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->NonDelegatingRelease(); }

#endif  // FRAME_UNKNOWN_H
