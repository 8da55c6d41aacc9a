// A small object of the system's kind for the frame tests: scombase::CUnknown identity, two
// interfaces of its own, and counters of live and destroyed objects.
#ifndef TESTS_FRAME_TEST_OBJECT_H
#define TESTS_FRAME_TEST_OBJECT_H

#include <atomic>

#include "frame/unknown.h"

// {3C1E6F2A-8D44-4B0B-9A51-6F0D3B27C101}
inline constexpr IID IID_ITestFirst = {
    0x3c1e6f2a, 0x8d44, 0x4b0b, {0x9a, 0x51, 0x6f, 0x0d, 0x3b, 0x27, 0xc1, 0x01}};
// {3C1E6F2A-8D44-4B0B-9A51-6F0D3B27C102}
inline constexpr IID IID_ITestSecond = {
    0x3c1e6f2a, 0x8d44, 0x4b0b, {0x9a, 0x51, 0x6f, 0x0d, 0x3b, 0x27, 0xc1, 0x02}};
// An identifier that no test object answers. {3C1E6F2A-8D44-4B0B-9A51-6F0D3B27C1FF}
inline constexpr IID IID_ITestMissing = {
    0x3c1e6f2a, 0x8d44, 0x4b0b, {0x9a, 0x51, 0x6f, 0x0d, 0x3b, 0x27, 0xc1, 0xff}};

struct ITestFirst : IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;

 protected:
  ~ITestFirst() = default;
};

struct ITestSecond : IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;

 protected:
  ~ITestSecond() = default;
};

class CTestObject : public scombase::CUnknown, public ITestFirst, public ITestSecond {
 public:
  // refInDestructor: the destructor takes and drops references through the object's own
  // interfaces, as a class does that releases its parts through itself.
  explicit CTestObject(bool refInDestructor = false) : m_bRefInDestructor(refInDestructor) {
    ++s_nLive;
  }
  ~CTestObject() override {
    if (m_bRefInDestructor) {
      ITestFirst* pFirst = this;
      ITestSecond* pSecond = this;
      pFirst->AddRef();
      pSecond->Release();
      void* p = nullptr;
      if (SUCCEEDED(pFirst->QueryInterface(IID_ITestSecond, &p)))
        static_cast<ITestSecond*>(p)->Release();
    }
    --s_nLive;
    ++s_nDestroyed;
  }

  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_ITestFirst))
      return scombase::GetInterface(static_cast<ITestFirst*>(this), ppv);
    if (IsEqualGUID(riid, IID_ITestSecond))
      return scombase::GetInterface(static_cast<ITestSecond*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Second() override { return 2; }

  ITestFirst* first() { return this; }
  ITestSecond* second() { return this; }
  scombase::INonDelegatingUnknown* identity() { return this; }

  static inline std::atomic<int> s_nLive{0};
  static inline std::atomic<int> s_nDestroyed{0};

 private:
  const bool m_bRefInDestructor;
};

#endif  // TESTS_FRAME_TEST_OBJECT_H
