// Player methods called on the player's own worker thread: from the orig, show and message
// callbacks and from the source's LockFrame, on a player started by Start or by the source's
// OnStreamReady, alone and while a host thread is inside Stop or the last Release (which hold
// the player's state lock while they wait for the worker). A call there never waits for the
// worker and never frees what the running pass uses: it completes, or answers E_FAIL at once
// with a warning line; the player stays usable, every reference and frame lock of the sources
// comes back, and no source sees a call once the player's last reference on it is gone.
//
// Every wait is bounded: a case that does not finish in its time is reported as a deadlock and
// the program ends at once (a deadlocked thread cannot be joined).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "frame/base_services.h"
#include "player/lumivex_player.h"

namespace {

enum class Place { kOrig, kShow, kMessage, kLockFrame };
enum class Starter { kStart, kOnStreamReady };
enum class During { kAlone, kHostStop, kHostRelease };

enum class Call {
  kInit,
  kSetCaptureStream,
  kAddView,
  kStart,
  kStop,
  kRemoveView,
  kRemoveAllViews,
  kSetCallback,
  kSetShowCallback,
  kSetOrigCallback,
  kOnStreamReady,
  kLastRelease,
};

struct CallCase {
  Call call;
  const char* name;
  HRESULT expected;
  // The warning line a refused call leaves (empty: the call completes).
  const wchar_t* warning;
};

const CallCase kCalls[] = {
    {Call::kInit, "Init", S_OK, L""},  // or E_FAIL without the base services
    {Call::kSetCaptureStream, "SetCaptureStream", E_FAIL,
     L"Warn: [Lumivex] SetCaptureStream Refused On The Worker Thread"},
    {Call::kAddView, "AddView", E_FAIL, L""},  // no window: no view attaches
    {Call::kStart, "Start", E_FAIL, L"Warn: [Lumivex] Start Refused On The Worker Thread"},
    {Call::kStop, "Stop", S_OK, L""},
    {Call::kRemoveView, "RemoveView", S_OK, L""},
    {Call::kRemoveAllViews, "RemoveAllViews", S_OK, L""},
    {Call::kSetCallback, "SetCallback", S_OK, L""},
    {Call::kSetShowCallback, "SetShowCallback", S_OK, L""},
    {Call::kSetOrigCallback, "SetOrigCallback", S_OK, L""},
    {Call::kOnStreamReady, "OnStreamReady", E_FAIL,
     L"Warn: [Lumivex] OnStreamReady Refused On The Worker Thread"},
    {Call::kLastRelease, "the last Release", 0, L""},
};

// One case: what the worker does when it reaches its place, and what it saw.
struct Reentry {
  Place place;
  During during;
  const CallCase* call;
  CLumivex* player = nullptr;
  FakeSource* other = nullptr;  // what SetCaptureStream offers
  std::atomic<bool> armed{true};
  std::atomic<bool> entered{false}, hostInside{false}, done{false};
  std::atomic<HRESULT> result{0};
  std::atomic<bool> released{false};  // the last Release made on the worker has returned
  std::atomic<int> callbacksAfterRelease{0};
};

HRESULT MakeCall(Reentry* r) {
  CLumivex* p = r->player;
  switch (r->call->call) {
    case Call::kInit: return p->Init();
    case Call::kSetCaptureStream:
      return p->SetCaptureStream(static_cast<ICaptureStreamEx*>(r->other));
    case Call::kAddView: {
      uint32_t n = 0;
      return p->AddView(nullptr, &n);
    }
    case Call::kStart: return p->Start();
    case Call::kStop: return p->Stop();
    case Call::kRemoveView: return p->RemoveView();
    case Call::kRemoveAllViews: return p->RemoveAllViews();
    case Call::kSetCallback: return p->SetCallback(nullptr, nullptr);
    case Call::kSetShowCallback: return p->SetShowCallback(nullptr, nullptr);
    case Call::kSetOrigCallback: return p->SetOrigCallback(nullptr, nullptr);
    case Call::kOnStreamReady: return static_cast<ILumivexOwn*>(p)->OnStreamReady();
    case Call::kLastRelease: return (HRESULT)static_cast<ILumivex*>(p)->Release();
  }
  return E_NOTIMPL;
}

// Every place the worker calls the host comes here.
void AtPlace(Reentry* r, Place place) {
  if (r->released) ++r->callbacksAfterRelease;
  if (place != r->place || !r->armed.exchange(false)) return;
  r->entered = true;
  if (r->during != During::kAlone) {
    // The host thread calls Stop or the last Release once this place is reached; it then
    // holds the state lock while it waits for this worker.
    WaitUntil([&] { return r->hostInside.load(); }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r->result = MakeCall(r);
  if (r->call->call == Call::kLastRelease) r->released = true;
  r->done = true;
}

void OnOrig(void* u, int32_t, int32_t, const uint8_t*) {
  AtPlace(static_cast<Reentry*>(u), Place::kOrig);
}
void OnShow(void* u, int32_t, int32_t, const uint8_t*) {
  AtPlace(static_cast<Reentry*>(u), Place::kShow);
}
void OnMessage(void* u, uint32_t, uint32_t, uint32_t) {
  AtPlace(static_cast<Reentry*>(u), Place::kMessage);
}
void CountFrame(void* u, int32_t, int32_t, const uint8_t*) {
  ++*static_cast<std::atomic<int>*>(u);
}

struct Param {
  uint32_t fourcc;
  Place place;
  Starter starter;
  During during;
};

std::string Name(const ::testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  static const char* kPlaces[] = {"orig", "show", "message", "LockFrame"};
  static const char* kStarters[] = {"Start", "OnStreamReady"};
  static const char* kDuring[] = {"alone", "duringStop", "duringLastRelease"};
  return testpat::FourCCName(p.fourcc) + "_" + kPlaces[(int)p.place] + "_" +
         kStarters[(int)p.starter] + "_" + kDuring[(int)p.during];
}

std::vector<Param> AllParams() {
  std::vector<Param> out;
  for (uint32_t fourcc : {FOURCC_BGRA, FOURCC_YUY2})
    for (Place place : {Place::kOrig, Place::kShow, Place::kMessage, Place::kLockFrame})
      for (Starter starter : {Starter::kStart, Starter::kOnStreamReady})
        for (During during : {During::kAlone, During::kHostStop, During::kHostRelease}) {
          // A YUY2 source's LockFrame runs on the converter's worker, not the player's.
          if (place == Place::kLockFrame && fourcc != FOURCC_BGRA) continue;
          out.push_back({fourcc, place, starter, during});
        }
  return out;
}

FakeSourceConfig SourceConfig(const Param& p) {
  FakeSourceConfig c = FakeSourceConfig::Of(p.fourcc, 32, 16);
  c.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  c.dFrameRate = 200.0;
  c.bAutoAdvance = true;
  if (p.starter == Starter::kOnStreamReady) {
    c.hrInit = CAPTURE_S_NOT_READY;
    c.bHasOwner = true;
  }
  // The message callback comes when the first start finds the camera occupied.
  if (p.place == Place::kMessage) c.startResults = {CAPTURE_E_DEVICE_BUSY};
  return c;
}

void Publish(FakeSource& src, uint32_t fourcc) {
  testpat::PublishFrame(
      src, testpat::MakeFrame(fourcc, 32, 16, testpat::StandardBlocks().Fn(32, 16)), 1);
}

void ExpectBalanced(FakeSource& src, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(src.CallCount("LockFrame"), src.CallCount("UnlockFrame"));
  EXPECT_EQ(src.AttachedOwner(), nullptr);
  EXPECT_EQ(src.CallsWithoutAReference(), std::vector<std::string>());
}

class PlayerReentryTest : public ::testing::TestWithParam<Param> {
 protected:
  void RunCase(const CallCase& c);
  LogCapture m_log;
};

void PlayerReentryTest::RunCase(const CallCase& c) {
  const Param& p = GetParam();
  Reentry r;
  r.place = p.place;
  r.during = p.during;
  r.call = &c;
  FakeSourceConfig cfg = SourceConfig(p);
  if (p.place == Place::kLockFrame) cfg.onLockFrame = [&r] { AtPlace(&r, Place::kLockFrame); };
  FakeSource src(cfg);
  Publish(src, p.fourcc);
  FakeSource other(SourceConfig(Param{FOURCC_BGRA, Place::kOrig, Starter::kStart, p.during}));
  Publish(other, FOURCC_BGRA);
  r.other = &other;

  const int destroyed = m_log.Count(L"Info: [Lumivex] ~CLumivex");
  CLumivex* player = new CLumivex();
  static_cast<ILumivex*>(player)->AddRef();
  r.player = player;
  player->SetOrigCallback(&OnOrig, &r);
  player->SetShowCallback(&OnShow, &r);
  player->SetCallback(&OnMessage, &r);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  if (p.starter == Starter::kStart) {
    ASSERT_EQ(player->Start(), S_OK);
  } else {
    ASSERT_NE(src.AttachedOwner(), nullptr);
    ASSERT_EQ(src.AttachedOwner()->OnStreamReady(), S_OK);
  }

  bool playerGone = c.call == Call::kLastRelease;
  RunBounded("the call on the worker", 30000, [&] {
    ASSERT_TRUE(WaitUntil([&] { return r.entered.load(); }, 10000));
    std::thread host;
    if (p.during != During::kAlone) {
      host = std::thread([&] {
        r.hostInside = true;
        if (p.during == During::kHostStop) {
          EXPECT_EQ(player->Stop(), S_OK);
        } else {
          EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u);
        }
      });
      playerGone = playerGone || p.during == During::kHostRelease;
    }
    EXPECT_TRUE(WaitUntil([&] { return r.done.load(); }, 20000));
    if (host.joinable()) host.join();
  });
  if (c.call == Call::kInit) {
    // The answer depends on the base services only, whichever thread asks.
    EXPECT_EQ(r.result.load(), g_IsInitBaseOk.load() == 1 ? S_OK : E_FAIL);
  } else if (c.call != Call::kLastRelease) {
    EXPECT_EQ(r.result.load(), c.expected);
    if (*c.warning) {
      EXPECT_TRUE(m_log.Has(c.warning)) << "the refusal's warning line";
    }
  }

  if (!playerGone) {
    // The host's next Stop, Start and last Release work: frames flow again, then everything
    // goes back.
    std::atomic<int> frames{0};
    RunBounded("the host afterwards", 30000, [&] {
      EXPECT_EQ(player->Stop(), S_OK);
      player->SetOrigCallback(&CountFrame, &frames);
      player->SetShowCallback(nullptr, nullptr);
      EXPECT_EQ(player->Start(), S_OK);
      EXPECT_TRUE(WaitUntil([&] { return frames.load() >= 2; }, 10000))
          << "frames flow after a new Start";
      EXPECT_EQ(player->Stop(), S_OK);
      EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u);
    });
  } else {
    // The player may go on the worker, once its body has returned.
    EXPECT_TRUE(WaitUntil([&] { return src.RefCount() == 1 && other.RefCount() == 1; }, 10000));
    EXPECT_TRUE(WaitUntil(
        [&] { return m_log.Count(L"Info: [Lumivex] ~CLumivex") == destroyed + 1; }, 10000));
  }
  EXPECT_EQ(r.callbacksAfterRelease.load(), 0)
      << "a host callback began after the last Release made on the worker had returned";
  ExpectBalanced(src, "the player's source");
  ExpectBalanced(other, "the source offered on the worker");
}

TEST_P(PlayerReentryTest, EveryMethodFromThisPlace) {
  for (const CallCase& c : kCalls) {
    // The last Release while a host thread is inside Stop or the last Release would release a
    // reference the host still uses.
    if (c.call == Call::kLastRelease && GetParam().during != During::kAlone) continue;
    SCOPED_TRACE(c.name);
    RunCase(c);
    if (HasFatalFailure()) return;
  }
}

// A Stop from the orig callback, then the host's Start while that pass is still in the show
// callback (the worker was told to stop but its body has not returned yet): the Start is not
// lost, frames flow again.
struct StopThenStart {
  CLumivex* player = nullptr;
  std::atomic<bool> stopped{false};
  std::atomic<int> frames{0};
  std::atomic<bool> restarted{false};
};

void StopFromOrig(void* u, int32_t, int32_t, const uint8_t*) {
  auto* s = static_cast<StopThenStart*>(u);
  if (s->restarted) {
    ++s->frames;
  } else if (!s->stopped) {
    EXPECT_EQ(s->player->Stop(), S_OK);
  }
}

void HoldAfterStop(void* u, int32_t, int32_t, const uint8_t*) {
  auto* s = static_cast<StopThenStart*>(u);
  if (s->restarted || s->stopped.exchange(true)) return;
  // Keeps the stopped pass going while the host starts again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(PlayerRestartTest, StartWhileAStoppedPassEndsIsNotLost) {
  LogCapture log;
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_BGRA, 32, 16);
  cfg.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  cfg.dFrameRate = 200.0;
  cfg.bAutoAdvance = true;
  FakeSource src(cfg);
  Publish(src, FOURCC_BGRA);
  StopThenStart s;
  CLumivex* player = new CLumivex();
  static_cast<ILumivex*>(player)->AddRef();
  s.player = player;
  player->SetOrigCallback(&StopFromOrig, &s);
  player->SetShowCallback(&HoldAfterStop, &s);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  RunBounded("stop from a callback, then start", 30000, [&] {
    ASSERT_EQ(player->Start(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return s.stopped.load(); }, 20000));
    s.restarted = true;
    EXPECT_EQ(player->Start(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return s.frames.load() >= 2; }, 20000))
        << "frames flow after the Start";
    EXPECT_EQ(player->Stop(), S_OK);
    EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u);
  });
  ExpectBalanced(src, "the player's source");
}

INSTANTIATE_TEST_SUITE_P(Places, PlayerReentryTest, ::testing::ValuesIn(AllParams()), Name);

}  // namespace
