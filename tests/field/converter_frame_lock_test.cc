// The converter's frame lock belongs to the object, not to the calling thread: an UnlockFrame
// from another thread ends the hold, a second LockFrame during a hold takes nothing, the last
// Release completes during a hold, and calls from inside the worker (a source that sends
// Control(1) from its LockFrame) do not wait for the worker. Every wait is bounded; a call that
// does not return is reported as a deadlock.
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "convert/color_converter.h"
#include "field/field_support.h"

namespace {

using testpat::kBlue;
using testpat::kGreen;
using testpat::kRed;
using testpat::kYellow;

constexpr int kW = 32, kH = 24;

class ConverterFrameLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YUY2, kW, kH);
    cfg.dFrameRate = 200.0;
    m_src = std::make_unique<FakeSource>(cfg);
    field::PublishSplit(*m_src, FOURCC_YUY2, kW, kH, kRed, kBlue, 1);
    m_conv = new CColorConverterSourceEx();
    m_stream()->AddRef();
    ASSERT_EQ(m_conv->SetSrcStream(m_src.get()), S_OK);
    m_conv->SetOutFourCC(FOURCC_BGRA);
    m_conv->SetOutSize(kW, kH);
    ASSERT_EQ(m_stream()->Start(), S_OK);
  }
  void TearDown() override {
    if (m_conv) {
      RunBounded("the converter's last Release", 5000, [&] { EXPECT_EQ(m_stream()->Release(), 0u); });
    }
    EXPECT_EQ(m_src->RefCount(), 1);
    EXPECT_FALSE(m_src->IsFrameLocked());
  }
  ICaptureStreamEx* m_stream() { return static_cast<ICaptureStreamEx*>(m_conv); }
  // Locks until a frame newer than lastSeq comes (left locked) or the time is up (null).
  FrameRecord* LockNewer(int64_t lastSeq) {
    FrameRecord* f = nullptr;
    WaitUntil([&] {
      m_stream()->LockFrame(&f);
      if (f && f->nSequence > lastSeq) return true;
      m_stream()->UnlockFrame(f);
      f = nullptr;
      return false;
    });
    return f;
  }
  // Publishes a new picture and waits until the worker has taken it from the source (it then
  // waits to publish it while a frame is held).
  void PublishTaken(int64_t seq) {
    field::PublishSplit(*m_src, FOURCC_YUY2, kW, kH, kGreen, kYellow, seq);
    EXPECT_TRUE(WaitUntil([&] {
      for (const FakeCall& c : m_src->CallsOf("LockFrame"))
        if (c.nSequence == seq) return true;
      return false;
    })) << "frame " << seq << " taken by the worker";
  }

  std::unique_ptr<FakeSource> m_src;
  CColorConverterSourceEx* m_conv = nullptr;
};

// LockFrame on one thread, UnlockFrame on another: the hold ends, and the worker publishes the
// next frame.
TEST_F(ConverterFrameLockTest, UnlockFrameFromAnotherThreadEndsTheHold) {
  FrameRecord* f = LockNewer(0);
  ASSERT_NE(f, nullptr);
  PublishTaken(2);
  RunBounded("UnlockFrame on another thread", 5000,
             [&] { EXPECT_EQ(m_stream()->UnlockFrame(f), S_OK); });
  FrameRecord* next = LockNewer(1);
  ASSERT_NE(next, nullptr) << "the worker published after the other thread's UnlockFrame";
  EXPECT_EQ(next->nSequence, 2);
  m_stream()->UnlockFrame(next);
}

// A second LockFrame while a frame is held answers E_FAIL with no frame and takes nothing: one
// UnlockFrame ends the hold, and frames flow again.
TEST_F(ConverterFrameLockTest, SecondLockFrameDuringAHoldTakesNothing) {
  FrameRecord* f = LockNewer(0);
  ASSERT_NE(f, nullptr);
  PublishTaken(2);
  FrameRecord* second = reinterpret_cast<FrameRecord*>(1);
  EXPECT_EQ(m_stream()->LockFrame(&second), E_FAIL);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(m_stream()->UnlockFrame(f), S_OK);
  FrameRecord* next = LockNewer(1);
  ASSERT_NE(next, nullptr) << "one UnlockFrame ended the hold";
  EXPECT_EQ(next->nSequence, 2);
  m_stream()->UnlockFrame(next);
}

// The host forgets UnlockFrame: the last Release completes all the same (the worker waiting to
// publish gives up), and every reference on the source is given back.
TEST_F(ConverterFrameLockTest, LastReleaseCompletesDuringAHold) {
  FrameRecord* f = LockNewer(0);
  ASSERT_NE(f, nullptr);
  PublishTaken(2);
  RunBounded("the last Release during a hold", 5000, [&] { EXPECT_EQ(m_stream()->Release(), 0u); });
  m_conv = nullptr;
}

// Control(1) from another thread during a hold returns, and the held frame is unchanged.
TEST_F(ConverterFrameLockTest, StopDuringAHoldReturns) {
  FrameRecord* f = LockNewer(0);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> canary(f->pBits, f->pBits + f->bmiHeader.biSizeImage);
  PublishTaken(2);
  RunBounded("Control(1) during a hold", 5000,
             [&] { EXPECT_EQ(m_conv->Control(CAPTURE_CMD_STOP, nullptr), S_OK); });
  EXPECT_FALSE(m_conv->IsThreadAlive());
  EXPECT_EQ(0, memcmp(canary.data(), f->pBits, canary.size())) << "held frame unchanged";
  m_stream()->UnlockFrame(f);
}

// A source that sends Control(1) to the converter from inside its LockFrame, which the worker
// calls on its own thread: the call returns, the worker ends after it, and the command still
// reaches the source.
TEST(ConverterWorkerCallTest, StopFromInsideTheWorkersLockFrame) {
  CColorConverterSourceEx* conv = nullptr;
  std::atomic<bool> armed{false}, returned{false};
  std::atomic<int> calls{0};
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YUY2, kW, kH);
  cfg.dFrameRate = 200.0;
  cfg.bAutoAdvance = true;
  cfg.onLockFrame = [&] {
    if (!armed || !conv->IsWorkerThread() || calls++ > 0) return;
    conv->Control(CAPTURE_CMD_STOP, nullptr);
    returned = true;
  };
  FakeSource src(cfg);
  field::PublishSplit(src, FOURCC_YUY2, kW, kH, kRed, kBlue, 1);
  conv = new CColorConverterSourceEx();
  static_cast<ICaptureStreamEx*>(conv)->AddRef();
  ASSERT_EQ(conv->SetSrcStream(&src), S_OK);
  conv->SetOutFourCC(FOURCC_BGRA);
  conv->SetOutSize(kW, kH);
  armed = true;
  ASSERT_EQ(static_cast<ICaptureStreamEx*>(conv)->Start(), S_OK);
  if (!WaitUntil([&] { return returned.load(); }, 5000)) {
    fprintf(stderr, "deadlock: Control(1) from inside the worker's LockFrame did not return\n");
    fflush(stderr);
    abort();
  }
  EXPECT_TRUE(WaitUntil([&] { return !conv->IsThreadAlive(); })) << "the worker ends after the call";
  EXPECT_GE(src.CallCount("Control"), 1);
  armed = false;
  RunBounded("the converter's last Release", 5000,
             [&] { EXPECT_EQ(static_cast<ICaptureStreamEx*>(conv)->Release(), 0u); });
  EXPECT_EQ(src.RefCount(), 1);
}

// A source that drops the converter's last reference from inside its LockFrame, on the
// converter's worker thread: the Release returns, the worker ends after it and destroys the
// converter, and every reference on the source is given back.
TEST(ConverterWorkerCallTest, LastReleaseFromInsideTheWorkersLockFrame) {
  CColorConverterSourceEx* conv = nullptr;
  std::atomic<bool> armed{false}, returned{false};
  std::atomic<int> calls{0};
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YUY2, kW, kH);
  cfg.dFrameRate = 200.0;
  cfg.bAutoAdvance = true;
  cfg.onLockFrame = [&] {
    if (!armed || !conv->IsWorkerThread() || calls++ > 0) return;
    static_cast<ICaptureStreamEx*>(conv)->Release();
    returned = true;
  };
  FakeSource src(cfg);
  field::PublishSplit(src, FOURCC_YUY2, kW, kH, kRed, kBlue, 1);
  conv = new CColorConverterSourceEx();
  static_cast<ICaptureStreamEx*>(conv)->AddRef();
  ASSERT_EQ(conv->SetSrcStream(&src), S_OK);
  conv->SetOutFourCC(FOURCC_BGRA);
  conv->SetOutSize(kW, kH);
  ASSERT_EQ(static_cast<ICaptureStreamEx*>(conv)->Start(), S_OK);
  armed = true;
  if (!WaitUntil([&] { return returned.load(); }, 5000)) {
    fprintf(stderr, "deadlock: the last Release from inside the worker's LockFrame did not return\n");
    fflush(stderr);
    abort();
  }
  EXPECT_TRUE(WaitUntil([&] { return src.RefCount() == 1; }, 5000)) << "the upstream is released";
  EXPECT_FALSE(src.IsFrameLocked());
}

}  // namespace
