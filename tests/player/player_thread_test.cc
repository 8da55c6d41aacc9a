// The player under several host threads while frames flow. Every wait is bounded: a case that
// does not finish in its time is reported as a deadlock and the program ends at once (a
// deadlocked thread cannot be joined).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/test_patterns.h"
#include "player/lumivex_player.h"

namespace {

FakeSourceConfig Flowing(uint32_t fourcc) {
  FakeSourceConfig c = FakeSourceConfig::Of(fourcc, 32, 16);
  c.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  c.dFrameRate = 120.0;
  c.bAutoAdvance = true;
  return c;
}

void PublishBlocks(FakeSource& src, uint32_t fourcc) {
  testpat::PublishFrame(src, testpat::MakeFrame(fourcc, 32, 16, testpat::StandardBlocks().Fn(32, 16)), 1);
}

CLumivex* NewPlayer() {
  CLumivex* p = new CLumivex();
  static_cast<ILumivex*>(p)->AddRef();
  return p;
}

std::atomic<int> g_shown{0};
void CountShown(void*, int32_t, int32_t, const uint8_t*) { ++g_shown; }

}  // namespace

// Stop right after Start always finishes, whether the worker has reached its start step or
// not, on a chain without a filter and on one with a converter.
TEST(PlayerThreadTest, StopRightAfterStartAlwaysFinishes) {
  for (uint32_t fourcc : {FOURCC_BGRA, FOURCC_YUY2}) {
    SCOPED_TRACE(testpat::FourCCName(fourcc));
    FakeSource src(Flowing(fourcc));
    PublishBlocks(src, fourcc);
    CLumivex* player = NewPlayer();
    ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    RunBounded("Start/Stop", 60000, [&] {
      for (int i = 0; i < 200; ++i) {
        player->Start();
        player->Stop();
      }
    });
    EXPECT_FALSE(player->IsThreadAlive());
    RunBounded("Release", 10000, [&] { EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u); });
    EXPECT_EQ(src.RefCount(), 1);
    EXPECT_FALSE(src.IsFrameLocked());
  }
}

// Start, Stop, AddView, RemoveView, SetCaptureStream, OnStreamReady and the callback setters
// from several host threads at once while frames flow; afterwards every reference is back.
TEST(PlayerThreadTest, HostThreadsWhileFramesFlow) {
  FakeSource converted(Flowing(FOURCC_YUY2));
  PublishBlocks(converted, FOURCC_YUY2);
  FakeSourceConfig lateCfg = Flowing(FOURCC_BGRA);
  lateCfg.hrInit = CAPTURE_S_NOT_READY;
  lateCfg.bHasOwner = true;
  FakeSource late(lateCfg);
  PublishBlocks(late, FOURCC_BGRA);
  FakeSource direct(Flowing(FOURCC_BGRA));
  PublishBlocks(direct, FOURCC_BGRA);
  FakeSource* sources[] = {&converted, &late, &direct};

  CLumivex* player = NewPlayer();
  g_shown = 0;
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&direct)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);

  constexpr int kRounds = 150;
  RunBounded("host threads", 120000, [&] {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        player->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        player->Stop();
      }
      done = true;
    });
    // Making a view loads the renderer library (tens of milliseconds): views come and go for
    // as long as the other threads work.
    threads.emplace_back([&] {
      for (int i = 0; !done; ++i) {
        uint32_t n;
        player->AddView(nullptr, &n);
        player->AddView(nullptr, &n);
        player->RemoveView();
        if (i % 10 == 0) player->RemoveAllViews();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        player->SetCaptureStream(static_cast<ICaptureStreamEx*>(sources[i % 3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        static_cast<ILumivexOwn*>(player)->OnStreamReady();
        player->SetShowCallback(i % 2 ? &CountShown : nullptr, nullptr);
        player->SetOrigCallback(i % 2 ? nullptr : &CountShown, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    for (std::thread& t : threads) t.join();
  });
  EXPECT_GT(g_shown.load(), 0) << "frames were presented meanwhile";
  RunBounded("Release", 10000, [&] { EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u); });
  for (FakeSource* s : sources) {
    EXPECT_EQ(s->RefCount(), 1);
    EXPECT_FALSE(s->IsFrameLocked());
    EXPECT_EQ(s->AttachedOwner(), nullptr);
  }
}

// The final Release from a host thread while the show callback runs: it waits for the
// callback, stops the worker and frees everything.
TEST(PlayerThreadTest, FinalReleaseWhileACallbackRuns) {
  struct Gate {
    std::atomic<bool> inCallback{false}, releasing{false}, sawRelease{false};
    std::atomic<int> calls{0};
  } gate;
  FakeSource src(Flowing(FOURCC_YUY2));
  PublishBlocks(src, FOURCC_YUY2);
  CLumivex* player = NewPlayer();
  player->SetShowCallback(
      [](void* u, int32_t, int32_t, const uint8_t*) {
        auto* g = static_cast<Gate*>(u);
        if (g->calls++ > 0) return;
        g->inCallback = true;
        // Held until the release has begun on the other thread (bounded).
        WaitUntil([&] { return g->releasing.load(); }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g->sawRelease = g->releasing.load();
      },
      &gate);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return gate.inCallback.load(); }));
  RunBounded("Release during a callback", 10000, [&] {
    gate.releasing = true;
    EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u);
  });
  EXPECT_TRUE(gate.sawRelease.load());
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_FALSE(src.IsFrameLocked());
}

// RemoveView from a host thread waits while a frame is presented (the show callback runs under
// the view lock), and goes through once the presentation is over.
TEST(PlayerThreadTest, ViewRemovalWaitsForThePresentation) {
  struct Gate {
    std::atomic<bool> inCallback{false}, removeStarted{false}, removeDone{false};
    std::atomic<bool> doneDuringCallback{false};
    std::atomic<int> calls{0};
  } gate;
  FakeSource src(Flowing(FOURCC_BGRA));
  PublishBlocks(src, FOURCC_BGRA);
  CLumivex* player = NewPlayer();
  uint32_t n;
  player->AddView(nullptr, &n);
  player->SetShowCallback(
      [](void* u, int32_t, int32_t, const uint8_t*) {
        auto* g = static_cast<Gate*>(u);
        if (g->calls++ > 0) return;
        g->inCallback = true;
        WaitUntil([&] { return g->removeStarted.load(); }, 5000);
        // RemoveView has been called; it must not finish while this presentation lasts.
        WaitUntil([&] { return g->removeDone.load(); }, 200);
        g->doneDuringCallback = g->removeDone.load();
      },
      &gate);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return gate.inCallback.load(); }));
  std::thread remover([&] {
    gate.removeStarted = true;
    player->RemoveView();
    gate.removeDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return gate.removeDone.load(); }, 10000));
  remover.join();
  EXPECT_FALSE(gate.doneDuringCallback.load());
  RunBounded("Release", 10000, [&] { EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u); });
  EXPECT_EQ(src.RefCount(), 1);
}
