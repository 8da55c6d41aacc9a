// The colour converter object without its worker: identity and interface table, Init, the
// filter interface, GetStreamInfo, GetProperty, Start's rules, Control's commands, pull mode's
// hand-out, and destruction.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "frame/base_services.h"
#include "stream/stream_info.h"

namespace {

using namespace testpat;

FakeSourceConfig Source(uint32_t fourcc = FOURCC_YUY2, int w = 64, int h = 48) {
  return FakeSourceConfig::Of(fourcc, w, h);
}

void PublishBlocks(FakeSource& src, uint32_t fourcc, int w, int h, int64_t seq) {
  PublishFrame(src, MakeFrame(fourcc, w, h, StandardBlocks().Fn(w, h)), seq);
}

// ---- identity -----------------------------------------------------------------------------

// Each identifier of the table gives its interface and one reference; the class's own two
// identifiers give the object's identity, like IID_IUnknown.
TEST(ConverterTest, AnswersItsInterfaceTable) {
  ConverterProbe* conv = new ConverterProbe();
  conv->AddRef();
  struct Case {
    const IID* iid;
    void* want;
  };
  void* identity = static_cast<scombase::INonDelegatingUnknown*>(conv);
  const Case cases[] = {
      {&IID_ICaptureStreamEx, static_cast<ICaptureStreamEx*>(conv)},
      {&IID_CColorConverterSourceEx, identity},
      {&IID_ICaptureFilterEx, static_cast<ICaptureFilterEx*>(conv)},
      {&IID_IColorConverterFilter, static_cast<IColorConverterFilter*>(conv)},
      {&IID_CColorConverterSourceEx2, identity},
      {&IID_ICaptureStreamControl, static_cast<ICaptureStreamControl*>(conv)},
      {&IID_ICaptureStreamProperty, static_cast<ICaptureStreamProperty*>(conv)},
      {&IID_IUnknown, identity},
  };
  for (const Case& c : cases) {
    void* p = nullptr;
    ASSERT_EQ(S_OK, static_cast<IColorConverterFilter*>(conv)->QueryInterface(*c.iid, &p));
    EXPECT_EQ(c.want, p);
    EXPECT_EQ(2, conv->GetRefCount());
    static_cast<IUnknown*>(static_cast<ICaptureStreamEx*>(conv))->Release();
    // A null output pointer: E_POINTER, no count change.
    EXPECT_EQ(E_POINTER, conv->QueryInterface(*c.iid, nullptr));
    EXPECT_EQ(1, conv->GetRefCount());
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, conv->QueryInterface(IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_POINTER, conv->QueryInterface(IID_IClassFactory, nullptr));
  EXPECT_EQ(1, conv->GetRefCount());
  // A Release through another interface destroys the object.
  EXPECT_EQ(0u, static_cast<ICaptureStreamControl*>(conv)->Release());
}

TEST(ConverterTest, InitFailsWithoutTheBaseServices) {
  FakeSource src(Source());
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  EXPECT_EQ(S_OK, conv->Init());
  LogCapture log;
  g_IsInitBaseOk = 0;
  const HRESULT hr = conv->Init();
  g_IsInitBaseOk = 1;
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ(std::vector<std::wstring>{L"Error: [Color-Converter] Init Failed g_IsInitBaseOk Is FALSE"},
            log.Lines());
  EXPECT_EQ(0, src.CallCount("Init")) << "the upstream is not initialised here";
}

// The converter holds one reference on its upstream from SetSrcStream until it is destroyed.
TEST(ConverterTest, SetSrcStreamKeepsOneReferenceUntilDestruction) {
  FakeSource src(Source());
  {
    ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
    EXPECT_EQ(2, src.RefCount());
    ICaptureStreamEx* out = nullptr;
    ASSERT_EQ(S_OK, conv->GetOutStream(&out));
    EXPECT_EQ(static_cast<ICaptureStreamEx*>(conv.get()), out);
    EXPECT_EQ(2, conv->GetRefCount());
    out->Release();
    EXPECT_EQ(E_FAIL, conv->SetSrcStream(nullptr));
    EXPECT_EQ(2, src.RefCount()) << "a null stream stores nothing";
    // A second upstream replaces the first, whose reference is dropped.
    FakeSource other(Source());
    EXPECT_EQ(S_OK, conv->SetSrcStream(&other));
    EXPECT_EQ(1, src.RefCount());
    EXPECT_EQ(2, other.RefCount());
    EXPECT_EQ(S_OK, conv->SetSrcStream(&src));
    EXPECT_EQ(1, other.RefCount());
  }
  EXPECT_EQ(1, src.RefCount());

  // Without an upstream: no output stream.
  ConverterProbe* bare = new ConverterProbe();
  bare->AddRef();
  ICaptureStreamEx* out = reinterpret_cast<ICaptureStreamEx*>(1);
  EXPECT_EQ(E_FAIL, bare->GetOutStream(&out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_FAIL, bare->SetSrcStream(nullptr));
  EXPECT_EQ(E_FAIL, bare->GetOutStream(&out));
  // An upstream whose description fails: kept, but SetSrcStream reports it.
  FakeSourceConfig bad = Source();
  bad.hrGetStreamInfo = E_FAIL;
  FakeSource badSrc(bad);
  EXPECT_EQ(E_FAIL, bare->SetSrcStream(&badSrc));
  EXPECT_EQ(2, badSrc.RefCount());
  EXPECT_EQ(S_OK, bare->GetOutStream(&out));
  out->Release();
  bare->Release();
  EXPECT_EQ(1, badSrc.RefCount());
}

// ---- description --------------------------------------------------------------------------

TEST(ConverterTest, GetStreamInfoIsTheUpstreamsWithTheTarget) {
  struct Case {
    uint32_t fourcc;
    int w, h;
    uint32_t wantFourCC;
    int wantW, wantH;
  };
  const Case cases[] = {
      {0, 0, 0, FOURCC_YUY2, 1280, 720},            // no target: the upstream's exactly
      {FOURCC_BGRA, 320, 240, FOURCC_BGRA, 320, 240},
      {0, 320, 0, FOURCC_YUY2, 320, 720},           // height 0: the width only
      {FOURCC_NV12, -1, -1, FOURCC_NV12, 1280, 720},
  };
  FakeSource src(Source(FOURCC_YUY2, 1280, 720));
  const StreamInfo upstream = src.Info();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ConverterOwner conv(&src, c.fourcc, c.w, c.h);
    StreamInfo info;
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(S_OK, conv->GetStreamInfo(&info));
    StreamInfo want = upstream;
    want.nFourCC = c.wantFourCC;
    want.nWidth = c.wantW;
    want.nHeight = c.wantH;
    EXPECT_EQ(0, memcmp(&want, &info, sizeof info)) << "host bytes are carried byte for byte";
  }
  // Without an upstream, or when the upstream fails: E_FAIL and the record untouched.
  StreamInfo info;
  memset(&info, 0x3C, sizeof info);
  const StreamInfo before = info;
  ConverterProbe* bare = new ConverterProbe();
  bare->AddRef();
  EXPECT_EQ(E_FAIL, bare->GetStreamInfo(&info));
  FakeSourceConfig failing = Source();
  failing.hrGetStreamInfo = E_FAIL;
  FakeSource failSrc(failing);
  bare->SetSrcStream(&failSrc);
  EXPECT_EQ(E_FAIL, bare->GetStreamInfo(&info));
  EXPECT_EQ(0, memcmp(&before, &info, sizeof info));
  bare->Release();
}

TEST(ConverterTest, GetPropertyPassesToTheUpstream) {
  uint8_t block[CAPTURE_PROPERTY_BLOCK_SIZE] = {};
  ConverterProbe* bare = new ConverterProbe();
  bare->AddRef();
  EXPECT_EQ(CAPTURE_S_NOTHING_TO_FORWARD, bare->GetProperty(0, block)) << "no upstream";
  bare->Release();

  FakeSourceConfig cfg = Source();
  cfg.nPropertyKind = 7;
  cfg.hrProperty = 42;
  FakeSource src(cfg);
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  EXPECT_EQ(CAPTURE_S_NOTHING_TO_FORWARD, conv->GetProperty(0, nullptr));
  EXPECT_EQ(42, conv->GetProperty(5, block));
  const auto calls = src.CallsOf("GetProperty");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(5u, calls[0].nCode);
  EXPECT_EQ(block, calls[0].pArg);
  EXPECT_EQ(7, block[0]);
  EXPECT_EQ(2, src.RefCount()) << "the property interface is released";

  FakeSourceConfig none = Source();
  none.bHasProperty = false;
  FakeSource plain(none);
  ConverterOwner conv2(&plain, FOURCC_BGRA, 64, 48);
  EXPECT_EQ(CAPTURE_S_NOTHING_TO_FORWARD, conv2->GetProperty(0, block));
}

// ---- Start --------------------------------------------------------------------------------

TEST(ConverterTest, StartReportsUpstreamFailures) {
  ConverterProbe* bare = new ConverterProbe();
  bare->AddRef();
  EXPECT_EQ(E_FAIL, bare->Start()) << "no upstream";
  bare->Release();

  LogCapture log;
  FakeSource busy(Source());
  busy.SetStartResults({CAPTURE_E_DEVICE_BUSY}, S_OK);
  {
    ConverterOwner conv(&busy, FOURCC_BGRA, 64, 48);
    conv->UseCallerThread();
    busy.ClearCalls();
    EXPECT_EQ(CAPTURE_E_DEVICE_BUSY, conv->Start());
    EXPECT_EQ(1u, busy.Calls().size()) << "nothing but the upstream's Start";
    EXPECT_EQ(0, log.CountPrefix(L"Info: [Color-Converter] Start"));
  }

  FakeSourceConfig cfg = Source();
  cfg.hrGetStreamInfo = E_FAIL;
  FakeSource noInfo(cfg);
  ConverterProbe* conv = new ConverterProbe();
  conv->AddRef();
  conv->UseCallerThread();
  EXPECT_EQ(E_FAIL, conv->SetSrcStream(&noInfo));
  EXPECT_EQ(E_FAIL, conv->Start());
  EXPECT_EQ(1, noInfo.CallCount("Start"));
  conv->Release();
}

TEST(ConverterTest, StartLogsBothCodes) {
  struct Case {
    uint32_t src, dst;
    std::wstring srcText, dstText;
  };
  const Case cases[] = {
      {FOURCC_YUY2, FOURCC_BGRA, L"YUY2", L"BGRA"},
      {FOURCC_RGB, FOURCC_yuv2, L"RGB ", L"yuv2"},
      {FOURCC_MJPG, 0, L"MJPG", L""},  // characters after a zero byte are dropped
      {LvxFourCC('A', 0, 'B', 'C'), FOURCC_NV12, L"A", L"NV12"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FakeSource src(Source(c.src));
    ConverterOwner conv(&src, c.dst, 64, 48);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    std::vector<std::wstring> starts;
    for (const std::wstring& l : log.Lines())
      if (l.rfind(L"Info: [Color-Converter] Start", 0) == 0) starts.push_back(l);
    EXPECT_EQ((std::vector<std::wstring>{L"Info: [Color-Converter] Start src:" + c.srcText,
                                         L"Info: [Color-Converter] Start dst:" + c.dstText}),
              starts);
  }
}

// Property kinds 7 and 2 ask for no conversion inside Start; any other converts the newest
// frame on the calling thread. Kind 7 also takes the row order from nTopDownMark.
TEST(ConverterTest, StartConvertsOneFrameUnlessTheKindDefersIt) {
  struct Case {
    bool hasProperty;
    uint32_t kind, mark;
    bool converts;
    uint32_t flip;
  };
  const Case cases[] = {
      {true, 0, 0, true, 0},
      {true, 5, 0, true, 0},
      {false, 0, 0, true, 0},
      {true, CAPTURE_PROPERTY_KIND_DEFERRED, 0, false, 0},
      {true, CAPTURE_PROPERTY_KIND_ROW_MARK, STREAMINFO_TOPDOWN_MARK, false, 0},
      {true, CAPTURE_PROPERTY_KIND_ROW_MARK, STREAMINFO_TOPDOWN_MARK - 1, false, 1},
      {true, CAPTURE_PROPERTY_KIND_ROW_MARK, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " mark " + std::to_string(c.mark));
    FakeSourceConfig cfg = Source(FOURCC_BGRA, 32, 16);
    cfg.bHasProperty = c.hasProperty;
    cfg.nPropertyKind = c.kind;
    cfg.nTopDownMark = c.mark;
    FakeSource src(cfg);
    ConverterOwner conv(&src, FOURCC_BGRA, 32, 16);
    conv->UseCallerThread();
    PublishBlocks(src, FOURCC_BGRA, 32, 16, 9);
    ASSERT_EQ(S_OK, conv->Start());
    EXPECT_EQ(c.converts ? 1 : 0, conv->FrameIn());
    if (c.converts) {
      EXPECT_EQ(9, conv->OutFrame()->nSequence);
    }
    EXPECT_EQ(c.flip, conv->SrcFlip());
    EXPECT_FALSE(src.IsFrameLocked());
  }
}

// The crop test at Start: whether the rectangle really crops the delivered frames, after scaling
// a rectangle given for the full picture (nOrigWidth x nOrigHeight).
TEST(ConverterTest, StartTestsWhetherTheRectangleCrops) {
  struct Case {
    RECT rc;
    int origW, origH;
    uint32_t crop;
  };
  const Case cases[] = {
      {{0, 0, 639, 479}, 0, 0, 0},        // the whole picture
      {{0, 0, 319, 239}, 0, 0, 1},
      {{0, 0, 639, 239}, 0, 0, 1},        // the height alone
      {{10, 10, 10, 100}, 0, 0, 0},       // right not after left
      {{0, 0, 0, 0}, 0, 0, 0},
      {{0, 0, 639, 479}, 640, 480, 0},    // full picture = these frames
      {{0, 0, 1279, 959}, 1280, 960, 0},  // scaled by 0.5: the whole picture
      {{0, 0, 639, 479}, 1280, 960, 1},   // scaled to 320 x 240
      {{0, 0, 1279, 959}, 1280, 0, 0},    // no full height: the width's factor
      {{0, 0, 639, 479}, 1280, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rc.right) + "," + std::to_string(c.rc.bottom) + " orig " +
                 std::to_string(c.origW) + "x" + std::to_string(c.origH));
    FakeSourceConfig cfg = Source(FOURCC_YUY2, 640, 480);
    cfg.nOrigWidth = c.origW;
    cfg.nOrigHeight = c.origH;
    cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;
    FakeSource src(cfg);
    ConverterOwner conv(&src, FOURCC_BGRA, 640, 480);
    conv->UseCallerThread();
    conv->SetCropRect(&c.rc);
    ASSERT_EQ(S_OK, conv->Start());
    EXPECT_EQ(c.crop, conv->CropFlag());
    // Never cleared by a later Start.
    const RECT none = {0, 0, 0, 0};
    conv->SetCropRect(&none);
    ASSERT_EQ(S_OK, conv->Start());
    EXPECT_EQ(c.crop, conv->CropFlag());
  }
  FakeSource src(Source());
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  EXPECT_EQ(E_POINTER, conv->SetCropRect(nullptr));
}

// ---- Control without a worker -------------------------------------------------------------

TEST(ConverterTest, ControlPassesCommandsOnByTheTable) {
  FakeSource src(Source());
  src.SetControlResult(7);
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  double rate = 24.0;
  struct Case {
    uint32_t code;
    void* arg;
    HRESULT want;
    bool passed;
  };
  const Case before[] = {
      {CAPTURE_CMD_PROBE, nullptr, S_OK, false},
      {CAPTURE_CMD_SET_FRAMERATE, &rate, S_OK, false},  // not paced: nothing
      {0x1234, &rate, 7, true},
      {CAPTURE_CMD_STOP, nullptr, 7, true},
      {CAPTURE_CMD_STOP_SIGNAL_3, nullptr, 7, true},
      {CAPTURE_CMD_STOP_SIGNAL_4, nullptr, 7, true},
      {CAPTURE_CMD_PACED_PULL, nullptr, S_OK, false},
      {CAPTURE_CMD_SET_FRAMERATE, &rate, S_OK, true},   // paced: taken and passed on
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.code);
    src.ClearCalls();
    EXPECT_EQ(c.want, conv->Control(c.code, c.arg));
    const auto calls = src.CallsOf("Control");
    ASSERT_EQ(c.passed ? 1u : 0u, calls.size());
    if (c.passed) {
      EXPECT_EQ(c.code, calls[0].nCode);
      EXPECT_EQ(c.arg, calls[0].pArg);
    }
  }
  EXPECT_TRUE(conv->Paced());
  EXPECT_FALSE(conv->UsesThread());
  EXPECT_EQ(24.0, conv->PacedRate());
  EXPECT_EQ(2, src.RefCount()) << "each passed command released its control interface";

  // A rate that is no rate is not taken; a missing argument is refused.
  LogCapture log;
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_SET_FRAMERATE, &nan));
  EXPECT_EQ(24.0, conv->PacedRate());
  EXPECT_EQ(1, log.CountPrefix(L"Warn: [Color-Converter] Control Set FrameRate Invalid"));
  EXPECT_EQ(E_POINTER, conv->Control(CAPTURE_CMD_SET_FRAMERATE, nullptr));
}

TEST(ConverterTest, ControlWithoutAnUpstreamControlFails) {
  FakeSourceConfig cfg = Source();
  cfg.bHasControl = false;
  FakeSource src(cfg);
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  EXPECT_EQ(E_FAIL, conv->Control(0x1234, nullptr));
  EXPECT_EQ(E_FAIL, conv->Control(CAPTURE_CMD_STOP, nullptr));
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_PROBE, nullptr));
  ConverterProbe* bare = new ConverterProbe();
  bare->AddRef();
  EXPECT_EQ(E_FAIL, bare->Control(0x1234, nullptr));
  bare->Release();
}

// ---- pull mode ----------------------------------------------------------------------------

// After CAPTURE_CMD_PACED_PULL LockFrame converts on the caller's thread and hands out each new frame
// once; the record stays the caller's until UnlockFrame.
TEST(ConverterTest, PullModeConvertsInsideLockFrame) {
  FakeSource src(Source(FOURCC_YUY2, 64, 48));
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  ASSERT_EQ(S_OK, conv->Control(CAPTURE_CMD_PACED_PULL, nullptr));
  ASSERT_EQ(S_OK, conv->Start());
  EXPECT_FALSE(conv->WorkerAlive()) << "pull mode starts no worker";
  FrameRecord* f = reinterpret_cast<FrameRecord*>(1);
  EXPECT_EQ(E_FAIL, conv->LockFrame(&f)) << "nothing upstream yet";
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(S_OK, conv->UnlockFrame(f));

  const BlockGrid grid = StandardBlocks();
  for (int64_t seq = 1; seq <= 3; ++seq) {
    const Rgba colour = grid.colours[(size_t)seq];
    PublishFrame(src, MakeFrame(FOURCC_YUY2, 64, 48, [&](int, int) { return colour; }), seq * 10);
    ASSERT_EQ(S_OK, conv->LockFrame(&f));
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(seq * 10, f->nSequence);
    EXPECT_LE(MaxDiff(ReadRgb(*f, FOURCC_BGRA, 20, 20), colour), 3);
    EXPECT_EQ(S_OK, conv->UnlockFrame(f));
    // No new upstream frame: nothing.
    EXPECT_EQ(E_FAIL, conv->LockFrame(&f));
    EXPECT_EQ(nullptr, f);
    conv->UnlockFrame(nullptr);
    conv->UnlockFrame(nullptr);
  }
  EXPECT_EQ(3, conv->FrameOut());
  EXPECT_EQ(E_POINTER, conv->LockFrame(nullptr));

  // A stop is final in pull mode: Start does not clear it.
  EXPECT_EQ(S_OK, conv->Control(CAPTURE_CMD_STOP, nullptr));
  ASSERT_EQ(S_OK, conv->Start());
  PublishBlocks(src, FOURCC_YUY2, 64, 48, 99);
  EXPECT_EQ(E_FAIL, conv->LockFrame(&f));
  EXPECT_EQ(nullptr, f);
}

// A source or target code outside the table: neither the conversion inside Start (a frame is
// waiting when it comes; the scaler must not be asked for an unknown format) nor pull mode
// converts.
TEST(ConverterTest, PullModeFailsForCodesOutsideTheTable) {
  struct Case {
    uint32_t src, dst;
  };
  for (const Case& c : {Case{FOURCC_MJPG, FOURCC_BGRA}, Case{FOURCC_YUY2, FOURCC_MJPG}}) {
    FakeSource src(Source(c.src));
    ConverterOwner conv(&src, c.dst, 64, 48);
    conv->Control(CAPTURE_CMD_PACED_PULL, nullptr);
    PublishBlocks(src, FOURCC_YUY2, 64, 48, 1);
    ASSERT_EQ(S_OK, conv->Start());
    PublishBlocks(src, FOURCC_YUY2, 64, 48, 2);
    FrameRecord* f = nullptr;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(E_FAIL, conv->LockFrame(&f));
      EXPECT_EQ(nullptr, f);
      conv->UnlockFrame(f);
    }
    EXPECT_EQ(0, conv->FrameIn());
  }
}

// ---- a new target between two Starts -------------------------------------------------------

// A run through the scaling path (BGRA to BGRA), then a YV12 target and a second Start whose
// frame has another size: that frame goes through the planar path into records of that path's
// own, and the scaling path's records are neither read nor freed as planar ones.
TEST(ConverterTest, NewTargetBetweenStartsConvertsThroughTheNextPath) {
  FakeSource src(Source(FOURCC_BGRA, 64, 48));
  ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
  conv->UseCallerThread();
  PublishFrame(src, MakeFrame(FOURCC_BGRA, 64, 48, [](int, int) { return kRed; }), 1);
  ASSERT_EQ(S_OK, conv->Start());  // converts frame 1 itself
  ASSERT_NE(nullptr, conv->OutFrame());
  EXPECT_EQ(1, conv->OutFrame()->nSequence);
  EXPECT_EQ(FRAME_LAYOUT_PACKED, conv->OutFrame()->nLayout);

  conv->SetOutFourCC(FOURCC_YV12);
  src.SetFormat(FOURCC_BGRA, 32, 24);
  PublishFrame(src, MakeFrame(FOURCC_BGRA, 32, 24, [](int, int) { return kBlue; }), 2);
  ASSERT_EQ(S_OK, conv->Start());
  const FrameRecord* f = conv->OutFrame();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(2, f->nSequence);
  ASSERT_EQ(FRAME_LAYOUT_PLANAR, f->nLayout);
  ASSERT_EQ(64, f->nPlaneWidth);
  ASSERT_EQ(48, f->nPlaneHeight);
  // The planar path's records: Y at pPlane[0], Cr at pPlane[1], Cb at pPlane[2] (BT.709).
  const Yuv want = RgbToYuv(kBlue, Matrix::kBT709);
  for (const int y : {0, 23, 47})
    for (const int x : {0, 31, 63}) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_NEAR(want.y, f->pPlane[0][y * f->nStride[0] + x], 2);
      EXPECT_NEAR(want.v, f->pPlane[1][y / 2 * f->nStride[1] + x / 2], 2);
      EXPECT_NEAR(want.u, f->pPlane[2][y / 2 * f->nStride[2] + x / 2], 2);
    }
}

// Both paths that write YV12 say which chroma plane is which: the planar path stores Cr at
// pPlane[1] (FRAME_PLANE_ORDER_CR_CB), the scaling path (taken for bottom-up rows) Cb
// (FRAME_PLANE_ORDER_CB_CR); FrameCbPlane and FrameCrPlane find each by the record alone. A red
// left half and a blue right half make a swap visible.
TEST(ConverterTest, YV12RecordsStateTheirChromaPlaneOrder) {
  const struct {
    const char* what;
    uint32_t kind, mark;
    uint32_t order;
  } cases[] = {
      {"planar path", CAPTURE_PROPERTY_KIND_DEFERRED, 0, FRAME_PLANE_ORDER_CR_CB},
      {"scaling path", CAPTURE_PROPERTY_KIND_ROW_MARK, 0, FRAME_PLANE_ORDER_CB_CR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSourceConfig cfg = Source(FOURCC_BGRA, 64, 48);
    cfg.nPropertyKind = c.kind;
    cfg.nTopDownMark = c.mark;
    FakeSource src(cfg);
    ConverterOwner conv(&src, FOURCC_YV12, 64, 48);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    PublishFrame(src, MakeFrame(FOURCC_BGRA, 64, 48, [](int x, int) { return x < 32 ? kRed : kBlue; }), 1);
    ASSERT_EQ(1, conv->ConvertDispatch());
    const FrameRecord* f = conv->PubFrame();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.order, f->nPlaneOrder);
    // Red has the highest Cr and a low Cb; blue the highest Cb and a low Cr (either matrix).
    const int row = 12;
    const uint8_t* cb = FrameCbPlane(*f) + row * FrameCbStride(*f);
    const uint8_t* cr = FrameCrPlane(*f) + row * FrameCrStride(*f);
    EXPECT_GT(cr[4], 200);
    EXPECT_LT(cb[4], 110);
    EXPECT_GT(cb[28], 200);
    EXPECT_LT(cr[28], 130);
  }
}

// A packed source frame with biSizeImage 0 and biCompression 0 (BI_RGB): Windows' "compute it",
// the tight size. Each path converts it; a short biSizeImage other than 0 is still refused.
TEST(ConverterTest, PackedSourceWithSizeImageZeroMeansTheTightSize) {
  const struct {
    const char* what;
    uint32_t src, dst;
  } cases[] = {
      {"scaling path", FOURCC_BGRA, FOURCC_BGRA},
      {"planar path", FOURCC_BGRA, FOURCC_YV12},
      {"copy path", FOURCC_RB10, FOURCC_ARGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSourceConfig cfg = Source(c.src, 32, 16);
    cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;
    FakeSource src(cfg);
    ConverterOwner conv(&src, c.dst, 32, 16);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    TestFrame frame = MakeFrame(c.src, 32, 16, [](int, int) { return kGreen; });
    FrameRecord r = frame.record;
    r.bmiHeader.biSizeImage = 0;
    r.nSequence = 1;
    src.PublishRecord(r, std::move(frame.storage));
    EXPECT_EQ(1, conv->ConvertDispatch());
    ASSERT_NE(nullptr, conv->PubFrame());
    EXPECT_EQ(1, conv->PubFrame()->nSequence);
    // The same frame claiming one byte less than it needs is not read.
    TestFrame shortFrame = MakeFrame(c.src, 32, 16, [](int, int) { return kGreen; });
    FrameRecord s2 = shortFrame.record;
    s2.bmiHeader.biSizeImage = 32 * 16 * 4 - 1;
    s2.nSequence = 2;
    src.PublishRecord(s2, std::move(shortFrame.storage));
    EXPECT_EQ(0, conv->ConvertDispatch());
    EXPECT_EQ(1, conv->PubFrame()->nSequence);
  }
}

// ---- destruction --------------------------------------------------------------------------

TEST(ConverterTest, DestructionLogsTheCountsInPullModeAndReleasesTheUpstream) {
  for (bool pull : {true, false}) {
    SCOPED_TRACE(pull ? "pull" : "worker mode, never started");
    LogCapture log;
    FakeSource src(Source());
    {
      ConverterOwner conv(&src, FOURCC_BGRA, 64, 48);
      if (pull) {
        conv->Control(CAPTURE_CMD_PACED_PULL, nullptr);
        ASSERT_EQ(S_OK, conv->Start());
        for (int64_t seq = 1; seq <= 2; ++seq) {
          PublishBlocks(src, FOURCC_YUY2, 64, 48, seq);
          FrameRecord* f = nullptr;
          ASSERT_EQ(S_OK, conv->LockFrame(&f));
          conv->UnlockFrame(f);
        }
      }
      log.Clear();
      EXPECT_EQ(0u, conv.Release());
    }
    EXPECT_EQ(1, src.RefCount());
    const std::vector<std::wstring> want =
        pull ? std::vector<std::wstring>{L"Info: [Color-Converter] stop ColorConverter Frame In:2, "
                                         L"Out:2 =========="}
             : std::vector<std::wstring>{};
    EXPECT_EQ(want, log.Lines());
  }
}

}  // namespace
