// The player's loop and its log lines, with the fake host source behind a player made
// directly. Each case waits for what it expects with a bounded WaitUntil.
#include <stdio.h>
#include <wchar.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/wait_until.h"
#include "fixtures/guard_pages.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "frame/base_services.h"
#include "player/lumivex_player.h"

namespace {

// What the frame callbacks saw.
struct Seen {
  std::mutex lock;
  int orig = 0, shown = 0;
  std::vector<uint8_t> firstRowOrig;  // the first 16 bytes of the last orig frame
  bool lockedDuringOrig = false;
  int32_t width = 0, height = 0;
  FakeSource* source = nullptr;

  static void OnOrig(void* u, int32_t w, int32_t h, const uint8_t* px) {
    auto* s = static_cast<Seen*>(u);
    const bool locked = s->source && s->source->IsFrameLocked();
    std::lock_guard<std::mutex> g(s->lock);
    ++s->orig;
    s->firstRowOrig.assign(px, px + 16);
    s->lockedDuringOrig = locked;
    s->width = w;
    s->height = h;
  }
  static void OnShow(void* u, int32_t, int32_t, const uint8_t*) {
    auto* s = static_cast<Seen*>(u);
    std::lock_guard<std::mutex> g(s->lock);
    ++s->shown;
  }
  int Shown() {
    std::lock_guard<std::mutex> g(lock);
    return shown;
  }
};

// Allocation requests of the player, and whether they are granted.
std::mutex g_gateLock;
std::vector<size_t> g_requests;
std::atomic<bool> g_allow{true};
bool Gate(size_t n) {
  std::lock_guard<std::mutex> g(g_gateLock);
  g_requests.push_back(n);
  return g_allow.load();
}
std::vector<size_t> Requests() {
  std::lock_guard<std::mutex> g(g_gateLock);
  return g_requests;
}

std::wstring Format(const wchar_t* fmt, ...) {
  wchar_t buf[512];
  va_list ap;
  va_start(ap, fmt);
  vswprintf(buf, 512, fmt, ap);
  va_end(ap);
  return buf;
}

class PlayerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_gateLock);
      g_requests.clear();
    }
    g_allow = true;
    m_player = new CLumivex();
    static_cast<ILumivex*>(m_player)->AddRef();
    m_player->SetAllocGate(&Gate);
    m_player->SetOrigCallback(&Seen::OnOrig, &m_seen);
    m_player->SetShowCallback(&Seen::OnShow, &m_seen);
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(static_cast<ILumivex*>(m_player)->Release(), 0u);
    }
  }
  // Sets the source and starts the player.
  void Play(FakeSource* src) {
    m_seen.source = src;
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(src)), S_OK);
    ASSERT_EQ(m_player->Start(), S_OK);
  }
  // Waits until the worker has polled the source n more times.
  bool WaitPolls(FakeSource& src, int n) {
    const int target = src.CallCount("LockFrame") + n;
    return WaitUntil([&] { return src.CallCount("LockFrame") >= target; });
  }

  // Sources live until after TearDown has destroyed the player.
  FakeSource& NewSource(const FakeSourceConfig& cfg) {
    m_sources.push_back(std::make_unique<FakeSource>(cfg));
    return *m_sources.back();
  }

  std::vector<std::unique_ptr<FakeSource>> m_sources;
  LogCapture m_log;
  Seen m_seen;
  CLumivex* m_player = nullptr;
};

FakeSourceConfig Bgra(int w, int h, bool topDown, double fps = 200.0) {
  FakeSourceConfig c = FakeSourceConfig::Of(FOURCC_BGRA, w, h);
  c.nTopDownMark = topDown ? STREAMINFO_TOPDOWN_MARK : 0;
  c.dFrameRate = fps;
  return c;
}

std::vector<uint8_t> Rows(int w, const std::vector<uint8_t>& rowValues) {
  std::vector<uint8_t> px;
  for (uint8_t v : rowValues) px.insert(px.end(), (size_t)w * 4, v);
  return px;
}

}  // namespace

// A newer frame that is there once a frame has been presented is presented at once: the loop
// does not wait out the frame interval (10 s at 0.1 fps) first. Frame 2 comes from the orig
// callback of frame 1 (a bottom-up source: given back before the callbacks). A Stop while the
// loop then waits for the next frame returns at once.
TEST_F(PlayerLoopTest, NewerFrameIsPresentedAtOnce) {
  FakeSource& src = NewSource(Bgra(4, 2, false, 0.1));
  struct Next {
    FakeSource* src;
    std::atomic<int> origs{0};
    static void OnOrig(void* u, int32_t, int32_t, const uint8_t*) {
      auto* n = static_cast<Next*>(u);
      if (++n->origs == 1) n->src->PublishPacked(Rows(4, {3, 4}), 4, 2, 32, 2);
    }
  } next{&src};
  m_player->SetOrigCallback(&Next::OnOrig, &next);
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  Play(&src);
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() == 2; }));
  EXPECT_EQ(next.origs.load(), 2);
  RunBounded("Stop", 5000, [&] { EXPECT_EQ(m_player->Stop(), S_OK); });
}

// A producer that keeps handing out the same frame: it is presented once.
TEST_F(PlayerLoopTest, RepeatedFrameIsPresentedOnce) {
  FakeSource& src = NewSource(Bgra(4, 2, true));
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  Play(&src);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() == 1; }));
  ASSERT_TRUE(WaitPolls(src, 5));
  EXPECT_EQ(m_seen.Shown(), 1);
  EXPECT_EQ(src.CallCount("LockFrame"), src.CallCount("UnlockFrame") + (src.IsFrameLocked() ? 1 : 0));
}

// Stamps 0 and below are never presented; the first real stamp is.
TEST_F(PlayerLoopTest, StampsZeroAndBelowAreNeverPresented) {
  FakeSource& src = NewSource(Bgra(4, 2, true));
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 0);
  Play(&src);
  ASSERT_TRUE(WaitPolls(src, 4));
  src.SetSequence(-7);
  ASSERT_TRUE(WaitPolls(src, 4));
  EXPECT_EQ(m_seen.Shown(), 0);
  src.SetSequence(1);
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() == 1; }));
}

// A bottom-up 4 x 2 BGRA source reaches the callbacks second row first, and is given back
// before the orig callback runs; a top-down one is presented in place, still locked.
TEST_F(PlayerLoopTest, RowOrderOfBgraSources) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    FakeSource& src = NewSource(Bgra(4, 2, topDown));
    src.PublishPacked(Rows(4, {0x11, 0x22}), 4, 2, 32, 1);
    Play(&src);
    ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 1; }));
    ASSERT_EQ(m_player->Stop(), S_OK);
    std::lock_guard<std::mutex> g(m_seen.lock);
    EXPECT_EQ(m_seen.firstRowOrig, std::vector<uint8_t>(16, topDown ? 0x11 : 0x22));
    EXPECT_EQ(m_seen.lockedDuringOrig, topDown);
    EXPECT_EQ(m_seen.width, 4);
    EXPECT_EQ(m_seen.height, 2);
    m_seen.shown = 0;
  }
}

// A bottom-up frame whose biSizeImage is larger than its picture: the rows reversed are the
// picture's own (width x height x 4 bytes from pBits, last row first), and nothing behind them
// is read: every page from the end of the pixels to beyond biSizeImage is inaccessible.
TEST_F(PlayerLoopTest, RowReversalReadsOnlyThePicture) {
  constexpr int32_t kSide = 64;
  constexpr size_t kPicture = (size_t)kSide * kSide * 4;  // 16384
  constexpr uint32_t kSizeImage = 163840;
  const size_t page = lvxtest::PageSize();
  const size_t lead = (kPicture + page - 1) / page * page;
  const size_t mapBytes = lead + ((size_t)kSizeImage + page - 1) / page * page;
  uint8_t* map = lvxtest::MapPages(mapBytes);
  ASSERT_NE(map, nullptr);
  lvxtest::ProtectPages(map + lead, mapBytes - lead);
  uint8_t* pixels = map + lead - kPicture;  // the pixels end at the first inaccessible page
  for (size_t i = 0; i < kPicture; ++i) pixels[i] = (uint8_t)(i / (kSide * 4));  // row number

  FakeSource& src = NewSource(Bgra(kSide, kSide, false));
  FrameRecord r{};
  r.nDataKind = FRAME_DATAKIND_PICTURE;
  r.bmiHeader.biSize = 40;
  r.bmiHeader.biWidth = kSide;
  r.bmiHeader.biHeight = kSide;
  r.bmiHeader.biPlanes = 1;
  r.bmiHeader.biBitCount = 32;
  r.bmiHeader.biSizeImage = kSizeImage;
  r.pBits = pixels;
  r.nSequence = 1;
  src.PublishRecord(r, {});
  Play(&src);
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() == 1; }));
  ASSERT_EQ(m_player->Stop(), S_OK);
  {
    std::lock_guard<std::mutex> g(m_seen.lock);
    EXPECT_EQ(m_seen.firstRowOrig, std::vector<uint8_t>(16, kSide - 1)) << "last row first";
  }
  ASSERT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
  lvxtest::UnmapPages(map, mapBytes);
}

// A size change reallocates the private buffer once, to width x height x 4 + 1024 bytes; a
// frame of the stream's own size presented in place needs none.
TEST_F(PlayerLoopTest, SizeChangeReallocatesOnce) {
  FakeSource& src = NewSource(Bgra(640, 480, true));
  src.PublishPacked(std::vector<uint8_t>(640 * 480 * 4, 5), 640, 480, 32, 1);
  Play(&src);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() == 1; }));
  EXPECT_TRUE(Requests().empty());
  src.PublishPacked(std::vector<uint8_t>(1280 * 720 * 4, 6), 1280, 720, 32, 2);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() == 2; }));
  src.PublishPacked(std::vector<uint8_t>(1280 * 720 * 4, 7), 1280, 720, 32, 3);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() == 3; }));
  EXPECT_EQ(Requests(), std::vector<size_t>({3687424u}));
}

// Out of memory: the error line, the frame given back, the worker ends; Stop still answers.
TEST_F(PlayerLoopTest, OutOfMemoryEndsTheLoop) {
  g_allow = false;
  FakeSource& src = NewSource(Bgra(4, 2, false));  // row reversal needs the buffer
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  Play(&src);
  ASSERT_TRUE(WaitUntil([&] { return m_log.Has(L"Error: [Lumivex] svc Re New Mem Out Of Memory"); }));
  ASSERT_TRUE(WaitUntil([&] { return !m_player->IsThreadAlive(); }));
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(m_seen.Shown(), 0);
  EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL) << "still running until Stop";
  EXPECT_EQ(m_player->Stop(), S_OK);
  EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
  EXPECT_EQ(src.RefCount(), 1);
}

// Frames whose sizes or pixel counts the loop cannot use are given back, counted and not
// presented; the loop goes on with the next frame.
TEST_F(PlayerLoopTest, UnusableFramesAreSkipped) {
  struct Case {
    const char* name;
    int32_t w, h;
    uint32_t sizeImage;
    bool bits;
  } kCases[] = {{"biSizeImage below the picture", 4, 2, 16, true},
                {"width 0", 0, 2, 32, true},
                {"negative height", 4, -2, 32, true},
                {"no pixels", 4, 2, 32, false},
                {"beyond 16384", 16385, 2, 32, true}};
  FakeSource& src = NewSource(Bgra(4, 2, false));
  Play(&src);
  int64_t seq = 1;
  uint64_t skipped = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> storage(32, 9);
    FrameRecord r{};
    r.nDataKind = FRAME_DATAKIND_PICTURE;
    r.bmiHeader.biSize = 40;
    r.bmiHeader.biWidth = c.w;
    r.bmiHeader.biHeight = c.h;
    r.bmiHeader.biBitCount = 32;
    r.bmiHeader.biSizeImage = c.sizeImage;
    r.pBits = c.bits ? storage.data() : nullptr;
    r.nSequence = seq++;
    src.PublishRecord(r, std::move(storage));
    ASSERT_TRUE(WaitUntil([&] { return m_player->GetSkippedFrameCount() == skipped + 1; }));
    ++skipped;
    EXPECT_EQ(m_seen.Shown(), 0);
  }
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, seq);
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() == 1; }));
  EXPECT_EQ(m_log.CountPrefix(L"Warn: [Lumivex] svc Skip Frame"), 1);
}

// A frame rate the times cannot come from: 30 frames per second, one warning.
TEST_F(PlayerLoopTest, UnusableFrameRateFallsBackTo30) {
  FakeSourceConfig cfg = Bgra(4, 2, true, 0.0);
  cfg.bAutoAdvance = true;
  FakeSource& src = NewSource(cfg);
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  Play(&src);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 3; }));
  EXPECT_EQ(m_log.Count(L"Warn: [Lumivex] svc dFrameRate:0.000000 Is Invalid, Use 30"), 1);
}

// A filter that cannot be allocated: no chain, the player without a stream, Start fails.
TEST_F(PlayerLoopTest, FilterAllocationFailureLeavesNoChain) {
  for (uint32_t fourcc : {FOURCC_YUY2, FOURCC_MJPG}) {
    SCOPED_TRACE(testpat::FourCCName(fourcc));
    g_allow = false;
    FakeSource& src = NewSource(FakeSourceConfig::Of(fourcc, 16, 8));
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    EXPECT_EQ(src.RefCount(), 1);
    EXPECT_EQ(m_log.Count(Format(L"Error: [Lumivex] Pipeline Failed to Create Filter fourcc:0x%08x",
                                 fourcc)),
              1);
    EXPECT_EQ(m_player->Start(), E_FAIL);
    g_allow = true;
  }
}

// A source whose frames no filter of the chain turns into BGRA (a code the converter has no
// row for, or no size to convert at): Start answers E_FAIL with an error line naming the code
// and size, starts nothing and leaves the player stopped, so the next source plays.
TEST_F(PlayerLoopTest, StartRefusesSourcesNoFilterConverts) {
  struct Refused {
    const char* name;
    uint32_t fourcc;
    int32_t w, h;
    const wchar_t* line;
  } refused[] = {
      {"I420", LvxFourCC('I', '4', '2', '0'), 16, 8,
       L"Error: [Lumivex] Start Failed to Unsupported Source FourCC:I420 (0x30323449), Width:16, "
       L"Height:8"},
      {"unknown code", LvxFourCC('Q', 'Z', '9', '7'), 16, 8,
       L"Error: [Lumivex] Start Failed to Unsupported Source FourCC:QZ97 (0x37395A51), Width:16, "
       L"Height:8"},
      {"no code", 0, 16, 8,
       L"Error: [Lumivex] Start Failed to Unsupported Source FourCC: (0x00000000), Width:16, "
       L"Height:8"},
      {"YUY2 without a size", FOURCC_YUY2, 0, 0,
       L"Error: [Lumivex] Start Failed to Unsupported Source FourCC:YUY2 (0x32595559), Width:0, "
       L"Height:0"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    FakeSource& src = NewSource(FakeSourceConfig::Of(c.fourcc, c.w, c.h));
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    m_log.Clear();
    EXPECT_EQ(m_player->Start(), E_FAIL);
    EXPECT_EQ(m_log.Count(c.line), 1);
    EXPECT_FALSE(m_player->IsThreadAlive());
    EXPECT_EQ(src.CallCount("Start"), 0) << "nothing is started";
  }
  FakeSourceConfig cfg = Bgra(4, 2, true);
  cfg.bAutoAdvance = true;
  FakeSource& good = NewSource(cfg);
  good.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  Play(&good);
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 1; }));
  EXPECT_EQ(m_player->Stop(), S_OK);
}

// OnStreamReady on a player whose filter could not be made builds nothing and starts nothing.
TEST_F(PlayerLoopTest, NotReadySourceWhoseFilterFails) {
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YUY2, 16, 8);
  cfg.hrInit = CAPTURE_S_NOT_READY;
  cfg.bHasOwner = true;
  FakeSource& src = NewSource(cfg);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(m_player->Start(), S_OK);  // the direct start
  g_allow = false;
  EXPECT_EQ(src.AttachedOwner()->OnStreamReady(), E_FAIL);
  EXPECT_EQ(src.CallCount("DetachOwner"), 1);
  EXPECT_EQ(src.CallsOf("Control").size(), 1u) << "the direct start is stopped";
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_FALSE(m_player->IsThreadAlive());
  EXPECT_EQ(m_player->Stop(), S_OK);
}

// A direct start is stopped before the chain starts: a source that honours stop, started
// directly while it was not ready, still delivers once the chain runs (with no filter, the
// chain's end is that very source).
TEST_F(PlayerLoopTest, DirectStartIsStoppedBeforeTheChainStarts) {
  for (uint32_t fourcc : {FOURCC_BGRA, FOURCC_YUY2}) {
    SCOPED_TRACE(testpat::FourCCName(fourcc));
    FakeSourceConfig cfg = FakeSourceConfig::Of(fourcc, 16, 8);
    cfg.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
    cfg.dFrameRate = 200.0;
    cfg.hrInit = CAPTURE_S_NOT_READY;
    cfg.bHasOwner = true;
    cfg.bHonourStop = true;
    cfg.bAutoAdvance = true;
    FakeSource& src = NewSource(cfg);
    testpat::PublishFrame(src, testpat::MakeFrame(fourcc, 16, 8, testpat::StandardBlocks().Fn(16, 8)), 1);
    m_seen.source = nullptr;
    {
      std::lock_guard<std::mutex> g(m_seen.lock);
      m_seen.shown = 0;
    }
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    ASSERT_EQ(m_player->Start(), S_OK);
    ASSERT_EQ(src.AttachedOwner()->OnStreamReady(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 2; }, 5000)) << "the source was left stopped";
    ASSERT_EQ(m_player->Stop(), S_OK);
    std::vector<std::string> order;
    for (const FakeCall& c : src.Calls())
      if (c.method == "Start" || c.method == "Control") order.push_back(c.method);
    EXPECT_EQ(order, std::vector<std::string>({"Start", "Control", "Start", "Control"}));
  }
}

// A worker that the source started without Start is stopped before SetCaptureStream lets the
// chain go.
TEST_F(PlayerLoopTest, SetCaptureStreamStopsASourceStartedWorker) {
  FakeSourceConfig cfg = Bgra(4, 2, true);
  cfg.hrInit = CAPTURE_S_NOT_READY;
  cfg.bHasOwner = true;
  cfg.bAutoAdvance = true;
  FakeSource& src = NewSource(cfg);
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(src.AttachedOwner()->OnStreamReady(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 2; }));
  FakeSource& other = NewSource(Bgra(4, 2, true));
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&other)), S_OK);
  EXPECT_FALSE(m_player->IsThreadAlive());
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(src.RefCount(), 1);
  EXPECT_EQ(other.RefCount(), 2);
}

// Every log line of one life of the player, word for word.
TEST_F(PlayerLoopTest, LogLines) {
  FakeSourceConfig cfg = Bgra(4, 2, true);
  cfg.bAutoAdvance = true;
  FakeSource& src = NewSource(cfg);
  src.PublishPacked(Rows(4, {1, 2}), 4, 2, 32, 1);
  EXPECT_EQ(m_player->SetCallback(nullptr, nullptr), S_OK);
  Play(&src);
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Shown() >= 1; }));
  EXPECT_EQ(m_player->SetCaptureStream(nullptr), E_FAIL);
  ASSERT_EQ(m_player->Stop(), S_OK);

  FakeSourceConfig busy = Bgra(4, 2, true);
  busy.hrStart = CAPTURE_E_DEVICE_BUSY;
  FakeSource& camera = NewSource(busy);
  auto onMessage = [](void*, uint32_t, uint32_t, uint32_t) {};
  EXPECT_EQ(m_player->SetCallback(onMessage, nullptr), S_OK);
  Play(&camera);
  const std::wstring occupied =
      L"Info: [Lumivex] svc m_fnCallback(m_pCallbackUserData, CAPTURE_MESSAGE_WEBCAM_OCCUPIED, "
      L"0x88080001, 0)";
  ASSERT_TRUE(WaitUntil([&] { return m_log.Has(occupied); }));
  ASSERT_EQ(m_player->Stop(), S_OK);

  FakeSourceConfig late = Bgra(4, 2, true);
  late.hrInit = CAPTURE_S_NOT_READY;
  FakeSource& notReady = NewSource(late);
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&notReady)), S_OK);
  FakeSourceConfig failing = Bgra(4, 2, true);
  failing.hrInit = E_FAIL;
  FakeSource& broken = NewSource(failing);
  EXPECT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&broken)), E_FAIL);

  g_IsInitBaseOk = 0;
  EXPECT_EQ(m_player->Init(), E_FAIL);
  g_IsInitBaseOk = 1;
  EXPECT_EQ(m_player->Init(), S_OK);
  EXPECT_EQ(static_cast<ILumivex*>(m_player)->Release(), 0u);
  m_player = nullptr;

  const std::vector<std::wstring> kExpected = {
      L"Info: [Lumivex] CLumivex",
      L"Info: [Lumivex] SetOrigCallback",
      L"Info: [Lumivex] SetShowCallback",
      L"Info: [Lumivex] SetCallback",
      L"Info: [Lumivex] SetCaptureStream",
      L"Info: [Lumivex] SetCaptureStream m_pCaptureStream->Init ret:0x00000000",
      L"Info: [Lumivex] Start",
      Format(L"Info: [Lumivex] svc m_pCaptureStream->Start() ret:0x00000000 m_fnCallback:%p",
             (void*)nullptr),
      L"Info: [Lumivex] SetCaptureStream",
      L"Warn: [Lumivex] SetCaptureStream Is Running Player",
      L"Info: [Lumivex] Stop",
      L"Info: [Lumivex] SetCallback",
      L"Info: [Lumivex] SetCaptureStream",
      L"Info: [Lumivex] SetCaptureStream m_pCaptureStream->Init ret:0x00000000",
      L"Info: [Lumivex] Start",
      Format(L"Info: [Lumivex] svc m_pCaptureStream->Start() ret:0x88080001 m_fnCallback:%p",
             (void*)+onMessage),
      occupied,
      L"Info: [Lumivex] Stop",
      L"Info: [Lumivex] SetCaptureStream",
      L"Info: [Lumivex] SetCaptureStream m_pCaptureStream->Init ret:0x000003f2",
      L"Info: [Lumivex] SetCaptureStream m_pCaptureStream Init ret:0x000003f2",
      L"Info: [Lumivex] SetCaptureStream",
      L"Info: [Lumivex] SetCaptureStream m_pCaptureStream->Init ret:0x80004005",
      L"Error: [Lumivex] SetCaptureStream Failed to m_pCaptureStream Init ret:0x80004005",
      L"Error: [Lumivex] Init Failed g_IsInitBaseOk Is FALSE",
      L"Info: [Lumivex] ~CLumivex",
      L"Info: [Lumivex] Stop",
  };
  std::vector<std::wstring> lines;
  for (const std::wstring& l : m_log.Lines())
    if (l.find(L"[Lumivex]") != std::wstring::npos) lines.push_back(l);
  EXPECT_EQ(lines, kExpected);

}
