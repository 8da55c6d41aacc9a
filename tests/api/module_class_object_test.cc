// The built module as a host sees it: it loads, and DllGetClassObject and the factory it gives
// answer by the rules of the class table.
#include <gtest/gtest.h>

#include "module_handle.h"

namespace {

void* const kUntouched = reinterpret_cast<void*>(0x5A5A5A5A);

// The player answers IID_IUnknown with its non-delegating identity, which is no C++ IUnknown of
// the host's; UndefinedBehaviorSanitizer's dynamic type check is left out of this one call.
__attribute__((no_sanitize("vptr"))) HRESULT IdentityQuery(void* p, REFIID riid, void** ppv) {
  return static_cast<IUnknown*>(p)->QueryInterface(riid, ppv);
}
__attribute__((no_sanitize("vptr"))) ULONG IdentityRelease(void* p) {
  return static_cast<IUnknown*>(p)->Release();
}

// {6B0C2F1E-93A4-4D57-8E21-0C9A7B3D5E11}: no class of the module.
constexpr CLSID kUnknownClass = {
    0x6b0c2f1e, 0x93a4, 0x4d57, {0x8e, 0x21, 0x0c, 0x9a, 0x7b, 0x3d, 0x5e, 0x11}};

TEST(ModuleTest, LoadsAndExportsDllGetClassObject) {
  ModuleHandle module;
  ASSERT_TRUE(module.handle()) << module.error();
  ASSERT_TRUE(module.ok());
}

// The interface is checked before the class; an unknown class is not available; the output is
// written only with a factory, which holds the caller's one reference.
TEST(ModuleTest, DllGetClassObjectAnswers) {
  ModuleHandle module;
  ASSERT_TRUE(module.ok());
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"player, factory", &CLSID_Lumivex, &IID_IClassFactory, S_OK},
      {"player, IUnknown", &CLSID_Lumivex, &IID_IUnknown, S_OK},
      {"camera, factory", &CLSID_CaptureCamera, &IID_IClassFactory, S_OK},
      {"camera, IUnknown", &CLSID_CaptureCamera, &IID_IUnknown, S_OK},
      {"player, player interface", &CLSID_Lumivex, &IID_ILumivex, E_NOINTERFACE},
      {"camera, stream interface", &CLSID_CaptureCamera, &IID_ICaptureStreamEx, E_NOINTERFACE},
      {"camera, camera interface", &CLSID_CaptureCamera, &IID_ICaptureCamera, E_NOINTERFACE},
      {"unknown class, factory", &kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"interface id as class", &IID_ILumivex, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
      {"unknown class, player interface", &kUnknownClass, &IID_ILumivex, E_NOINTERFACE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    void* p = kUntouched;
    EXPECT_EQ(module.getClassObject()(*c.clsid, *c.iid, &p), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(p, kUntouched);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(static_cast<IClassFactory*>(p)->Release(), 0u);
    } else {
      EXPECT_EQ(p, kUntouched);
    }
  }
}

// The player row's factory: counting, its query, the module lock, and CreateInstance refusing
// aggregation before anything else; an outer object with IUnknown gives an ordinary player.
TEST(ModuleTest, PlayerRowFactory) {
  ModuleHandle module;
  IClassFactory* f = module.Factory(CLSID_Lumivex);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->AddRef(), 2u);
  void* p = nullptr;
  EXPECT_EQ(f->QueryInterface(IID_IClassFactory, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(f));
  p = kUntouched;
  EXPECT_EQ(f->QueryInterface(IID_ILumivex, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);

  IUnknown* outer = f;  // any non-null outer object
  p = kUntouched;
  EXPECT_EQ(f->CreateInstance(outer, IID_ILumivex, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, kUntouched);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ILumivex, &p), S_OK);
  EXPECT_EQ(static_cast<ILumivex*>(p)->Release(), 0u);
  p = kUntouched;
  ASSERT_EQ(f->CreateInstance(outer, IID_IUnknown, &p), S_OK);
  ASSERT_NE(p, kUntouched);
  void* player = nullptr;
  ASSERT_EQ(IdentityQuery(p, IID_ILumivex, &player), S_OK);
  EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 1u);
  EXPECT_EQ(IdentityRelease(p), 0u);

  EXPECT_EQ(f->Release(), 2u);
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(f->Release(), 0u);
}

}  // namespace
