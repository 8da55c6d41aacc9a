// Black-box tests of the player: the module is loaded with dlopen, the player made by its
// class factory, and driven through its public interfaces with the fake host source. Every
// case ends with the exact reference count on the source: the test's own reference alone.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/test_patterns.h"
#include "module_handle.h"

namespace {

// The player answers IID_IUnknown with its non-delegating identity, which is not a C++
// IUnknown of the host's; UndefinedBehaviorSanitizer's dynamic type check is left out here.
__attribute__((no_sanitize("vptr"))) ULONG IdentityAddRef(void* p) {
  return static_cast<IUnknown*>(p)->AddRef();
}
__attribute__((no_sanitize("vptr"))) ULONG IdentityRelease(void* p) {
  return static_cast<IUnknown*>(p)->Release();
}
__attribute__((no_sanitize("vptr"))) HRESULT IdentityQuery(void* p, REFIID riid, void** ppv) {
  return static_cast<IUnknown*>(p)->QueryInterface(riid, ppv);
}

// An object that is no stream: it answers IUnknown only.
struct NotAStream : IUnknown {
  std::atomic<long> ref{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualGUID(riid, IID_IUnknown) ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++ref; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--ref; }
};

// Counts the frames the show callback saw and the messages.
struct Observed {
  std::atomic<int> shown{0};
  std::atomic<int> messages{0};
  std::atomic<uint32_t> lastMessage{0}, lastValue1{0}, lastValue2{0};
  std::atomic<void*> lastUser{nullptr};
  static void OnShow(void* user, int32_t, int32_t, const uint8_t*) {
    ++static_cast<Observed*>(user)->shown;
  }
  static void OnMessage(void* user, uint32_t msg, uint32_t v1, uint32_t v2) {
    auto* o = static_cast<Observed*>(user);
    o->lastUser = user;
    o->lastMessage = msg;
    o->lastValue1 = v1;
    o->lastValue2 = v2;
    ++o->messages;
  }
};

// A picture of the standard colour blocks in the source's code, stamp 1.
void Publish(FakeSource& src, uint32_t fourcc, int w, int h) {
  testpat::PublishFrame(src, testpat::MakeFrame(fourcc, w, h, testpat::StandardBlocks().Fn(w, h)), 1);
}

class PlayerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_module.ok()) << "libLumivex.so beside the test program";
    IClassFactory* f = m_module.Factory(CLSID_Lumivex);
    ASSERT_NE(f, nullptr);
    void* p = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_ILumivex, &p), S_OK);
    f->Release();
    m_player = static_cast<ILumivex*>(p);
    ASSERT_EQ(Query<ILumivexShowCallback>(IID_ILumivexShowCallback)
                  ->SetShowCallback(&Observed::OnShow, &m_seen),
              S_OK);
    ReleaseQueried();
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(m_player->Release(), 0u);
    }
  }

  template <class I>
  I* Query(REFIID iid) {
    void* p = nullptr;
    EXPECT_EQ(m_player->QueryInterface(iid, &p), S_OK);
    m_queried = static_cast<IUnknown*>(p);
    return static_cast<I*>(p);
  }
  void ReleaseQueried() {
    if (m_queried) m_queried->Release();
    m_queried = nullptr;
  }
  // Destroys the player now (the count must be exactly 1).
  void DestroyPlayer() {
    EXPECT_EQ(m_player->Release(), 0u);
    m_player = nullptr;
  }
  bool WaitShown(int n) { return WaitUntil([&] { return m_seen.shown.load() >= n; }); }

  ModuleHandle m_module;
  ILumivex* m_player = nullptr;
  IUnknown* m_queried = nullptr;
  Observed m_seen;
};

FakeSourceConfig Flowing(uint32_t fourcc, int w, int h) {
  FakeSourceConfig c = FakeSourceConfig::Of(fourcc, w, h);
  c.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  c.bAutoAdvance = true;  // every LockFrame gives a new frame
  return c;
}

}  // namespace

// CreateInstance answers each of the five interfaces and IUnknown with a count of exactly 1,
// refuses stream interfaces, and one identity stands behind all interfaces.
TEST_F(PlayerApiTest, FactoryGivesEachInterfaceWithOneReference) {
  IClassFactory* f = m_module.Factory(CLSID_Lumivex);
  ASSERT_NE(f, nullptr);
  const IID* kIids[] = {&IID_ILumivex, &IID_ILumivexCallback, &IID_ILumivexShowCallback,
                        &IID_ILumivexOrigCallback, &IID_ILumivexOwn, &IID_IUnknown};
  for (const IID* iid : kIids) {
    void* p = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, *iid, &p), S_OK);
    EXPECT_EQ(IdentityAddRef(p), 2u);
    EXPECT_EQ(IdentityRelease(p), 1u);
    EXPECT_EQ(IdentityRelease(p), 0u);
  }
  void* p = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_ICaptureStreamEx, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IUnknown* outer = f;
  p = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(f->CreateInstance(outer, IID_ILumivex, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, reinterpret_cast<void*>(0x1234));
  ASSERT_EQ(f->CreateInstance(outer, IID_IUnknown, &p), S_OK);
  EXPECT_EQ(IdentityRelease(p), 0u);
  f->Release();

  // IUnknown through ILumivex and through ILumivexOwn is the same object; each adds one.
  void* own = nullptr;
  ASSERT_EQ(m_player->QueryInterface(IID_ILumivexOwn, &own), S_OK);
  void* u1 = nullptr;
  void* u2 = nullptr;
  ASSERT_EQ(m_player->QueryInterface(IID_IUnknown, &u1), S_OK);
  ASSERT_EQ(IdentityQuery(own, IID_IUnknown, &u2), S_OK);
  EXPECT_EQ(u1, u2);
  EXPECT_EQ(m_player->QueryInterface(IID_ICaptureStreamEx, &p), E_NOINTERFACE);
  EXPECT_EQ(m_player->QueryInterface(IID_ILumivex, nullptr), E_POINTER);
  EXPECT_EQ(m_player->AddRef(), 5u);
  m_player->Release();
  IdentityRelease(u1);
  IdentityRelease(u2);
  static_cast<IUnknown*>(own)->Release();
}

// Init answers 0 with the base services present; it is not needed before the other methods.
TEST_F(PlayerApiTest, InitSucceedsWithBaseServices) { EXPECT_EQ(m_player->Init(), S_OK); }

// Streams that cannot be used leave the player without a stream, and the source with the
// test's reference only.
TEST_F(PlayerApiTest, UnusableStreamsAreRefused) {
  FakeSource good(FakeSourceConfig::Of(FOURCC_BGRA, 8, 4));
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&good)), S_OK);
  EXPECT_EQ(good.RefCount(), 2);
  // Null on an idle player drops the previous stream.
  EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
  EXPECT_EQ(good.RefCount(), 1);
  EXPECT_EQ(m_player->Start(), E_FAIL) << "no stream";

  NotAStream other;
  EXPECT_EQ(m_player->SetCaptureStream(&other), E_NOINTERFACE);
  EXPECT_EQ(other.ref.load(), 1);
  EXPECT_EQ(m_player->Start(), E_FAIL);

  FakeSourceConfig failing = FakeSourceConfig::Of(FOURCC_YUY2, 8, 4);
  failing.hrInit = (HRESULT)0x80070005;
  FakeSource bad(failing);
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&bad)), (HRESULT)0x80070005);
  EXPECT_EQ(bad.RefCount(), 1);
  EXPECT_EQ(m_player->Start(), E_FAIL);
  EXPECT_EQ(m_player->Stop(), S_OK);
  EXPECT_EQ(bad.CallCount("Control"), 0);
}

// The chain behind each kind of source and the references it holds on the source.
TEST_F(PlayerApiTest, ChainHoldsOneReferenceOnTheSource) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    int inits;  // the decoder initialises the source once more
  } kCases[] = {{"BGRA", FOURCC_BGRA, 1}, {"YUY2", FOURCC_YUY2, 1}, {"NV12", FOURCC_NV12, 1},
                {"MJPG", FOURCC_MJPG, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSource src(FakeSourceConfig::Of(c.fourcc, 16, 8));
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    EXPECT_EQ(src.RefCount(), 2) << "the player's or the filter's one reference";
    EXPECT_EQ(src.CallCount("Init"), c.inits);
    EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
    EXPECT_EQ(src.RefCount(), 1);
  }
}

// A BGRA source: Start starts the worker, which starts the source and shows frames; Stop sends
// Control(1, 0) to the source and keeps it; a second Start shows frames again.
TEST_F(PlayerApiTest, StartStopRestartOnTheSameChain) {
  FakeSource src(Flowing(FOURCC_BGRA, 8, 4));
  Publish(src, FOURCC_BGRA, 8, 4);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  EXPECT_EQ(m_player->Stop(), S_OK) << "never started";
  EXPECT_EQ(src.CallCount("Control"), 0);

  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitShown(3));
  EXPECT_EQ(src.CallCount("Start"), 1);
  ASSERT_EQ(m_player->Stop(), S_OK);
  auto controls = src.CallsOf("Control");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].nCode, 1u);
  EXPECT_EQ(controls[0].pArg, nullptr);
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(src.RefCount(), 2) << "the stream stays attached";

  const int before = m_seen.shown.load();
  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitShown(before + 3));
  EXPECT_EQ(src.CallCount("Start"), 2);
  ASSERT_EQ(m_player->Stop(), S_OK);
  DestroyPlayer();
  EXPECT_EQ(src.RefCount(), 1);
}

// Through a converter the stop command reaches the source at the end of the chain.
TEST_F(PlayerApiTest, StopReachesTheSourceThroughTheConverter) {
  FakeSource src(Flowing(FOURCC_YUY2, 16, 8));
  Publish(src, FOURCC_YUY2, 16, 8);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitShown(2));
  ASSERT_EQ(m_player->Stop(), S_OK);
  int stops = 0;
  for (const FakeCall& c : src.CallsOf("Control")) stops += c.nCode == 1;
  EXPECT_GE(stops, 1);
  DestroyPlayer();
  EXPECT_EQ(src.RefCount(), 1);
}

// A change of stream while running is refused and leaves the worker and chain as they were.
TEST_F(PlayerApiTest, StreamChangeWhileRunningIsRefused) {
  FakeSource src(Flowing(FOURCC_BGRA, 8, 4));
  Publish(src, FOURCC_BGRA, 8, 4);
  FakeSource other(FakeSourceConfig::Of(FOURCC_BGRA, 8, 4));
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitShown(1));
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&other)), E_FAIL);
  EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
  EXPECT_EQ(other.RefCount(), 1);
  EXPECT_EQ(other.CallCount("Init"), 0);
  EXPECT_EQ(src.RefCount(), 2);
  const int before = m_seen.shown.load();
  EXPECT_TRUE(WaitShown(before + 2)) << "the worker still runs";
  ASSERT_EQ(m_player->Stop(), S_OK);
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&other)), S_OK);
  EXPECT_EQ(src.RefCount(), 1);
  DestroyPlayer();
  EXPECT_EQ(other.RefCount(), 1);
}

// A source that is not ready: the player attaches itself, Start starts the source directly,
// OnStreamReady builds the chain and starts the worker (which stops the direct start and starts
// the chain), a second OnStreamReady is refused, and the owner is detached at the end.
TEST_F(PlayerApiTest, NotReadySourceDrivesThePlayer) {
  struct Case {
    const char* name;
    uint32_t fourcc;
  } kCases[] = {{"BGRA", FOURCC_BGRA}, {"YUY2", FOURCC_YUY2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSourceConfig cfg = Flowing(c.fourcc, 16, 8);
    cfg.hrInit = CAPTURE_S_NOT_READY;
    cfg.bHasOwner = true;
    FakeSource src(cfg);
    Publish(src, c.fourcc, 16, 8);
    m_seen.shown = 0;

    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    void* own = nullptr;
    ASSERT_EQ(m_player->QueryInterface(IID_ILumivexOwn, &own), S_OK);
    EXPECT_EQ(src.AttachedOwner(), own);
    static_cast<IUnknown*>(own)->Release();
    EXPECT_EQ(src.RefCount(), 2);

    ASSERT_EQ(m_player->Start(), S_OK);
    EXPECT_EQ(src.CallCount("Start"), 1) << "started directly";
    EXPECT_EQ(src.CallCount("LockFrame"), 0);

    ASSERT_EQ(src.AttachedOwner()->OnStreamReady(), S_OK);
    ASSERT_TRUE(WaitShown(2));
    EXPECT_EQ(src.CallCount("Start"), 2) << "the chain's own start";
    ASSERT_GE(src.CallCount("Control"), 1) << "the direct start is stopped";
    EXPECT_EQ(src.CallsOf("Control")[0].nCode, 1u);
    EXPECT_EQ(src.AttachedOwner()->OnStreamReady(), E_FAIL);
    EXPECT_EQ(src.RefCount(), 2);

    ASSERT_EQ(m_player->Stop(), S_OK);
    ASSERT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
    EXPECT_EQ(src.CallCount("DetachOwner"), 1);
    EXPECT_EQ(src.AttachedOwner(), nullptr);
    EXPECT_EQ(src.RefCount(), 1);
  }
}

// OnStreamReady without Start starts the worker too; destroying the player stops it.
TEST_F(PlayerApiTest, WorkerStartedByTheSourceEndsWithThePlayer) {
  FakeSourceConfig cfg = Flowing(FOURCC_BGRA, 8, 4);
  cfg.hrInit = CAPTURE_S_NOT_READY;
  cfg.bHasOwner = true;
  FakeSource src(cfg);
  Publish(src, FOURCC_BGRA, 8, 4);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(src.AttachedOwner()->OnStreamReady(), S_OK);
  ASSERT_TRUE(WaitShown(2));
  EXPECT_EQ(m_player->Stop(), S_OK) << "not started by Start: Stop has nothing to do";
  DestroyPlayer();
  EXPECT_FALSE(src.IsFrameLocked());
  const int locks = src.CallCount("LockFrame");
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_EQ(src.CallCount("DetachOwner"), 1);
  EXPECT_EQ(src.CallCount("LockFrame"), locks) << "no worker pulls any more";
}

// An occupied camera, with and without a message callback: the callback gets the message
// once; no frame is locked; the worker ends (a new Start after Stop tries again).
TEST_F(PlayerApiTest, OccupiedCameraIsReported) {
  for (bool withCallback : {true, false}) {
    SCOPED_TRACE(withCallback ? "callback" : "no callback");
    FakeSourceConfig cfg = Flowing(FOURCC_BGRA, 8, 4);
    cfg.hrStart = CAPTURE_E_DEVICE_BUSY;
    FakeSource src(cfg);
    Publish(src, FOURCC_BGRA, 8, 4);
    Observed seen;
    ILumivexCallback* cb = Query<ILumivexCallback>(IID_ILumivexCallback);
    ASSERT_EQ(cb->SetCallback(withCallback ? &Observed::OnMessage : nullptr, &seen), S_OK);
    ReleaseQueried();
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    ASSERT_EQ(m_player->Start(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return src.CallCount("Start") == 1; }));
    if (withCallback) {
      ASSERT_TRUE(WaitUntil([&] { return seen.messages.load() == 1; }));
      EXPECT_EQ(seen.lastUser.load(), &seen);
      EXPECT_EQ(seen.lastMessage.load(), CAPTURE_MESSAGE_WEBCAM_OCCUPIED);
      EXPECT_EQ(seen.lastValue1.load(), 0x88080001u);
      EXPECT_EQ(seen.lastValue2.load(), 0u);
    }
    ASSERT_EQ(m_player->Stop(), S_OK);
    EXPECT_EQ(seen.messages.load(), withCallback ? 1 : 0);
    EXPECT_EQ(src.CallCount("LockFrame"), 0);
    EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
    EXPECT_EQ(src.RefCount(), 1);
  }
}

// Views are numbered by their position when added; RemoveView always takes the earliest.
// A window no view can attach to (null, or an id that is no window on the module's display)
// is still listed and numbered, and AddView answers 0x80004005.
TEST_F(PlayerApiTest, ViewNumbering) {
  EXPECT_EQ(m_player->RemoveView(), S_OK) << "empty list";
  uint32_t n = 99;
  EXPECT_EQ(m_player->AddView(nullptr, &n), E_FAIL);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(m_player->RemoveAllViews(), S_OK);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m_player->AddView(reinterpret_cast<HWND>(0x100 + i), &n), E_FAIL);
    EXPECT_EQ(n, i);
  }
  EXPECT_EQ(m_player->RemoveView(), S_OK);
  EXPECT_EQ(m_player->AddView(reinterpret_cast<HWND>(0x200), &n), E_FAIL);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(m_player->RemoveAllViews(), S_OK);
  EXPECT_EQ(m_player->AddView(reinterpret_cast<HWND>(0x300), nullptr), E_FAIL) << "no number";
  EXPECT_EQ(m_player->AddView(reinterpret_cast<HWND>(0x301), &n), E_FAIL);
  EXPECT_EQ(n, 1u);
}

// Destroying a running player with views stops the worker, gives the frame back and drops
// every reference on the chain.
TEST_F(PlayerApiTest, DestroyingARunningPlayer) {
  FakeSource src(Flowing(FOURCC_YUY2, 16, 8));
  Publish(src, FOURCC_YUY2, 16, 8);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  uint32_t n;
  m_player->AddView(nullptr, &n);
  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitShown(2));
  DestroyPlayer();
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_FALSE(src.IsFrameLocked());
}
