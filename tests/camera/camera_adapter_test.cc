// The camera adapter's lifecycle, refusals, control pass-on and hand-out rules, with the real
// converter (and decoder) behind it and a fake host source in front.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"
#include "convert/color_converter.h"
#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/mjpeg_test_encoder.h"
#include "frame/base_services.h"
#include "stream/stream_info.h"

namespace {

// BGRA pixels of one colour.
std::vector<uint8_t> Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = b;
    p[i + 1] = g;
    p[i + 2] = r;
    p[i + 3] = 255;
  }
  return p;
}

// An object that is no stream at all.
struct NotAStream : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class CameraAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeCamera(); }
  void TearDown() override {
    ReleaseCamera();
    EXPECT_EQ(m_source.RefCount(), 1) << "every reference on the source is given back";
  }
  void MakeCamera() {
    HRESULT hr = E_FAIL;
    scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(&m_camera)), S_OK);
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&m_stream)), S_OK);
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&m_control)),
              S_OK);
    EXPECT_EQ(obj->NonDelegatingRelease(), 3u);
  }
  void ReleaseCamera() {
    if (m_control) m_control->Release();
    if (m_stream) m_stream->Release();
    if (m_camera) {
      EXPECT_EQ(m_camera->Release(), 0u);
    }
    m_camera = nullptr;
    m_stream = nullptr;
    m_control = nullptr;
  }
  // Pulls until the adapter hands out a frame and keeps it locked; null after the timeout.
  FrameRecord* WaitForFrame(int timeoutMs = 5000) {
    FrameRecord* f = nullptr;
    WaitUntil(
        [&] {
          m_stream->LockFrame(&f);
          if (f) return true;
          m_stream->UnlockFrame(nullptr);
          return false;
        },
        timeoutMs);
    return f;
  }
  // The adapter's log lines since the last Clear.
  std::vector<std::wstring> CameraLines() const {
    std::vector<std::wstring> lines;
    for (const std::wstring& l : m_log.Lines())
      if (l.find(L"[Capture-Camera]") != std::wstring::npos) lines.push_back(l);
    return lines;
  }
  int LockFramesWithStamp(int64_t seq) {
    int n = 0;
    for (const FakeCall& c : m_source.CallsOf("LockFrame")) n += c.nSequence == seq;
    return n;
  }

  LogCapture m_log;
  FakeSource m_source{FakeSourceConfig::Of(FOURCC_BGRA, 64, 48)};
  ICaptureCamera* m_camera = nullptr;
  ICaptureStreamEx* m_stream = nullptr;
  ICaptureStreamControl* m_control = nullptr;
};

}  // namespace

// The lookup table: the class's own GUID answers the identity, the four interfaces answer
// themselves, anything else fails with a null output; every answer adds one reference.
TEST_F(CameraAdapterTest, LookupTable) {
  // IID_IUnknown and the class's own GUID both answer the non-delegating identity.
  scombase::INonDelegatingUnknown* identity = nullptr;
  ASSERT_EQ(m_camera->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT hr;
  } cases[] = {{"own GUID", &IID_CCaptureCamera, S_OK},
               {"ICaptureStreamEx", &IID_ICaptureStreamEx, S_OK},
               {"ICaptureStreamProperty", &IID_ICaptureStreamProperty, S_OK},
               {"ICaptureStreamControl", &IID_ICaptureStreamControl, S_OK},
               {"ICaptureCamera", &IID_ICaptureCamera, S_OK},
               {"ICaptureFilterEx", &IID_ICaptureFilterEx, E_NOINTERFACE},
               {"IColorConverterFilter", &IID_IColorConverterFilter, E_NOINTERFACE},
               {"converter's GUID", &IID_CColorConverterSourceEx, E_NOINTERFACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = reinterpret_cast<void*>(0x1234);
    ASSERT_EQ(m_camera->QueryInterface(*c.iid, &p), c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    // camera, stream, control and identity stay: each answer added exactly one reference.
    if (IsEqualGUID(*c.iid, IID_CCaptureCamera)) {
      EXPECT_EQ(p, static_cast<void*>(identity));
      EXPECT_EQ(identity->NonDelegatingRelease(), 4u);
    } else {
      EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 4u);
    }
  }
  EXPECT_EQ(m_camera->QueryInterface(IID_ICaptureCamera, nullptr), E_POINTER);
  identity->NonDelegatingRelease();
}

// The log lines of a whole life, word for word: creation, the set-up calls, destruction.
TEST_F(CameraAdapterTest, LogLinesOfALife) {
  ReleaseCamera();
  m_log.Clear();
  MakeCamera();
  EXPECT_EQ(m_stream->Init(), S_OK);
  EXPECT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 320, 240), S_OK);
  EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ReleaseCamera();
  std::vector<std::wstring> expected = {
      L"Info: [Capture-Camera] Create ...",
      L"Info: [Capture-Camera] Init Run ...",
      L"Info: [Capture-Camera] SetOutInfo Run, Width:320, Height:240",
      L"Info: [Capture-Camera] SetCaptureStream Run ...",
      L"Info: [Capture-Camera] Destroy ...",
  };
  EXPECT_EQ(CameraLines(), expected);
  EXPECT_EQ(m_source.CallCount("Init"), 1) << "SetCaptureStream initialises the source";
}

// Init reports missing base services with E_FAIL and its error line.
TEST_F(CameraAdapterTest, InitWithoutBaseServices) {
  g_IsInitBaseOk = 0;
  HRESULT hr = m_stream->Init();
  g_IsInitBaseOk = 1;
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(m_log.Count(L"Error: [Capture-Camera] Init Failed g_IsInitBaseOk Is FALSE"), 1);
  EXPECT_EQ(m_stream->Init(), S_OK);
}

// Before Start there is no converter: Start without a source, LockFrame and Control refuse;
// UnlockFrame, GetStreamInfo (no source to describe) and GetProperty answer 0 and touch
// nothing.
TEST_F(CameraAdapterTest, BeforeStart) {
  m_log.Clear();
  EXPECT_EQ(m_stream->Start(), E_FAIL);
  // Start's own lines name Init; the lines after them say what happened.
  const std::vector<std::wstring> startLines = {
      L"Info: [Capture-Camera] Init Run ...",
      L"Info: [Capture-Camera] Start Run ...",
      L"Error: [Capture-Camera] Init Failed to pCaptureStream Is NULL",
      L"Error: [Capture-Camera] Start Failed to No Capture Stream Set",
  };
  EXPECT_EQ(CameraLines(), startLines);
  FrameRecord* f = reinterpret_cast<FrameRecord*>(0x1234);
  EXPECT_EQ(m_stream->LockFrame(&f), E_FAIL);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(m_stream->UnlockFrame(nullptr), S_OK);
  EXPECT_EQ(m_control->Control(CAPTURE_CMD_STOP, nullptr), E_FAIL);
  StreamInfo info;
  memset(&info, 0x5A, sizeof info);
  StreamInfo untouched = info;
  EXPECT_EQ(m_stream->GetStreamInfo(&info), S_OK) << "nothing to describe without a source";
  EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
  ICaptureStreamProperty* prop = nullptr;
  ASSERT_EQ(m_camera->QueryInterface(IID_ICaptureStreamProperty, reinterpret_cast<void**>(&prop)), S_OK);
  std::vector<uint8_t> block(CAPTURE_PROPERTY_BLOCK_SIZE, 0x77);
  EXPECT_EQ(prop->GetProperty(0, block.data()), S_OK);
  EXPECT_EQ(block, std::vector<uint8_t>(CAPTURE_PROPERTY_BLOCK_SIZE, 0x77));
  prop->Release();
}

// A source whose own GetStreamInfo fails: the adapter answers 0 and writes nothing.
TEST_F(CameraAdapterTest, SourceDescriptionFailsAnswersZeroAndWritesNothing) {
  FakeSourceConfig config = FakeSourceConfig::Of(FOURCC_BGRA, 64, 48);
  config.hrGetStreamInfo = E_FAIL;
  FakeSource failing(config);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&failing)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 32, 24), S_OK);
  StreamInfo info;
  memset(&info, 0x5A, sizeof info);
  const StreamInfo untouched = info;
  EXPECT_EQ(m_stream->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
  ReleaseCamera();
  EXPECT_EQ(failing.RefCount(), 1);
}

// SetCaptureStream refuses a null stream and an object without ICaptureStreamEx (leaving no
// source), replaces an earlier source (giving its reference back), and is refused once started.
TEST_F(CameraAdapterTest, SetCaptureStreamRules) {
  EXPECT_EQ(m_camera->SetCaptureStream(nullptr), E_FAIL);
  EXPECT_EQ(m_log.Count(L"Error: [Capture-Camera] SetCaptureStream Failed to pCaptureStream Is NULL"), 1);

  FakeSource other{FakeSourceConfig::Of(FOURCC_BGRA, 32, 32)};
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&other)), S_OK);
  EXPECT_EQ(other.RefCount(), 2);
  NotAStream notAStream;
  m_log.Clear();
  EXPECT_EQ(m_camera->SetCaptureStream(&notAStream), E_FAIL);
  const std::vector<std::wstring> noInterface = {
      L"Info: [Capture-Camera] SetCaptureStream Run ...",
      L"Error: [Capture-Camera] SetCaptureStream Failed to Query ICaptureStreamEx ret:0x80004002",
  };
  EXPECT_EQ(CameraLines(), noInterface);
  EXPECT_EQ(other.RefCount(), 1) << "the earlier source is released";
  EXPECT_EQ(m_stream->Start(), E_FAIL) << "no source is left";

  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  EXPECT_EQ(m_source.RefCount(), 2);
  m_source.PublishPacked(Solid(64, 48, 0, 0, 255), 64, 48, 32, 1);
  ASSERT_EQ(m_stream->Start(), S_OK);
  EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&other)), E_FAIL);
  EXPECT_EQ(m_log.Count(L"Error: [Capture-Camera] SetCaptureStream Failed to Is Already Start"), 1);
  EXPECT_EQ(other.RefCount(), 1);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
}

// An MJPEG source gets its decoder at once: the decoder initialises the source a second time
// and holds the only reference on it that the adapter's chain keeps.
TEST_F(CameraAdapterTest, MjpegSourceGetsADecoder) {
  FakeSource mjpeg{FakeSourceConfig::Of(FOURCC_MJPG, 64, 48)};
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_YUY2, 0, 0), S_OK);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&mjpeg)), S_OK);
  EXPECT_EQ(mjpeg.CallCount("Init"), 2);
  EXPECT_EQ(mjpeg.RefCount(), 2);
  StreamInfo info;
  InitStreamInfo(&info);
  ASSERT_EQ(m_stream->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(info.nFourCC, FOURCC_YUY2) << "the output format";
  EXPECT_EQ(info.nWidth, 64) << "no output size set: the source's";
  EXPECT_EQ(info.nHeight, 48);
  ReleaseCamera();
  EXPECT_EQ(mjpeg.RefCount(), 1);
}

// Start's answer for each answer of the source's Start: the busy code and E_FAIL fail the
// adapter's Start with its error line and leave it unstarted and restartable; any other
// answer starts it. A second Start after success only logs.
TEST_F(CameraAdapterTest, StartResults) {
  struct Case {
    const char* name;
    HRESULT hrSource;
    HRESULT hrStart;
    const wchar_t* line;
  } cases[] = {
      {"busy", CAPTURE_E_DEVICE_BUSY, E_FAIL,
       L"Error: [Capture-Camera] Start Failed converter stream start:0x88080001"},
      {"failure", E_FAIL, E_FAIL, L"Error: [Capture-Camera] Start Failed converter stream start:0x80004005"},
      {"other failure", E_OUTOFMEMORY, S_OK, nullptr},
      {"success", S_OK, S_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseCamera();
    MakeCamera();
    m_log.Clear();
    m_source.ClearCalls();
    m_source.SetStartResults({c.hrSource}, S_OK);
    m_source.PublishPacked(Solid(64, 48, 0, 255, 0), 64, 48, 32, 1);
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
    EXPECT_EQ(m_stream->Start(), c.hrStart);
    if (c.line) {
      EXPECT_EQ(m_log.Count(c.line), 1);
      EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK)
          << "not started";
      EXPECT_EQ(m_stream->Start(), S_OK) << "restartable";
    }
    EXPECT_EQ(m_stream->Start(), S_OK);
    EXPECT_EQ(m_log.Count(L"Info: [Capture-Camera] Init Is Already Start"), 1);
    EXPECT_EQ(m_source.CallCount("Start"), c.line ? 2 : 1);
    m_control->Control(CAPTURE_CMD_STOP, nullptr);
  }
}

// A source whose frames no conversion reads (a code without a row in the converter's table)
// or that gives the converter no size to work at (no output size set, the source's own not
// positive) is refused by Start with E_FAIL and an error line naming the source's code and
// size, before anything is started; the adapter stays unstarted, so a good source set next
// starts and delivers.
TEST_F(CameraAdapterTest, StartRefusesSourcesNoConversionReads) {
  struct Refused {
    const char* name;
    uint32_t fourcc;
    int32_t w, h;
    const wchar_t* line;
  } refused[] = {
      {"I420", LvxFourCC('I', '4', '2', '0'), 64, 48,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:I420 (0x30323449), "
       L"Width:64, Height:48"},
      {"unknown code", LvxFourCC('Q', 'Z', '9', '7'), 64, 48,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:QZ97 (0x37395A51), "
       L"Width:64, Height:48"},
      {"lower-case yuy2", LvxFourCC('y', 'u', 'y', '2'), 64, 48,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:yuy2 (0x32797579), "
       L"Width:64, Height:48"},
      {"no code", 0, 64, 48,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC: (0x00000000), "
       L"Width:64, Height:48"},
      {"no size", FOURCC_YUY2, 0, 0,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:YUY2 (0x32595559), "
       L"Width:0, Height:0"},
      {"negative width", FOURCC_BGRA, -64, 48,
       L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:BGRA (0x41524742), "
       L"Width:-64, Height:48"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    FakeSource bad(FakeSourceConfig::Of(c.fourcc, c.w, c.h));
    bad.PublishPacked(Solid(64, 48, 0, 255, 0), 64, 48, 32, 1);
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&bad)), S_OK);
    m_log.Clear();
    EXPECT_EQ(m_stream->Start(), E_FAIL);
    EXPECT_EQ(m_log.Count(c.line), 1);
    EXPECT_EQ(bad.CallCount("Start"), 0) << "nothing is started";
    FrameRecord* f = reinterpret_cast<FrameRecord*>(&bad);
    EXPECT_EQ(m_stream->LockFrame(&f), E_FAIL) << "no converter";
    EXPECT_EQ(f, nullptr);
    m_stream->UnlockFrame(f);
    EXPECT_EQ(m_control->Control(CAPTURE_CMD_STOP, nullptr), E_FAIL) << "no converter";
    // Not started: another source is taken, and the refused one is given back.
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
    EXPECT_EQ(bad.RefCount(), 1);
  }
  // A size set by SetOutInfo is what the converter works at: a source without a size of its
  // own is then converted.
  {
    FakeSource sizeless(FakeSourceConfig::Of(FOURCC_BGRA, 0, 0));
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&sizeless)), S_OK);
    ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 32, 24), S_OK);
    m_log.Clear();
    ASSERT_EQ(m_stream->Start(), S_OK);
    EXPECT_EQ(m_log.CountPrefix(L"Error:"), 0);
    ReleaseCamera();
    MakeCamera();
  }

  m_source.PublishPacked(Solid(64, 48, 0, 255, 0), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);
  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bmiHeader.biWidth, 64);
  EXPECT_NEAR(f->pBits[1], 255, 2);
  m_stream->UnlockFrame(f);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
}

// Control reaches the converter: commands it passes on arrive at the source with their
// argument, commands it answers itself do not, and the adapter answers 0 whatever came back.
TEST_F(CameraAdapterTest, ControlGoesThroughTheConverter) {
  m_source.SetControlResult(E_FAIL);
  m_source.PublishPacked(Solid(64, 48, 0, 255, 0), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);
  int arg = 0;
  EXPECT_EQ(m_control->Control(0x12345u, &arg), S_OK);
  EXPECT_EQ(m_control->Control(CAPTURE_CMD_PROBE, nullptr), S_OK);
  EXPECT_EQ(m_control->Control(CAPTURE_CMD_STOP, nullptr), S_OK);
  std::vector<FakeCall> calls = m_source.CallsOf("Control");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].nCode, 0x12345u);
  EXPECT_EQ(calls[0].pArg, &arg);
  EXPECT_EQ(calls[1].nCode, CAPTURE_CMD_STOP);
}

// A BGRA source converted to BGRA 320 x 240: every LockFrame hands out the same 320 x 240
// record (biSizeImage 307200, stamp 0), with unchanged pixels while nothing new comes and the
// new picture once one has come. GetStreamInfo describes it, the source's bytes carried.
TEST_F(CameraAdapterTest, HandsOutItsOwnRecordAgainAndAgain) {
  m_source.PublishPacked(Solid(64, 48, 0, 0, 255), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 320, 240), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);

  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
  EXPECT_EQ(f->bmiHeader.biWidth, 320);
  EXPECT_EQ(f->bmiHeader.biHeight, 240);
  EXPECT_EQ(f->bmiHeader.biBitCount, 32);
  EXPECT_EQ(f->bmiHeader.biSizeImage, 307200u);
  EXPECT_EQ(f->nSequence, 0);
  std::vector<uint8_t> red(f->pBits, f->pBits + 307200);
  EXPECT_NEAR(red[2], 255, 2);
  EXPECT_NEAR(red[0], 0, 2);
  m_stream->UnlockFrame(f);
  EXPECT_FALSE(m_source.IsFrameLocked());

  for (int i = 0; i < 3; ++i) {
    FrameRecord* again = nullptr;
    EXPECT_EQ(m_stream->LockFrame(&again), S_OK);
    ASSERT_EQ(again, f);
    EXPECT_EQ(memcmp(again->pBits, red.data(), red.size()), 0);
    m_stream->UnlockFrame(again);
  }

  m_source.PublishPacked(Solid(64, 48, 255, 0, 0), 64, 48, 32, 2);
  ASSERT_TRUE(WaitUntil([&] {
    FrameRecord* g = nullptr;
    m_stream->LockFrame(&g);
    bool blue = g == f && g->pBits[0] >= 253 && g->pBits[2] <= 2;
    m_stream->UnlockFrame(g);
    return blue;
  }));

  StreamInfo expected = m_source.Info(), info;
  expected.nFourCC = FOURCC_BGRA;
  expected.nWidth = 320;
  expected.nHeight = 240;
  InitStreamInfo(&info);
  ASSERT_EQ(m_stream->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(memcmp(&info, &expected, sizeof info), 0);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
}

// YV12 targets from a BGRA source (the planar path, whose records alternate between the
// aligned one with its spare alpha plane and the plain one): the adapter keeps its record and
// pixel block for every frame of one size, and each copy shows the new picture. At a width
// that is a multiple of 16 and at one that is not.
TEST_F(CameraAdapterTest, PlanarFramesOfOneSizeKeepTheRecord) {
  for (const auto& [w, h] : {std::pair<int, int>{320, 240}, std::pair<int, int>{200, 150}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    ReleaseCamera();
    MakeCamera();
    int64_t seq = 1;
    m_source.PublishPacked(Solid(64, 48, 0, 0, 0), 64, 48, 32, seq);
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
    ASSERT_EQ(m_camera->SetOutInfo(FOURCC_YV12, w, h), S_OK);
    ASSERT_EQ(m_stream->Start(), S_OK);
    FrameRecord* first = WaitForFrame();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->nLayout, FRAME_LAYOUT_PLANAR);
    EXPECT_EQ(first->nPlaneWidth, w);
    EXPECT_EQ(first->nPlaneHeight, h);
    EXPECT_EQ(first->pPlane[3], nullptr) << "the spare alpha plane is not handed out";
    uint8_t* const block = first->pPlane[0];
    m_stream->UnlockFrame(first);
    for (int k = 0; k < 12; ++k) {
      const bool white = k % 2 == 0;
      const uint8_t v = white ? 255 : 0;
      m_source.PublishPacked(Solid(64, 48, v, v, v), 64, 48, 32, ++seq);
      SCOPED_TRACE(seq);
      FrameRecord* f = nullptr;
      ASSERT_TRUE(WaitUntil([&] {
        m_stream->LockFrame(&f);
        const bool shown = f && (white ? f->pPlane[0][0] > 200 : f->pPlane[0][0] < 40);
        if (!shown) m_stream->UnlockFrame(f);
        return shown;
      }));
      EXPECT_EQ(f, first);
      EXPECT_EQ(f->pPlane[0], block) << "a new pixel block for a frame of the same size";
      EXPECT_EQ(f->pPlane[3], nullptr);
      m_stream->UnlockFrame(f);
    }
    m_control->Control(CAPTURE_CMD_STOP, nullptr);
  }
}

// An MJPEG source whose record has no bytes and a null data pointer: the frame is refused
// before anything is copied (AddressSanitizer and UndefinedBehaviorSanitizer watch), and the
// next good picture comes through.
TEST_F(CameraAdapterTest, EmptyMjpegRecordIsRefusedBeforeAnyCopy) {
  FakeSource mjpeg{FakeSourceConfig::Of(FOURCC_MJPG, 64, 48)};
  FrameRecord empty{};
  empty.nFrameType = 2;
  empty.nDataKind = FRAME_DATAKIND_CODED;
  empty.nLayout = FRAME_LAYOUT_CODED;
  empty.nSequence = 1;
  mjpeg.PublishRecord(empty, {});
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&mjpeg)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 64, 48), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return mjpeg.CallCount("LockFrame") >= 3; }));
  FrameRecord* f = reinterpret_cast<FrameRecord*>(0x1);
  EXPECT_EQ(m_stream->LockFrame(&f), S_OK);
  EXPECT_EQ(f, nullptr) << "nothing decoded yet";
  m_stream->UnlockFrame(f);

  // Good pictures with growing stamps (the converter's first look at its source takes one).
  const std::vector<uint8_t> red = EncodeTestJpeg(Solid(64, 48, 0, 0, 255).data(), 64, 48,
                                                  64 * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2);
  int64_t seq = 1;
  f = nullptr;
  EXPECT_TRUE(WaitUntil([&] {
    mjpeg.PublishCoded(red, ++seq);
    m_stream->LockFrame(&f);
    if (f) return true;
    m_stream->UnlockFrame(nullptr);
    return false;
  }));
  if (f) {
    EXPECT_NEAR(f->pBits[2], 255, 8);
    m_stream->UnlockFrame(f);
  }
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
  ReleaseCamera();  // before the local source goes
  EXPECT_EQ(mjpeg.RefCount(), 1);
}

// Source frames stamped 0 or below never come out of the adapter; the first frame stamped 1
// or more does.
TEST_F(CameraAdapterTest, StampsOfZeroOrBelowNeverHandedOut) {
  m_source.PublishPacked(Solid(64, 48, 0, 0, 255), 64, 48, 32, 0);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 32, 24), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);
  for (int64_t seq : {0, -3}) {
    SCOPED_TRACE(seq);
    m_source.SetSequence(seq);
    // The converter has looked at the frame several times and left it.
    ASSERT_TRUE(WaitUntil([&] { return LockFramesWithStamp(seq) >= 3; }));
    FrameRecord* f = reinterpret_cast<FrameRecord*>(0x1234);
    EXPECT_EQ(m_stream->LockFrame(&f), S_OK);
    EXPECT_EQ(f, nullptr);
    m_stream->UnlockFrame(f);
  }
  m_source.SetSequence(1);
  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bmiHeader.biWidth, 32);
  m_stream->UnlockFrame(f);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
}

// Without SetOutInfo the adapter's frame starts at 0 x 0 and takes the size of the first
// converted frame: the converter then works at the source's size.
TEST_F(CameraAdapterTest, WithoutOutputSizeTakesTheSourceSize) {
  m_source.PublishPacked(Solid(64, 48, 0, 255, 0), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);
  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bmiHeader.biWidth, 64);
  EXPECT_EQ(f->bmiHeader.biHeight, 48);
  EXPECT_EQ(f->bmiHeader.biSizeImage, 64u * 48 * 4);
  EXPECT_NEAR(f->pBits[1], 255, 2);
  m_stream->UnlockFrame(f);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);
}

// SetOutInfo refuses an output that no conversion makes: a code without a row in the
// converter's table, a negative size, or a size whose frames cannot be held. Each refusal is
// E_INVALIDARG with its error line after the usual one, and the earlier settings stay: the
// adapter describes them and converts to them. Every code of the table is taken at 0 x 0 (the
// source's size) and at a size of its own.
TEST_F(CameraAdapterTest, SetOutInfoRefusesOutputsNobodyMakes) {
  struct Refused {
    const char* name;
    uint32_t fourcc;
    int32_t w, h;
    const wchar_t* line;
  } refused[] = {
      {"MJPG", FOURCC_MJPG, 320, 240,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:MJPG (0x47504A4D), "
       L"Width:320, Height:240"},
      {"I420", LvxFourCC('I', '4', '2', '0'), 320, 240,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:I420 (0x30323449), "
       L"Width:320, Height:240"},
      {"lower-case bgra", LvxFourCC('b', 'g', 'r', 'a'), 0, 0,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:bgra (0x61726762), "
       L"Width:0, Height:0"},
      {"no code", 0, 320, 240,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC: (0x00000000), "
       L"Width:320, Height:240"},
      {"negative width", FOURCC_BGRA, -320, 240,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:BGRA (0x41524742), "
       L"Width:-320, Height:240"},
      {"negative height", FOURCC_NV12, 320, -1,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:NV12 (0x3231564E), "
       L"Width:320, Height:-1"},
      {"smallest size", FOURCC_YV12, INT32_MIN, INT32_MIN,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:YV12 (0x32315659), "
       L"Width:-2147483648, Height:-2147483648"},
      {"negative width, zero height", FOURCC_BGRA, -1, 0,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:BGRA (0x41524742), "
       L"Width:-1, Height:0"},
      {"frames beyond 32-bit byte counts", FOURCC_BGRA, 16384, 16384,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:BGRA (0x41524742), "
       L"Width:16384, Height:16384"},
      {"largest size", FOURCC_RGB, INT32_MAX, INT32_MAX,
       L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:RGB  (0x20424752), "
       L"Width:2147483647, Height:2147483647"},
  };
  m_source.PublishPacked(Solid(64, 48, 0, 0, 255), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_YUY2, 32, 24), S_OK);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    m_log.Clear();
    EXPECT_EQ(m_camera->SetOutInfo(c.fourcc, c.w, c.h), E_INVALIDARG);
    const std::vector<std::wstring> expected = {
        L"Info: [Capture-Camera] SetOutInfo Run, Width:" + std::to_wstring(c.w) +
            L", Height:" + std::to_wstring(c.h),
        c.line};
    EXPECT_EQ(CameraLines(), expected);
    StreamInfo info;
    InitStreamInfo(&info);
    ASSERT_EQ(m_stream->GetStreamInfo(&info), S_OK);
    EXPECT_EQ(info.nFourCC, FOURCC_YUY2) << "the earlier settings stay";
    EXPECT_EQ(info.nWidth, 32);
    EXPECT_EQ(info.nHeight, 24);
  }

  ASSERT_EQ(m_stream->Start(), S_OK);
  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PLANAR) << "YUY2, as set before the refusals";
  EXPECT_EQ(f->nPlaneWidth, 32);
  EXPECT_EQ(f->nPlaneHeight, 24);
  m_stream->UnlockFrame(f);
  m_control->Control(CAPTURE_CMD_STOP, nullptr);

  // Accepted: every code of the table, at the source's size and at one of its own.
  const uint32_t codes[] = {FOURCC_UYVY, FOURCC_YUY2, FOURCC_yuv2, FOURCC_YV12,
                            FOURCC_ABGR, FOURCC_ARGB, FOURCC_BGRA, FOURCC_RGBA,
                            FOURCC_RGB,  FOURCC_NV12, FOURCC_RB10, FOURCC_YUV2};
  for (uint32_t code : codes) {
    for (const auto& [w, h] : {std::pair<int32_t, int32_t>{0, 0}, std::pair<int32_t, int32_t>{7, 5}}) {
      SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << w << "x" << h);
      m_log.Clear();
      EXPECT_EQ(m_camera->SetOutInfo(code, w, h), S_OK);
      EXPECT_EQ(m_log.CountPrefix(L"Error:"), 0);
      StreamInfo info;
      InitStreamInfo(&info);
      ASSERT_EQ(m_stream->GetStreamInfo(&info), S_OK);
      EXPECT_EQ(info.nFourCC, code);
      EXPECT_EQ(info.nWidth, w ? w : 64) << "0 x 0 is the source's size";
      EXPECT_EQ(info.nHeight, h ? h : 48);
    }
  }
}

// The 4:2:0 records the adapter hands out describe their data, at an odd size: NV12 in one
// block gives 12 bits per pixel, the bytes of both planes as biSizeImage and the two strides,
// and the last chroma pair lies within those bytes; its block still holds width x height x 4
// bytes and the slack, as a 32-bit packed record's would (AddressSanitizer checks the reads).
// YV12 gives its three planes, their strides and their order.
TEST_F(CameraAdapterTest, PlanarRecordsDescribeTheirData) {
  const int w = 321, h = 241, cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Red in BT.601 limited range.
  const int kY = 81, kCb = 90, kCr = 240;
  for (uint32_t target : {FOURCC_NV12, FOURCC_YV12}) {
    SCOPED_TRACE(target == FOURCC_NV12 ? "NV12" : "YV12");
    ReleaseCamera();
    MakeCamera();
    m_source.PublishPacked(Solid(64, 48, 0, 0, 255), 64, 48, 32, 1);
    ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
    ASSERT_EQ(m_camera->SetOutInfo(target, w, h), S_OK);
    ASSERT_EQ(m_stream->Start(), S_OK);
    FrameRecord* f = WaitForFrame();
    ASSERT_NE(f, nullptr);
    if (target == FOURCC_NV12) {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
      EXPECT_EQ(f->bmiHeader.biWidth, w);
      EXPECT_EQ(f->bmiHeader.biHeight, h);
      EXPECT_EQ(f->bmiHeader.biBitCount, 12);
      EXPECT_EQ(f->bmiHeader.biSizeImage, (DWORD)(w * h + 2 * cw * ch));
      EXPECT_EQ(f->nStride[0], w);
      EXPECT_EQ(f->nStride[1], 2 * cw);
      const std::vector<uint8_t> copy(f->pBits, f->pBits + f->bmiHeader.biSizeImage);
      EXPECT_NEAR(copy[(size_t)w * h - 1], kY, 3) << "last luma byte";
      EXPECT_NEAR(copy[copy.size() - 2], kCb, 3) << "last chroma pair";
      EXPECT_NEAR(copy[copy.size() - 1], kCr, 3);
      volatile uint8_t last = f->pBits[(size_t)w * h * 4 + 1023];
      (void)last;
    } else {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PLANAR);
      EXPECT_EQ(f->nPlaneWidth, w);
      EXPECT_EQ(f->nPlaneHeight, h);
      EXPECT_EQ(f->nChromaMode, FRAME_CHROMA_MODE_420);
      ASSERT_GE(f->nStride[0], w);
      ASSERT_GE(FrameCbStride(*f), cw);
      ASSERT_GE(FrameCrStride(*f), cw);
      EXPECT_EQ(f->pPlane[3], nullptr);
      // BGRA to YV12 takes the planar path, whose matrix is its own: red has Cr 240 and a Cb
      // well below neutral in both matrices, and the picture is uniform to its last sample.
      const uint8_t* y = f->pPlane[0];
      const uint8_t* cb = FrameCbPlane(*f);
      const uint8_t* cr = FrameCrPlane(*f);
      EXPECT_EQ(y[(size_t)(h - 1) * f->nStride[0] + w - 1], y[0]);
      EXPECT_EQ(cb[(size_t)(ch - 1) * FrameCbStride(*f) + cw - 1], cb[0]);
      EXPECT_LT(cb[0], 110);
      EXPECT_NEAR(cr[(size_t)(ch - 1) * FrameCrStride(*f) + cw - 1], kCr, 3);
    }
    m_stream->UnlockFrame(f);
    m_control->Control(CAPTURE_CMD_STOP, nullptr);
  }
}
