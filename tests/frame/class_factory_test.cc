// The class lookup behind DllGetClassObject and CFactory, over a class table of the test's own.
#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <lumivex/lumivex.h>

#include "frame/class_factory.h"
#include "frame/test_object.h"

namespace {

// {A7E3B1C0-5D2F-4E8A-B1C9-2F6D8E4A0001}
constexpr CLSID CLSID_TestObject = {
    0xa7e3b1c0, 0x5d2f, 0x4e8a, {0xb1, 0xc9, 0x2f, 0x6d, 0x8e, 0x4a, 0x00, 0x01}};
// {A7E3B1C0-5D2F-4E8A-B1C9-2F6D8E4A0002}
constexpr CLSID CLSID_TestFailing = {
    0xa7e3b1c0, 0x5d2f, 0x4e8a, {0xb1, 0xc9, 0x2f, 0x6d, 0x8e, 0x4a, 0x00, 0x02}};
// {A7E3B1C0-5D2F-4E8A-B1C9-2F6D8E4A0003}
constexpr CLSID CLSID_TestEmpty = {
    0xa7e3b1c0, 0x5d2f, 0x4e8a, {0xb1, 0xc9, 0x2f, 0x6d, 0x8e, 0x4a, 0x00, 0x03}};
// Differs from CLSID_TestObject in its last byte only. {A7E3B1C0-...-2F6D8E4A0081}
constexpr CLSID CLSID_TestUnknown = {
    0xa7e3b1c0, 0x5d2f, 0x4e8a, {0xb1, 0xc9, 0x2f, 0x6d, 0x8e, 0x4a, 0x00, 0x81}};

// A failure code of the create function's own, to be passed through unchanged.
constexpr HRESULT kCreateFailure = (HRESULT)0x80071234;

std::atomic<int> g_nCreates{0};       // calls of CreateTest
std::atomic<int> g_nShadowCreates{0}; // calls of CreateShadow
std::atomic<IUnknown*> g_pLastOuter{nullptr};

// The pattern of the system's create functions: construct, take the one reference through an
// interface, report 0.
scombase::INonDelegatingUnknown* CreateTest(IUnknown* pOuter, HRESULT* phr) {
  ++g_nCreates;
  g_pLastOuter = pOuter;
  auto* obj = new (std::nothrow) CTestObject;
  if (!obj) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  obj->first()->AddRef();
  *phr = S_OK;
  return obj->identity();
}

scombase::INonDelegatingUnknown* CreateShadow(IUnknown* pOuter, HRESULT* phr) {
  ++g_nShadowCreates;
  return CreateTest(pOuter, phr);
}

scombase::INonDelegatingUnknown* CreateFailing(IUnknown*, HRESULT* phr) {
  ++g_nCreates;
  *phr = kCreateFailure;
  return nullptr;
}

// Reports success but returns nothing.
scombase::INonDelegatingUnknown* CreateNothing(IUnknown*, HRESULT* phr) {
  ++g_nCreates;
  *phr = S_OK;
  return nullptr;
}

// The second row has the first row's class identifier: the first row must win.
const ClassTableRow kRows[] = {
    {L"Create Test", &CLSID_TestObject, CreateTest},
    {L"Create Shadow", &CLSID_TestObject, CreateShadow},
    {L"Create Failing", &CLSID_TestFailing, CreateFailing},
    {L"Create Nothing", &CLSID_TestEmpty, CreateNothing},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// An outer object that must never be touched: objects are never aggregated.
struct UntouchableOuter : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override {
    ++calls;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++calls, 1; }
  ULONG STDMETHODCALLTYPE Release() override { return ++calls, 1; }
  int calls = 0;
};

void* const kUntouched = reinterpret_cast<void*>(0x5A5A5A5A);

IClassFactory* GetFactory(REFCLSID clsid) {
  void* p = nullptr;
  if (FAILED(GetClassObjectFromTable(kRows, kRowCount, clsid, IID_IClassFactory, &p)))
    return nullptr;
  return static_cast<IClassFactory*>(p);
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nCreates = 0;
    g_nShadowCreates = 0;
    g_pLastOuter = nullptr;
  }
  void TearDown() override { EXPECT_EQ(CTestObject::s_nLive.load(), 0) << "an object leaked"; }
};

// The interface is checked before the class is looked up; an unknown class is not available;
// the output is written only on success, with a factory that holds exactly one reference.
TEST_F(FactoryTest, GetClassObjectChecksInterfaceThenClass) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"factory interface", &CLSID_TestObject, &IID_IClassFactory, S_OK},
      {"IUnknown", &CLSID_TestObject, &IID_IUnknown, S_OK},
      {"another row", &CLSID_TestFailing, &IID_IClassFactory, S_OK},
      {"unknown class", &CLSID_TestUnknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"unknown class, IUnknown", &CLSID_TestUnknown, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
      {"known class, other interface", &CLSID_TestObject, &IID_ITestFirst, E_NOINTERFACE},
      {"known class, player interface", &CLSID_TestObject, &IID_ILumivex, E_NOINTERFACE},
      {"unknown class, other interface", &CLSID_TestUnknown, &IID_ITestFirst, E_NOINTERFACE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    void* p = kUntouched;
    EXPECT_EQ(GetClassObjectFromTable(kRows, kRowCount, *c.clsid, *c.iid, &p), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(p, kUntouched);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(static_cast<IClassFactory*>(p)->Release(), 0u);
    } else {
      EXPECT_EQ(p, kUntouched);
    }
  }
  void* p = kUntouched;
  EXPECT_EQ(GetClassObjectFromTable(kRows, 0, CLSID_TestObject, IID_IClassFactory, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, kUntouched);
  EXPECT_EQ(g_nCreates.load(), 0) << "no lookup creates an object";
}

// Each call gives a new factory; the first row with the class identifier serves it.
TEST_F(FactoryTest, FirstMatchingRowServes) {
  IClassFactory* a = GetFactory(CLSID_TestObject);
  IClassFactory* b = GetFactory(CLSID_TestObject);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  void* obj = nullptr;
  ASSERT_EQ(a->CreateInstance(nullptr, IID_ITestFirst, &obj), S_OK);
  EXPECT_EQ(static_cast<ITestFirst*>(obj)->Release(), 0u);
  EXPECT_EQ(g_nCreates.load(), 1);
  EXPECT_EQ(g_nShadowCreates.load(), 0);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

// AddRef and Release count atomically from 1; the query answers IUnknown and IClassFactory
// with the factory itself and a new reference, and nothing else.
TEST_F(FactoryTest, CountingAndQuery) {
  IClassFactory* f = GetFactory(CLSID_TestObject);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->AddRef(), 2u);
  void* p = nullptr;
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(f));
  EXPECT_EQ(f->QueryInterface(IID_IClassFactory, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(f));
  for (const IID* iid : {&IID_ITestFirst, &IID_ICaptureStreamEx}) {
    p = kUntouched;
    EXPECT_EQ(f->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(f->Release(), 3u);
  EXPECT_EQ(f->Release(), 2u);
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(f->Release(), 0u);  // destroyed (a leak would show under the leak checker)
}

// LockServer moves the module lock count by one per call and always answers 0.
TEST_F(FactoryTest, LockServer) {
  IClassFactory* f = GetFactory(CLSID_TestObject);
  ASSERT_NE(f, nullptr);
  const LONG before = g_nModuleLocks.load();
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(f->LockServer(7), S_OK);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(g_nModuleLocks.load(), before + 1);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(g_nModuleLocks.load(), before);
  EXPECT_EQ(f->Release(), 0u);
}

enum class Out { kObject, kIdentity, kNull, kUntouched };

struct CreateCase {
  const char* name;
  const CLSID* clsid;
  bool withOuter;
  const IID* iid;
  bool nullOutput;
  HRESULT expected;
  Out out;
  int creates;  // calls of the row's create function
};

// CreateInstance: aggregation refused before anything is made; the create function's failure
// passed through; the query's answer returned, with the object destroyed when it failed and
// holding exactly the caller's reference when it succeeded.
TEST_F(FactoryTest, CreateInstance) {
  const CreateCase kCases[] = {
      {"own interface", &CLSID_TestObject, false, &IID_ITestSecond, false, S_OK, Out::kObject, 1},
      {"IUnknown", &CLSID_TestObject, false, &IID_IUnknown, false, S_OK, Out::kIdentity, 1},
      {"outer with IUnknown", &CLSID_TestObject, true, &IID_IUnknown, false, S_OK,
       Out::kIdentity, 1},
      {"outer with another interface", &CLSID_TestObject, true, &IID_ITestFirst, false,
       CLASS_E_NOAGGREGATION, Out::kUntouched, 0},
      {"outer with another interface, failing row", &CLSID_TestFailing, true, &IID_ITestFirst,
       false, CLASS_E_NOAGGREGATION, Out::kUntouched, 0},
      {"failing create function", &CLSID_TestFailing, false, &IID_ITestFirst, false,
       kCreateFailure, Out::kUntouched, 1},
      {"interface the class lacks", &CLSID_TestObject, false, &IID_ITestMissing, false,
       E_NOINTERFACE, Out::kNull, 1},
      {"null output", &CLSID_TestObject, false, &IID_ITestFirst, true, E_POINTER,
       Out::kUntouched, 1},
      {"create function that gives nothing", &CLSID_TestEmpty, false, &IID_ITestFirst, false,
       E_OUTOFMEMORY, Out::kUntouched, 1},
  };
  for (const CreateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    g_nCreates = 0;
    g_pLastOuter = nullptr;
    IClassFactory* f = GetFactory(*c.clsid);
    ASSERT_NE(f, nullptr);
    UntouchableOuter outer;
    void* p = kUntouched;
    HRESULT hr =
        f->CreateInstance(c.withOuter ? &outer : nullptr, *c.iid, c.nullOutput ? nullptr : &p);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(g_nCreates.load(), c.creates);
    EXPECT_EQ(outer.calls, 0);
    if (c.creates && c.clsid == &CLSID_TestObject) {
      EXPECT_EQ(g_pLastOuter.load(), c.withOuter ? &outer : nullptr)
          << "the outer reaches the create function";
    }
    switch (c.out) {
      case Out::kUntouched:
        EXPECT_EQ(p, kUntouched);
        break;
      case Out::kNull:
        EXPECT_EQ(p, nullptr);
        break;
      case Out::kObject:
      case Out::kIdentity: {
        ASSERT_NE(p, kUntouched);
        ASSERT_NE(p, nullptr);
        // The caller holds the only reference; an ordinary object that owns itself.
        scombase::INonDelegatingUnknown* identity = nullptr;
        if (c.out == Out::kIdentity) {
          identity = static_cast<scombase::INonDelegatingUnknown*>(p);
        } else {
          void* q = nullptr;
          ASSERT_EQ(static_cast<ITestSecond*>(p)->QueryInterface(IID_IUnknown, &q), S_OK);
          identity = static_cast<scombase::INonDelegatingUnknown*>(q);
          EXPECT_EQ(identity->NonDelegatingRelease(), 1u);
        }
        auto* obj = static_cast<CTestObject*>(static_cast<scombase::CUnknown*>(identity));
        EXPECT_EQ(obj->GetRefCount(), 1);
        EXPECT_EQ(obj->GetOwner(), identity);
        EXPECT_EQ(identity->NonDelegatingRelease(), 0u);
        break;
      }
    }
    EXPECT_EQ(CTestObject::s_nLive.load(), 0);
    EXPECT_EQ(f->Release(), 0u);
  }
}

// Factories and objects made and dropped on several threads at once.
TEST(FactoryThreadTest, ConcurrentCreation) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        IClassFactory* f = GetFactory(CLSID_TestObject);
        void* p = nullptr;
        if (!f || f->CreateInstance(nullptr, IID_ITestFirst, &p) != S_OK) {
          ++failures;
          if (f) f->Release();
          continue;
        }
        f->AddRef();
        failures += f->Release() != 1u;
        failures += f->Release() != 0u;
        failures += static_cast<ITestFirst*>(p)->Release() != 0u;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CTestObject::s_nLive.load(), 0);
}

}  // namespace
