// The colour converter with its worker thread: hand-out and the frame lock, stop commands,
// restarts, the worker's timing set-up, pacing, and conversions that could meet (pull mode while
// the worker runs, a second Start) under ThreadSanitizer.
#include <math.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "stream/frame_ready_signal.h"

namespace {

using namespace testpat;

constexpr int kW = 64, kH = 48;

FakeSourceConfig Source(double fps = 30.0, bool autoAdvance = false) {
  FakeSourceConfig c = FakeSourceConfig::Of(FOURCC_YUY2, kW, kH);
  c.dFrameRate = fps;
  c.bAutoAdvance = autoAdvance;
  return c;
}

TestFrame Uniform(Rgba colour) {
  return MakeFrame(FOURCC_YUY2, kW, kH, [colour](int, int) { return colour; });
}

// Locks until a frame newer than `after` comes (or the time is up); the frame stays locked.
FrameRecord* LockNewer(ConverterProbe* conv, int64_t after, int timeoutMs = 5000) {
  FrameRecord* got = nullptr;
  WaitUntil(
      [&] {
        FrameRecord* f = nullptr;
        conv->LockFrame(&f);
        if (f && f->nSequence > after) {
          got = f;
          return true;
        }
        conv->UnlockFrame(f);
        return false;
      },
      timeoutMs);
  return got;
}

bool SawUnlockOf(const FakeSource& src, int64_t seq) {
  bool locked = false;
  for (const FakeCall& c : src.Calls()) {
    if (c.method == "LockFrame" && c.nSequence == seq) locked = true;
    if (locked && c.method == "UnlockFrame") return true;
  }
  return false;
}

// The worker converts each new upstream frame and the hand-out gives it once.
TEST(ConverterWorkerThreadTest, HandsOutEachNewFrameOnce) {
  FakeSource src(Source());
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  ASSERT_EQ(S_OK, conv->Start());
  EXPECT_TRUE(conv->WorkerAlive());
  const Rgba colours[] = {kRed, kGreen, kBlue};
  int64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    PublishFrame(src, Uniform(colours[i]), i + 1);
    FrameRecord* f = LockNewer(conv.get(), last);
    ASSERT_NE(nullptr, f) << "frame " << i + 1;
    EXPECT_EQ(i + 1, f->nSequence);
    EXPECT_LE(MaxDiff(ReadRgb(*f, FOURCC_BGRA, 10, 10), colours[i]), 3);
    last = f->nSequence;
    EXPECT_EQ(S_OK, conv->UnlockFrame(f));
    // No new frame: the same one is not given again; UnlockFrame without a lock does nothing.
    FrameRecord* again = reinterpret_cast<FrameRecord*>(1);
    EXPECT_EQ(E_FAIL, conv->LockFrame(&again));
    EXPECT_EQ(nullptr, again);
    EXPECT_EQ(S_OK, conv->UnlockFrame(again));
    EXPECT_EQ(S_OK, conv->UnlockFrame(nullptr));
  }
  EXPECT_EQ(3, conv->FrameOut());
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
  EXPECT_FALSE(conv->WorkerAlive());
}

// A consumer that holds a frame holds back the next publication (not the conversion): its frame
// stays unchanged until it unlocks, and the next lock gives the other record.
TEST(ConverterHandOutThreadTest, HeldFrameBlocksTheNextPublication) {
  FakeSource src(Source());
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  PublishFrame(src, Uniform(kRed), 1);
  ASSERT_EQ(S_OK, conv->Start());
  FrameRecord* held = LockNewer(conv.get(), 0);
  ASSERT_NE(nullptr, held);
  const std::vector<uint8_t> before(held->pBits, held->pBits + held->bmiHeader.biSizeImage);

  PublishFrame(src, Uniform(kBlue), 2);
  // The worker takes frame 2, converts it and gives it back; then it waits for the frame lock.
  ASSERT_TRUE(WaitUntil([&] { return SawUnlockOf(src, 2); }));
  // The worker counts from 0 and has not published: publication waits for the consumer.
  EXPECT_EQ(0, conv->FrameIn());
  EXPECT_EQ(1, held->nSequence);
  EXPECT_EQ(0, memcmp(before.data(), held->pBits, before.size())) << "held frame unchanged";
  EXPECT_EQ(S_OK, conv->UnlockFrame(held));

  FrameRecord* next = LockNewer(conv.get(), 1);
  ASSERT_NE(nullptr, next);
  EXPECT_NE(held, next) << "the records exchanged";
  EXPECT_EQ(2, next->nSequence);
  EXPECT_LE(MaxDiff(ReadRgb(*next, FOURCC_BGRA, 5, 5), kBlue), 3);
  conv->UnlockFrame(next);
}

// Stop commands: CAPTURE_CMD_STOP waits for the worker, CAPTURE_CMD_STOP_SIGNAL_3 and _4 only
// signal it; each is passed on, and the hand-out gives nothing afterwards. Start runs the worker
// again with the earlier frames.
TEST(ConverterStopThreadTest, StopCommandsEndTheWorkerAndStartRestartsIt) {
  for (uint32_t code : {CAPTURE_CMD_STOP, CAPTURE_CMD_STOP_SIGNAL_3, CAPTURE_CMD_STOP_SIGNAL_4}) {
    SCOPED_TRACE(code);
    LogCapture log;
    FakeSource src(Source(30.0, true));
    src.SetControlResult(5);
    ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
    PublishFrame(src, Uniform(kGreen), 1);
    ASSERT_EQ(S_OK, conv->Start());
    FrameRecord* f = LockNewer(conv.get(), 0);
    ASSERT_NE(nullptr, f);
    conv->UnlockFrame(f);

    EXPECT_EQ(5, conv->Control(code, nullptr));
    if (code == CAPTURE_CMD_STOP) {
      EXPECT_FALSE(conv->WorkerAlive()) << "1 waits for the worker";
    }
    ASSERT_TRUE(WaitUntil([&] { return !conv->WorkerAlive(); }));
    EXPECT_EQ(1, src.CallCount("Control"));
    EXPECT_EQ(1, log.CountPrefix(L"Info: [Color-Converter] svc ColorConverter Frame In:"));
    FrameRecord* none = reinterpret_cast<FrameRecord*>(1);
    EXPECT_EQ(E_FAIL, conv->LockFrame(&none));
    EXPECT_EQ(nullptr, none);
    conv->UnlockFrame(none);

    // Started again: a new worker, counters from 0, frames handed out again.
    ASSERT_EQ(S_OK, conv->Start());
    EXPECT_TRUE(conv->WorkerAlive());
    FrameRecord* again = LockNewer(conv.get(), 1);
    ASSERT_NE(nullptr, again);
    conv->UnlockFrame(again);
  }
}

// CAPTURE_CMD_STOP without an upstream control interface still stops the worker, and answers E_FAIL;
// on a worker that has already ended it still reaches the source.
TEST(ConverterStopThreadTest, StopReachesTheSourceWhateverTheWorker) {
  {
    FakeSourceConfig cfg = Source(30.0, true);
    cfg.bHasControl = false;
    FakeSource src(cfg);
    ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
    PublishFrame(src, Uniform(kRed), 1);
    ASSERT_EQ(S_OK, conv->Start());
    ASSERT_TRUE(WaitUntil([&] { return conv->FrameIn() >= 2; }));
    EXPECT_EQ(E_FAIL, conv->Control(CAPTURE_CMD_STOP, nullptr));
    EXPECT_FALSE(conv->WorkerAlive());
  }
  FakeSourceConfig cfg = Source();
  cfg.nFourCC = FOURCC_MJPG;  // the worker leaves its loop at the first frame
  FakeSource src(cfg);
  LogCapture log;
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  src.PublishCoded(std::vector<uint8_t>(100, 0xFF), 1);
  ASSERT_EQ(S_OK, conv->Start());
  ASSERT_TRUE(WaitUntil([&] { return !conv->WorkerAlive(); }));
  EXPECT_EQ(1, log.Count(L"Info: [Color-Converter] svc ColorConverter Frame In:0, Out:0 =========="));
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
  EXPECT_EQ(1, src.CallCount("Control"));
}

// The worker's interval from the source's frame rate: finite positive rates clamped into
// 0.1 .. 1000 fps; a rate that is none is replaced by 30 fps with a warning line.
TEST(ConverterTimingThreadTest, IntervalFollowsTheSourceFrameRate) {
  struct Case {
    double fps;
    uint64_t intervalNS;
    bool warned;
    double rate;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {25.0, 36363636, false, 25.0}, {15.0, 60606060, false, 15.0},
      {1000.0, 909090, false, 1000.0}, {2000.0, 909090, false, 1000.0},
      {0.0, 30303030, true, 30.0},   {-5.0, 30303030, true, 30.0},
      {nan, 30303030, true, 30.0},   {inf, 30303030, true, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    LogCapture log;
    FakeSource src(Source(c.fps));
    ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
    ASSERT_EQ(S_OK, conv->Start());
    ASSERT_TRUE(WaitUntil([&] { return conv->IntervalNS() != 0; }));
    EXPECT_EQ(c.intervalNS, conv->IntervalNS());
    EXPECT_EQ(c.warned ? 1 : 0,
              log.Count(L"Warn: [Color-Converter] svc Src FrameRate Invalid, Use Default FrameRate:30"));
    EXPECT_EQ(c.rate, conv->PacedRate());
    conv->Control(CAPTURE_CMD_STOP, nullptr);
  }
}

// A source that sends CAPTURE_CMD_STOP_SIGNAL_3 to the converter from inside its LockFrame,
// both in Start's own conversion (host thread, state lock held) and on the worker (conversion
// lock held): the locks are always taken in one order (ThreadSanitizer reports any inversion),
// the worker ends, and every command reaches the source.
TEST(ConverterStopThreadTest, StopSignalFromInsideTheSourcesLockFrame) {
  FakeSourceConfig cfg = Source(60.0, true);
  std::atomic<ConverterProbe*> target{nullptr};
  std::atomic<int> signals{0};
  cfg.onLockFrame = [&] {
    ConverterProbe* c = target.load();
    if (c && c->Control(CAPTURE_CMD_STOP_SIGNAL_3, nullptr) == S_OK) ++signals;
  };
  FakeSource src(cfg);
  ConverterOwner owner(&src, FOURCC_BGRA, kW, kH);
  PublishFrame(src, Uniform(kGreen), 1);
  target = owner.get();
  ASSERT_EQ(S_OK, owner->Start());  // converts once itself, then starts the worker
  ASSERT_TRUE(WaitUntil([&] { return signals.load() >= 2 && !owner->WorkerAlive(); }));
  EXPECT_GE(src.CallCount("Control"), 2);
  target = nullptr;
}

// Whatever rate the source gives, no sleep of the worker outlasts a stop: a rate below the
// usable range is clamped to 0.1 fps (no warning line: it is a rate), and the worker's idle
// sleep at that rate (5 s) ends at the stop. CAPTURE_CMD_STOP and the final Release
// return at once.
TEST(ConverterTimingThreadTest, StopIsPromptWhateverTheSourceRate) {
  const double rates[] = {1e-9, 1e-300, std::numeric_limits<double>::denorm_min(), 0.1};
  for (const double fps : rates) {
    SCOPED_TRACE(fps);
    LogCapture log;
    FakeSource src(Source(fps));  // no frame: the worker sleeps idle between its looks
    ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
    ASSERT_EQ(S_OK, conv->Start());
    ASSERT_TRUE(WaitUntil([&] { return conv->IntervalNS() != 0; }));
    EXPECT_EQ(0, log.Count(L"Warn: [Color-Converter] svc Src FrameRate Invalid, Use Default FrameRate:30"));
    EXPECT_EQ(9090909090u, conv->IntervalNS());
    // Let the worker enter its idle sleep, then stop it.
    ASSERT_TRUE(WaitUntil([&] { return src.CallCount("LockFrame") >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
    EXPECT_FALSE(conv->WorkerAlive());
    conv.Release();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000) << "the stop waited for the worker's sleep";
  }
}

// CAPTURE_CMD_PACED_PULL while the worker runs: the worker goes on with pacing, which moves its
// interval into the paced range; LockFrame converts as well, never at the same time as the
// worker, and a frame handed out stays unchanged until UnlockFrame.
TEST(ConverterPullThreadTest, PullWhileTheWorkerRunsNeverOverlaps) {
  FakeSource src(Source(60.0, true));
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  PublishFrame(src, Uniform(kOrange), 1);
  ASSERT_EQ(S_OK, conv->Start());
  // The worker sets its interval before its first conversion.
  ASSERT_TRUE(WaitUntil([&] { return conv->FrameIn() >= 1 && conv->IntervalNS() != 0; }));
  const uint64_t unpaced = conv->IntervalNS();
  EXPECT_EQ(15151515u, unpaced);  // 1e9 / (1.1 x 60)
  ASSERT_EQ(S_OK, conv->Control(CAPTURE_CMD_PACED_PULL, nullptr));
  EXPECT_TRUE(conv->WorkerAlive());

  int pulled = 0;
  int64_t last = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        FrameRecord* f = nullptr;
        if (conv->LockFrame(&f) == S_OK && f) {
          EXPECT_GT(f->nSequence, last);
          last = f->nSequence;
          // Read while the worker converts and publishes (ThreadSanitizer sees any overlap).
          for (int y = 0; y < kH; y += 5)
            EXPECT_LE(MaxDiff(ReadRgb(*f, FOURCC_BGRA, (y * 7) % kW, y), kOrange), 3);
          ++pulled;
        }
        conv->UnlockFrame(f);
        return pulled >= 20;
      },
      10000));
  // Paced intervals lie between 1e9 / (F + 3) and 1e9 / 15.
  ASSERT_TRUE(WaitUntil([&] { return conv->IntervalNS() != unpaced; }, 5000));
  EXPECT_GE(conv->IntervalNS(), 15873015u);
  EXPECT_LE(conv->IntervalNS(), 66666666u);
  conv->Control(CAPTURE_CMD_STOP, nullptr);
  EXPECT_FALSE(conv->WorkerAlive());
}

// A second Start while the worker runs converts on the calling thread, one conversion at a time
// with the worker.
TEST(ConverterPullThreadTest, SecondStartWhileTheWorkerRuns) {
  FakeSource src(Source(60.0, true));
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  PublishFrame(src, Uniform(kGrey), 1);
  ASSERT_EQ(S_OK, conv->Start());
  std::atomic<bool> done{false};
  std::thread starter([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(S_OK, conv->Start());
    done = true;
  });
  int64_t last = 0;
  while (!done) {
    FrameRecord* f = LockNewer(conv.get(), last, 1000);
    if (!f) continue;
    last = f->nSequence;
    EXPECT_LE(MaxDiff(ReadRgb(*f, FOURCC_BGRA, 7, 7), kGrey), 3);
    conv->UnlockFrame(f);
  }
  starter.join();
  // A Start converts only a frame newer than the last one, so how many of the 20 did depends on
  // the timing; the worker, started once, keeps converting through them all.
  EXPECT_TRUE(WaitUntil([&] { return conv->FrameIn() >= 20; }, 5000)) << conv->FrameIn();
  EXPECT_TRUE(conv->WorkerAlive()) << "a running worker is not started twice";
  conv->Control(CAPTURE_CMD_STOP, nullptr);
}

// A consumer thread locking and unlocking while the worker converts; a third thread stops the
// converter. The consumer sees only whole frames and nothing after the stop.
TEST(ConverterThreadTest, ConsumerWorkerAndStopFromAThirdThread) {
  FakeSource src(Source(120.0, true));
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  PublishFrame(src, Uniform(kYellow), 1);
  ASSERT_EQ(S_OK, conv->Start());
  std::atomic<int> frames{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> sawAfterStop{false};
  std::thread consumer([&] {
    int64_t last = 0;
    for (;;) {
      const bool stopDone = stopped.load();
      FrameRecord* f = nullptr;
      conv->LockFrame(&f);
      if (f) {
        if (stopDone) sawAfterStop = true;
        if (f->nSequence > last) {
          last = f->nSequence;
          uint32_t sum = 0;
          for (DWORD i = 0; i < f->bmiHeader.biSizeImage; i += 64) sum += f->pBits[i];
          (void)sum;
          ++frames;
        }
      }
      conv->UnlockFrame(f);
      if (stopDone) break;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return frames.load() >= 10; }, 10000));
  std::thread stopper([&] {
    EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
    stopped = true;
  });
  stopper.join();
  consumer.join();
  EXPECT_FALSE(sawAfterStop.load());
  EXPECT_FALSE(conv->WorkerAlive());
  EXPECT_EQ(1, src.CallCount("Control"));
}

// Destroying a converter whose worker runs stops the worker first and releases the upstream.
TEST(ConverterThreadTest, DestructionStopsARunningWorker) {
  LogCapture log;
  FakeSource src(Source(60.0, true));
  {
    ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
    PublishFrame(src, Uniform(kWhite), 1);
    ASSERT_EQ(S_OK, conv->Start());
    ASSERT_TRUE(WaitUntil([&] { return conv->FrameIn() >= 3; }));
    EXPECT_EQ(0u, conv.Release());
  }
  EXPECT_EQ(1, src.RefCount());
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(1, log.CountPrefix(L"Info: [Color-Converter] svc ColorConverter Frame In:"));
  EXPECT_EQ(0, log.CountPrefix(L"Info: [Color-Converter] stop ColorConverter"));
}

}  // namespace

namespace {

// The worker sets the consumer's ready event after each publication, so a consumer waiting on
// it takes the frame at once; after the event is taken back, it is not set again.
TEST(ConverterReadyThreadTest, PublicationSetsTheConsumersReadyEvent) {
  FakeSource src(Source());
  ConverterOwner conv(&src, FOURCC_BGRA, kW, kH);
  IFrameReadySignal* signal = nullptr;
  ASSERT_EQ(S_OK, conv->QueryInterface(IID_IFrameReadySignal, reinterpret_cast<void**>(&signal)));
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, ready);
  EXPECT_EQ(S_OK, signal->SetFrameReadyEvent(ready));
  ASSERT_EQ(S_OK, conv->Start());
  for (int64_t seq = 1; seq <= 3; ++seq) {
    SCOPED_TRACE(seq);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(ready, 0)) << "set before a publication";
    PublishFrame(src, Uniform(kGreen), seq);
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
    ResetEvent(ready);
    // The frame is there as soon as the event is.
    FrameRecord* f = nullptr;
    EXPECT_EQ(S_OK, conv->LockFrame(&f));
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(seq, f->nSequence);
    conv->UnlockFrame(f);
  }
  EXPECT_EQ(S_OK, signal->SetFrameReadyEvent(nullptr));
  PublishFrame(src, Uniform(kBlue), 4);
  ASSERT_TRUE(WaitUntil([&] { return conv->FrameIn() == 4; }));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(ready, 0));
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
  signal->Release();
  CloseHandle(ready);
}

}  // namespace
