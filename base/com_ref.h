// ComRef<T>: holds one COM reference and releases it on every way out of its scope.
//   ComRef<ICaptureStreamEx> s;               // empty
//   src->QueryInterface(IID_X, s.PutVoid());  // the query's reference is now held
//   ComRef<ICaptureStreamControl> c = s.As<ICaptureStreamControl>(IID_ICaptureStreamControl);
//   T* raw = s.Detach();                      // hand the reference to someone else
// Copying adds a reference; moving transfers it. Never throws. T is any interface with
// AddRef, Release and QueryInterface(iid, void**): the holder needs no platform header.
#ifndef BASE_COM_REF_H
#define BASE_COM_REF_H

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Adds a reference of its own to p (null allowed).
  explicit ComRef(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComRef(const ComRef& o) : ComRef(o.m_p) {}
  ComRef(ComRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ComRef& operator=(const ComRef& o) {
    if (this != &o) Reset(o.m_p);
    return *this;
  }
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      T* old = m_p;
      m_p = o.m_p;
      o.m_p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  ~ComRef() { Release(); }

  // Takes over a reference the caller already owns (no AddRef).
  void Attach(T* p) {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  // Gives up the reference without releasing it; the caller owns it now.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Holds p with a reference of its own (null allowed); the old one is released.
  void Reset(T* p = nullptr) {
    if (p) p->AddRef();
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  // Releases the reference now. The pointer is cleared before Release is called, so an object
  // that reaches this holder again from its destructor sees it empty.
  void Release() {
    T* p = m_p;
    m_p = nullptr;
    if (p) p->Release();
  }

  // For an out-parameter: releases what is held and gives the slot to fill.
  T** Put() {
    Release();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // QueryInterface for another interface; empty on failure (hr, when asked, tells why: the
  // query's result, or E_POINTER when nothing is held).
  template <class U, class Iid>
  ComRef<U> As(const Iid& iid) const {
    ComRef<U> out;
    if (m_p) m_p->QueryInterface(iid, out.PutVoid());
    return out;
  }
  template <class U, class Iid, class Result>
  ComRef<U> As(const Iid& iid, Result* hr) const {
    ComRef<U> out;
    const Result r = m_p ? m_p->QueryInterface(iid, out.PutVoid())
                         : static_cast<Result>(0x80004003u);  // E_POINTER
    if (hr) *hr = r;
    return out;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

#endif  // BASE_COM_REF_H
