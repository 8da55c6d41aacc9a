// Threaded tests of the decoder: the decoder lock held from LockFrame to UnlockFrame against a
// second consumer thread, an UnlockFrame from a thread that holds nothing, the description read
// while another thread decodes, and decoders built on several threads at once.
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_test_support.h"

using namespace decoder_test;

namespace {

// How long a thread that should be waiting is given to show that it is not. The waits below
// never depend on it for passing: a correct decoder keeps the thread waiting however long.
constexpr int kStillWaitingMs = 100;

// A LockFrame on its own thread: records when it starts and what it returns, then unlocks on
// the same thread once told to.
class LockThread {
 public:
  explicit LockThread(ICaptureStreamEx* pDec) : m_pDec(pDec) {
    m_thread = std::thread([this] {
      m_bStarted = true;
      FrameRecord* p = Unset();
      m_hr = m_pDec->LockFrame(&p);
      m_nSequence = (p && p != Unset()) ? p->nSequence : 0;
      m_bGotFrame = p && p != Unset();
      m_bReturned = true;
      while (!m_bRelease) std::this_thread::yield();
      m_pDec->UnlockFrame(p == Unset() ? nullptr : p);
    });
  }
  ~LockThread() {
    m_bRelease = true;
    m_thread.join();
  }
  bool Started() const { return m_bStarted; }
  bool Returned() const { return m_bReturned; }
  HRESULT Result() const { return m_hr; }
  int64_t Sequence() const { return m_nSequence; }
  bool GotFrame() const { return m_bGotFrame; }
  void Release() { m_bRelease = true; }

 private:
  ICaptureStreamEx* m_pDec;
  std::atomic<bool> m_bStarted{false}, m_bReturned{false}, m_bRelease{false};
  std::atomic<bool> m_bGotFrame{false};
  std::atomic<HRESULT> m_hr{S_OK};
  std::atomic<int64_t> m_nSequence{0};
  std::thread m_thread;
};

uint64_t Checksum(const FrameRecord& f) {
  uint64_t h = 1469598103934665603ull;
  for (DWORD i = 0; i < f.bmiHeader.biSizeImage; ++i) h = (h ^ f.pBits[i]) * 1099511628211ull;
  return h;
}

// The first consumer's LockFrame either failed (no frame) or gave a picture; either way the
// decoder lock stays held until its UnlockFrame, and a second thread's LockFrame waits for it
// without touching the source or the picture the first consumer holds.
TEST(CaptureDecoderThreadTest, SecondLockFrameWaitsForUnlockFrame) {
  for (bool bFirstGetsFrame : {false, true}) {
    SCOPED_TRACE(bFirstGetsFrame ? "first LockFrame gave a picture" : "first LockFrame failed");
    TestPicture first = MakePicture(320, 240, JpegChroma::k422);
    TestPicture second = MakePicture(160, 120, JpegChroma::k420);
    FakeSource src(MjpegConfig(160, 120));
    ProbeRef dec(&src);
    ASSERT_EQ(dec->Init(), S_OK);
    if (bFirstGetsFrame) src.PublishCoded(first.jpeg, 1);

    FrameRecord* pHeld = Unset();
    const HRESULT hr = dec->LockFrame(&pHeld);
    ASSERT_EQ(hr, bFirstGetsFrame ? S_OK : E_FAIL);
    ASSERT_EQ(pHeld != nullptr, bFirstGetsFrame);
    const uint64_t sum = pHeld ? Checksum(*pHeld) : 0;

    src.PublishCoded(second.jpeg, 2);
    const int nSourceLocks = src.CallCount("LockFrame");
    {
      LockThread other(dec.get());
      ASSERT_TRUE(WaitUntil([&] { return other.Started(); }));
      EXPECT_FALSE(WaitUntil([&] { return other.Returned(); }, kStillWaitingMs));
      EXPECT_EQ(src.CallCount("LockFrame"), nSourceLocks);
      if (pHeld) {
        EXPECT_EQ(Checksum(*pHeld), sum);
      }

      EXPECT_EQ(dec->UnlockFrame(pHeld), S_OK);
      ASSERT_TRUE(WaitUntil([&] { return other.Returned(); }));
      EXPECT_EQ(other.Result(), S_OK);
      EXPECT_TRUE(other.GotFrame());
      EXPECT_EQ(other.Sequence(), 2);
    }
    // The other thread has unlocked: the decoder is free for this thread again.
    FrameRecord* p = Unset();
    EXPECT_EQ(dec->LockFrame(&p), E_FAIL);  // stamp 2 was taken already
    EXPECT_EQ(p, nullptr);
    dec->UnlockFrame(p);
  }
}

// An UnlockFrame from a thread that holds nothing leaves the holder's lock alone: a waiting
// consumer stays waiting until the holder unlocks.
TEST(CaptureDecoderThreadTest, UnlockFrameFromAnotherThreadReleasesNothing) {
  TestPicture pic = MakePicture(160, 120);
  FakeSource src(MjpegConfig(160, 120));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  FrameRecord* pHeld = Unset();
  ASSERT_EQ(dec->LockFrame(&pHeld), E_FAIL);
  src.PublishCoded(pic.jpeg, 1);

  LockThread waiting(dec.get());
  ASSERT_TRUE(WaitUntil([&] { return waiting.Started(); }));
  HRESULT hrStray = E_FAIL;
  std::thread stray([&] { hrStray = dec->UnlockFrame(nullptr); });
  stray.join();
  EXPECT_EQ(hrStray, S_OK);
  EXPECT_FALSE(WaitUntil([&] { return waiting.Returned(); }, kStillWaitingMs));

  dec->UnlockFrame(pHeld);
  ASSERT_TRUE(WaitUntil([&] { return waiting.Returned(); }));
  EXPECT_EQ(waiting.Result(), S_OK);
  EXPECT_EQ(waiting.Sequence(), 1);
}

// Re-entry on the holding thread: two LockFrame calls need two UnlockFrame calls before another
// thread gets in.
TEST(CaptureDecoderThreadTest, ReentrantLockNeedsAsManyUnlocks) {
  TestPicture pic = MakePicture(160, 120);
  FakeSource src(MjpegConfig(160, 120));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  FrameRecord* p1 = Unset();
  FrameRecord* p2 = Unset();
  ASSERT_EQ(dec->LockFrame(&p1), E_FAIL);
  ASSERT_EQ(dec->LockFrame(&p2), E_FAIL);
  src.PublishCoded(pic.jpeg, 1);

  LockThread waiting(dec.get());
  ASSERT_TRUE(WaitUntil([&] { return waiting.Started(); }));
  dec->UnlockFrame(p2);
  EXPECT_FALSE(WaitUntil([&] { return waiting.Returned(); }, kStillWaitingMs));
  dec->UnlockFrame(p1);
  ASSERT_TRUE(WaitUntil([&] { return waiting.Returned(); }));
  EXPECT_EQ(waiting.Result(), S_OK);
}

// GetStreamInfo does not wait for the decoder lock and may run while another thread decodes
// (ThreadSanitizer checks the description's copies).
TEST(CaptureDecoderThreadTest, StreamInfoWhileAnotherThreadDecodes) {
  TestPicture pic = MakePicture(160, 120);
  FakeSource src(MjpegConfig(160, 120, 24.0));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);

  std::atomic<bool> bDone{false};
  std::atomic<int> nReads{0}, nWrong{0};
  std::thread reader([&] {
    while (!bDone) {
      StreamInfo info;
      memset(&info, 0, sizeof info);
      dec->GetStreamInfo(&info);
      if (info.nFourCC != FOURCC_BGRA || info.nWidth != 160 || info.nHeight != 120 ||
          info.dFrameRate != 24.0)
        ++nWrong;
      ++nReads;
    }
  });
  // Hold the decoder lock once while the reader runs: its reads go on.
  FrameRecord* pHeld = Unset();
  dec->LockFrame(&pHeld);
  const int nBefore = nReads;
  EXPECT_TRUE(WaitUntil([&] { return nReads > nBefore + 10; }));
  dec->UnlockFrame(pHeld);
  for (int64_t seq = 1; seq <= 20; ++seq) {
    src.PublishCoded(pic.jpeg, seq);
    FrameRecord* p = Unset();
    EXPECT_EQ(dec->LockFrame(&p), S_OK);
    dec->UnlockFrame(p);
  }
  bDone = true;
  reader.join();
  EXPECT_EQ(nWrong, 0);
}

// Decoders built on several threads at once all work.
TEST(CaptureDecoderThreadTest, DecodersBuiltOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  TestPicture pic = MakePicture(64, 48);
  std::vector<std::unique_ptr<FakeSource>> sources;
  for (int i = 0; i < kThreads; ++i)
    sources.push_back(std::make_unique<FakeSource>(MjpegConfig(64, 48)));
  std::atomic<int> nGo{0}, nDecoded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      sources[i]->PublishCoded(pic.jpeg, 1);
      ++nGo;
      while (nGo < kThreads) std::this_thread::yield();
      ICaptureStreamEx* pDec = nullptr;
      if (CreateCaptureDecoder(sources[i].get(), &pDec) != S_OK || !pDec) return;
      FrameRecord* p = Unset();
      if (pDec->LockFrame(&p) == S_OK && p && p->nSequence == 1) ++nDecoded;
      pDec->UnlockFrame(p);
      pDec->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(nDecoded, kThreads);
  for (auto& s : sources) EXPECT_EQ(s->RefCount(), 1);
}

}  // namespace
