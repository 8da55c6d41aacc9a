// The wait of a stage between two looks at its upstream: woken by a signalling upstream's
// publication, polled otherwise, ended by the stop event either way.
#include "stream/upstream_wait.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/wait_until.h"

namespace {

// An upstream with nothing to give; with bSignals it offers IFrameReadySignal and keeps the
// event registered last.
class Upstream : public ICaptureStreamEx, public IFrameReadySignal {
 public:
  explicit Upstream(bool bSignals) : m_bSignals(bSignals) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
      *ppv = static_cast<ICaptureStreamEx*>(this);
    else if (m_bSignals && IsEqualGUID(riid, IID_IFrameReadySignal))
      *ppv = static_cast<IFrameReadySignal*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--m_ref; }
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** pp) override {
    *pp = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFrameReadyEvent(HANDLE h) override {
    m_hReady = h;
    ++m_registrations;
    return S_OK;
  }

  const bool m_bSignals;
  std::atomic<long> m_ref{1};
  std::atomic<HANDLE> m_hReady{nullptr};
  int m_registrations = 0;
};

struct StopEvent {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~StopEvent() { CloseHandle(h); }
};

// At 0.1 fps a stage waits up to 10 s between looks: only the publication ends it early.
TEST(UpstreamWaitTest, PublicationEndsTheWait) {
  Upstream up(true);
  StopEvent stop;
  {
    UpstreamWait wait(&up, stop.h, 0.1);
    ASSERT_TRUE(wait.Signalled());
    ASSERT_NE(nullptr, up.m_hReady.load());
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      wait.BeforeLook();
      std::atomic<bool> returned{false}, result{false};
      std::thread stage([&] {
        result = wait.WaitForNext(0);
        returned = true;
      });
      SetEvent(up.m_hReady.load());  // the upstream publishes
      EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
      stage.join();
      EXPECT_TRUE(result.load()) << "a publication is not a stop";
    }
  }
  // Unregistered before the event is closed; the reference is given back.
  EXPECT_EQ(nullptr, up.m_hReady.load());
  EXPECT_EQ(2, up.m_registrations);
  EXPECT_EQ(1, up.m_ref.load());
}

// The stop event ends the wait on a signalling upstream and on a polled one (one without the
// interface, or a host's, given as null), and the wait answers false.
TEST(UpstreamWaitTest, StopEndsTheWait) {
  enum Kind { kSignals, kNoInterface, kHosts };
  for (Kind kind : {kSignals, kNoInterface, kHosts}) {
    SCOPED_TRACE(kind);
    Upstream up(kind == kSignals);
    StopEvent stop;
    UpstreamWait wait(kind == kHosts ? nullptr : &up, stop.h, 0.1);
    EXPECT_EQ(kind == kSignals, wait.Signalled());
    wait.BeforeLook();
    wait.OnLook(0, false, 0);
    std::atomic<bool> returned{false}, result{true};
    std::thread stage([&] {
      result = wait.WaitForNext(0);
      returned = true;
    });
    SetEvent(stop.h);
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    stage.join();
    EXPECT_FALSE(result.load());
  }
}

}  // namespace
