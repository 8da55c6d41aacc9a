// Black-box tests of the camera adapter's class factory row and object identity: the module
// is loaded with dlopen like a host loads it.
#include <stdlib.h>
#ifndef _WIN32
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "module_handle.h"

namespace {

// The adapter answers IID_IUnknown with its non-delegating identity: an object with IUnknown's
// slots and binary layout that is not a C++ IUnknown of the host's, so the dynamic type check
// of UndefinedBehaviorSanitizer would flag calls through it. A host calls it like any
// IUnknown; these helpers do so and leave that one check out.
__attribute__((no_sanitize("vptr"))) HRESULT IdentityQuery(void* p, REFIID riid, void** ppv) {
  return static_cast<IUnknown*>(p)->QueryInterface(riid, ppv);
}
__attribute__((no_sanitize("vptr"))) ULONG IdentityAddRef(void* p) {
  return static_cast<IUnknown*>(p)->AddRef();
}
__attribute__((no_sanitize("vptr"))) ULONG IdentityRelease(void* p) {
  return static_cast<IUnknown*>(p)->Release();
}

// An outer object for the aggregation cases; it counts every call that reaches it.
struct CountingOuter : IUnknown {
  int calls = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    ++calls;
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++calls; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)++calls; }
};

class CameraApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_module.ok()) << "libLumivex.so beside the test program"; }
  IClassFactory* Factory() { return m_module.Factory(CLSID_CaptureCamera); }
  ModuleHandle m_module;
};

}  // namespace

// DllGetClassObject gives the camera adapter's factory for IClassFactory and IUnknown only,
// and leaves the output alone for any other interface.
TEST_F(CameraApiTest, ClassObjectForTheCameraClass) {
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT hr;
  } cases[] = {{"IClassFactory", &IID_IClassFactory, S_OK},
               {"IUnknown", &IID_IUnknown, S_OK},
               {"ICaptureCamera", &IID_ICaptureCamera, E_NOINTERFACE},
               {"ICaptureStreamEx", &IID_ICaptureStreamEx, E_NOINTERFACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* p = sentinel;
    EXPECT_EQ(m_module.getClassObject()(CLSID_CaptureCamera, *c.iid, &p), c.hr);
    if (c.hr == S_OK) {
      ASSERT_NE(p, nullptr);
      ASSERT_NE(p, sentinel);
      EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 0u) << "the caller owns the one reference";
    } else {
      EXPECT_EQ(p, sentinel);
    }
  }
}

// CreateInstance for every interface the adapter has gives an object whose count is exactly
// 1; interfaces it lacks give E_NOINTERFACE with a null output, and a null output pointer
// E_POINTER.
TEST_F(CameraApiTest, CreateInstanceAnswersEachInterface) {
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT hr;
  } cases[] = {{"ICaptureCamera", &IID_ICaptureCamera, S_OK},
               {"ICaptureStreamEx", &IID_ICaptureStreamEx, S_OK},
               {"ICaptureStreamControl", &IID_ICaptureStreamControl, S_OK},
               {"ICaptureStreamProperty", &IID_ICaptureStreamProperty, S_OK},
               {"IUnknown", &IID_IUnknown, S_OK},
               {"ILumivex", &IID_ILumivex, E_NOINTERFACE},
               {"ICaptureFilterEx", &IID_ICaptureFilterEx, E_NOINTERFACE},
               {"IColorConverterFilter", &IID_IColorConverterFilter, E_NOINTERFACE},
               {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE}};
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, &p), c.hr);
    if (c.hr == S_OK) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(IdentityAddRef(p), 2u);
      EXPECT_EQ(IdentityRelease(p), 1u);
      EXPECT_EQ(IdentityRelease(p), 0u);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICaptureCamera, nullptr), E_POINTER);
  factory->Release();
}

// Aggregation is refused for any interface but IUnknown; with IUnknown the outer object is
// ignored and the adapter is an ordinary object of its own.
TEST_F(CameraApiTest, AggregationRefusedOrIgnored) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  CountingOuter outer;
  void* p = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ICaptureCamera, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);

  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &p), S_OK);
  ICaptureCamera* camera = nullptr;
  ASSERT_EQ(IdentityQuery(p, IID_ICaptureCamera, reinterpret_cast<void**>(&camera)), S_OK);
  EXPECT_EQ(camera->Release(), 1u);
  EXPECT_EQ(IdentityRelease(p), 0u);
  EXPECT_EQ(outer.calls, 0) << "the outer object is never used";
  factory->Release();
}

// Every interface reaches the same identity and the same count; a query for something the
// adapter lacks fails with a null output.
TEST_F(CameraApiTest, InterfacesShareOneIdentity) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ICaptureCamera* camera = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICaptureCamera, reinterpret_cast<void**>(&camera)),
            S_OK);
  factory->Release();
  const IID* iids[] = {&IID_ICaptureStreamEx, &IID_ICaptureStreamControl, &IID_ICaptureStreamProperty,
                       &IID_ICaptureCamera};
  void* identity = nullptr;
  ASSERT_EQ(camera->QueryInterface(IID_IUnknown, &identity), S_OK);
  ULONG expectCount = 2;
  for (const IID* iid : iids) {
    IUnknown* i = nullptr;
    ASSERT_EQ(camera->QueryInterface(*iid, reinterpret_cast<void**>(&i)), S_OK);
    void* back = nullptr;
    ASSERT_EQ(i->QueryInterface(IID_IUnknown, &back), S_OK);
    EXPECT_EQ(back, identity);
    EXPECT_EQ(IdentityRelease(back), expectCount + 1);
    EXPECT_EQ(i->Release(), expectCount);
  }
  void* p = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(camera->QueryInterface(IID_ICaptureFilterEx, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(camera->QueryInterface(IID_ICaptureCamera, nullptr), E_POINTER);
  EXPECT_EQ(IdentityRelease(identity), 1u);
  EXPECT_EQ(camera->Release(), 0u);
}

// With the base services beside the module, the adapter's Init succeeds.
TEST_F(CameraApiTest, InitWithBaseServices) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ICaptureStreamEx* stream = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICaptureStreamEx, reinterpret_cast<void**>(&stream)),
            S_OK);
  factory->Release();
  EXPECT_EQ(stream->Init(), S_OK);
  EXPECT_EQ(stream->Release(), 0u);
}

#ifdef _WIN32
TEST(CameraApiNoBaseServicesTest, InitFailsWithoutBaseServices) {
  GTEST_SKIP() << "skipped on Windows: it forks and copies .so files; the Windows host's run "
                  "WindowsHostWithoutBaseServices checks the same on a copied Lumivex.dll";
}
#else
namespace {

constexpr const char* kChildVariable = "LVX_CAMERA_API_NO_BASE_CHILD";

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// The module and every library it loads beside itself, except the base services.
bool CopyModuleWithoutBaseServices(const std::string& dir) {
  std::string bin = lvxtest::BinDirectory();
  DIR* d = opendir(bin.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 4 || name.compare(0, 3, "lib") != 0 || name.compare(name.size() - 3, 3, ".so") != 0)
      continue;
    if (name == "libKorvane.so") continue;
    ok = CopyFile(bin + "/" + name, dir + "/" + name) && ok;
  }
  closedir(d);
  return ok;
}

}  // namespace

// Without the base services the module still loads and creates the adapter, but its Init
// fails with E_FAIL. The module loads its base services once, when it is loaded, so this runs
// in a fresh process on a copy of the module in a folder that lacks libKorvane.so.
TEST(CameraApiNoBaseServicesTest, InitFailsWithoutBaseServices) {
  if (getenv(kChildVariable)) {
    char tmpl[] = "/tmp/lvx-camera-nobase-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ASSERT_TRUE(CopyModuleWithoutBaseServices(dir));
    ModuleHandle module(dir + "/libLumivex.so");
    bool ok = module.ok();
    IClassFactory* factory = ok ? module.Factory(CLSID_CaptureCamera) : nullptr;
    ICaptureStreamEx* stream = nullptr;
    HRESULT hrCreate = factory ? factory->CreateInstance(nullptr, IID_ICaptureStreamEx,
                                                         reinterpret_cast<void**>(&stream))
                               : E_FAIL;
    HRESULT hrInit = stream ? stream->Init() : S_OK;
    if (stream) stream->Release();
    if (factory) factory->Release();
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
    ASSERT_TRUE(ok) << "the module loads without its base services";
    EXPECT_EQ(hrCreate, S_OK);
    EXPECT_EQ(hrInit, E_FAIL);
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "lumivex_api_tests",
          "--gtest_filter=CameraApiNoBaseServicesTest.InitFailsWithoutBaseServices", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's test failed (its output is above)";
}
#endif
