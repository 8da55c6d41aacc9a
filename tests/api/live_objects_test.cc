// Black-box tests of the module's live-object accounting, which the end-of-test check of every
// test program stands on: each kind of object is counted while it lives and no longer once its
// last reference is gone, and LockServer moves the module lock count.
#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "module_counts.h"

namespace {

// Returns null both when the class has no factory and when CreateInstance fails: its result is
// ignored, but p then stays null, so callers check the pointer. T must be the interface that iid
// names, because the cast from void* converts nothing.
template <class T>
T* Create(const ModuleHandle& module, REFCLSID clsid, REFIID iid) {
  IClassFactory* factory = module.Factory(clsid);
  if (!factory) return nullptr;
  void* p = nullptr;
  factory->CreateInstance(nullptr, iid, &p);
  // Given back before returning, so the caller holds only the new object and no factory stays in
  // the counts.
  factory->Release();
  return static_cast<T*>(p);
}

TEST(LiveObjectsTest, FactoryAndModuleLockAreCounted) {
  ModuleHandle module;
  ASSERT_TRUE(module.ok());
  IClassFactory* factory = module.Factory(CLSID_CaptureCamera);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(ModuleCount("class factory"), 1);
  factory->LockServer(TRUE);
  EXPECT_EQ(ModuleCount("module lock"), 1);
  factory->LockServer(FALSE);
  // ModuleCount answers -1 when a count cannot be read, so expecting 0 also proves that the kind
  // was found.
  EXPECT_EQ(ModuleCount("module lock"), 0);
  factory->Release();
  EXPECT_EQ(ModuleCount("class factory"), 0);
}

TEST(LiveObjectsTest, CameraAdapterWithDecoderAndConverterIsCountedUntilReleased) {
  ModuleHandle module;
  ASSERT_TRUE(module.ok());
  FakeSource source(FakeSourceConfig::Of(FOURCC_MJPG, 64, 48));
  auto* camera = Create<ICaptureCamera>(module, CLSID_CaptureCamera, IID_ICaptureCamera);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(ModuleCount("camera adapter"), 1);
  ASSERT_EQ(camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)), S_OK);
  EXPECT_EQ(ModuleCount("decoder"), 1) << "an MJPG source gets a decoder in front";
  camera->SetOutInfo(FOURCC_BGRA, 32, 24);
  ICaptureStreamEx* stream = nullptr;
  ASSERT_EQ(camera->QueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&stream)), S_OK);
  ASSERT_EQ(stream->Init(), S_OK);
  ASSERT_EQ(stream->Start(), S_OK);
  // Checked only after Start, whereas the decoder is already expected once SetCaptureStream
  // returns.
  EXPECT_EQ(ModuleCount("converter"), 1);
  // The stream pointer holds a reference of its own from QueryInterface; it goes first so that the
  // camera's Release can answer 0.
  stream->Release();
  EXPECT_EQ(camera->Release(), 0u);
  for (const char* kind : {"camera adapter", "decoder", "converter"}) {
    SCOPED_TRACE(kind);
    // Polled, so an object that goes shortly after Release returns still passes.
    EXPECT_TRUE(WaitUntil([&] { return ModuleCount(kind) == 0; }, 2000));
  }
  EXPECT_EQ(source.RefCount(), 1);
}

TEST(LiveObjectsTest, PlayerAndItsConverterAreCountedUntilReleased) {
  ModuleHandle module;
  ASSERT_TRUE(module.ok());
  FakeSource source(FakeSourceConfig::Of(FOURCC_YUY2, 64, 48));
  auto* player = Create<ILumivex>(module, CLSID_Lumivex, IID_ILumivex);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(ModuleCount("player"), 1);
  // No Start is needed here: the player's converter is expected as soon as the source is set.
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)), S_OK);
  EXPECT_EQ(ModuleCount("converter"), 1) << "a YUY2 source gets a converter behind it";
  EXPECT_EQ(player->Release(), 0u);
  EXPECT_TRUE(WaitUntil([] { return ModuleCount("player") == 0 && ModuleCount("converter") == 0; },
                        2000));
  // Read after the wait, when no counted player or converter is left to hold the source.
  EXPECT_EQ(source.RefCount(), 1);
}

}  // namespace
