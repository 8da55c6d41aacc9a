// scombase::CUnknown: one identity and one count shared by every interface of an object.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <lumivex/lumivex.h>

#include "frame/test_object.h"

namespace {

class UnknownTest : public ::testing::Test {
 protected:
  void SetUp() override { m_nDestroyedBefore = CTestObject::s_nDestroyed.load(); }
  void TearDown() override { EXPECT_EQ(CTestObject::s_nLive.load(), 0) << "an object leaked"; }
  int Destroyed() const { return CTestObject::s_nDestroyed.load() - m_nDestroyedBefore; }

 private:
  int m_nDestroyedBefore = 0;
};

// References taken through either interface or the identity count once, on one count; a query
// through any interface sees the whole table and answers the one identity.
TEST_F(UnknownTest, InterfacesShareOneCountAndIdentity) {
  auto* obj = new CTestObject;
  EXPECT_EQ(obj->GetRefCount(), 0);
  EXPECT_EQ(obj->first()->AddRef(), 1u);
  EXPECT_EQ(obj->second()->AddRef(), 2u);
  EXPECT_EQ(obj->identity()->NonDelegatingAddRef(), 3u);

  void* viaFirst = nullptr;
  void* viaSecond = nullptr;
  EXPECT_EQ(obj->first()->QueryInterface(IID_IUnknown, &viaFirst), S_OK);
  EXPECT_EQ(obj->second()->QueryInterface(IID_IUnknown, &viaSecond), S_OK);
  EXPECT_EQ(viaFirst, static_cast<void*>(obj->identity()));
  EXPECT_EQ(viaSecond, viaFirst);
  EXPECT_EQ(obj->GetRefCount(), 5);

  void* p = nullptr;
  EXPECT_EQ(obj->first()->QueryInterface(IID_ITestSecond, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(obj->second()));
  EXPECT_EQ(obj->second()->QueryInterface(IID_ITestFirst, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(obj->first()));
  EXPECT_EQ(obj->GetRefCount(), 7);
  EXPECT_EQ(obj->GetOwner(), obj->identity()) << "objects are never aggregated";

  // Counts go down through any interface; only the last release returns 0.
  ULONG expected = 6;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(obj->first()->Release(), expected--);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(obj->second()->Release(), expected--);
  EXPECT_EQ(Destroyed(), 0);
  EXPECT_EQ(obj->identity()->NonDelegatingRelease(), 0u);
  EXPECT_EQ(Destroyed(), 1);
}

// The one reference taken through one interface is dropped through the other: destroyed.
TEST_F(UnknownTest, ReleaseThroughAnotherInterfaceDestroys) {
  auto* obj = new CTestObject;
  EXPECT_EQ(obj->first()->AddRef(), 1u);
  EXPECT_EQ(obj->second()->Release(), 0u);
  EXPECT_EQ(Destroyed(), 1);
}

// A null output pointer gives E_POINTER for listed, base and unknown identifiers alike, through
// an interface and through the identity, and changes no count.
TEST_F(UnknownTest, NullOutputPointer) {
  auto* obj = new CTestObject;
  obj->first()->AddRef();
  for (const IID* iid : {&IID_ITestFirst, &IID_ITestSecond, &IID_IUnknown, &IID_ITestMissing}) {
    SCOPED_TRACE(::testing::Message() << "iid data1 0x" << std::hex << iid->Data1 << " last "
                                      << (int)iid->Data4[7]);
    EXPECT_EQ(obj->first()->QueryInterface(*iid, nullptr), E_POINTER);
    EXPECT_EQ(obj->second()->QueryInterface(*iid, nullptr), E_POINTER);
    EXPECT_EQ(obj->identity()->NonDelegatingQueryInterface(*iid, nullptr), E_POINTER);
    EXPECT_EQ(obj->GetRefCount(), 1);
  }
  EXPECT_EQ(obj->first()->Release(), 0u);
}

// An identifier the object lacks gives E_NOINTERFACE and a null output, and changes no count.
TEST_F(UnknownTest, UnknownInterface) {
  auto* obj = new CTestObject;
  obj->first()->AddRef();
  for (const IID* iid : {&IID_ITestMissing, &IID_IClassFactory, &IID_ICaptureStreamEx}) {
    SCOPED_TRACE(::testing::Message() << "iid data1 0x" << std::hex << iid->Data1);
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(obj->first()->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(obj->identity()->NonDelegatingQueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(obj->GetRefCount(), 1);
  }
  EXPECT_EQ(obj->second()->Release(), 0u);
}

// References that the destructor takes and drops through the object's own interfaces do not
// start a second destruction.
TEST_F(UnknownTest, DestructorReferencesDoNotDestroyTwice) {
  auto* obj = new CTestObject(/*refInDestructor=*/true);
  obj->second()->AddRef();
  EXPECT_EQ(obj->first()->Release(), 0u);
  EXPECT_EQ(Destroyed(), 1);
}

// References added and dropped on many threads at once keep the count exact: no release
// before the last returns 0, and the last one destroys the object once.
TEST(UnknownThreadTest, ConcurrentReferences) {
  const int destroyedBefore = CTestObject::s_nDestroyed.load();
  auto* obj = new CTestObject;
  obj->first()->AddRef();
  std::atomic<int> zeroResults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2) {
          obj->second()->AddRef();
          zeroResults += obj->first()->Release() == 0;
        } else {
          void* p = nullptr;
          if (obj->first()->QueryInterface(IID_ITestSecond, &p) == S_OK)
            zeroResults += static_cast<ITestSecond*>(p)->Release() == 0;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(zeroResults.load(), 0);
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(CTestObject::s_nDestroyed.load(), destroyedBefore);
  // The last reference is dropped on another thread: the object dies there.
  std::thread([&] { EXPECT_EQ(obj->second()->Release(), 0u); }).join();
  EXPECT_EQ(CTestObject::s_nDestroyed.load(), destroyedBefore + 1);
  EXPECT_EQ(CTestObject::s_nLive.load(), 0);
}

}  // namespace
