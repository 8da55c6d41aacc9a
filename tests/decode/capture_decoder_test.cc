// Tests of the MJPEG capture decoder on a fake source: construction and Init with their log
// lines, the stream description, command forwarding, decoded pictures against the colour
// pattern and an independent decoder, the stamp rules, the input buffer, size changes and
// malformed input.
#include <string.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer run time: the size of a live heap block.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decoder_test_support.h"
#include "fakes/log_capture.h"
#include "stream/stream_info.h"

using namespace decoder_test;

namespace {

class QuietCodecEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { QuietCodecLog(); }
};
::testing::Environment* const kQuietCodec =
    ::testing::AddGlobalTestEnvironment(new QuietCodecEnvironment);

constexpr double kMinPsnrPattern = 35.0;  // decoded picture against the pattern it was made from
constexpr double kMinPsnrReference = 40.0;  // against libjpeg-turbo's decoding of the same bytes

// Locks one frame; the record is copied so that the test can look at it after UnlockFrame.
struct Locked {
  HRESULT hr = S_OK;
  FrameRecord* pFrame = nullptr;
  FrameRecord record{};
  std::vector<uint8_t> pixels;
};

Locked LockAndCopy(ICaptureStreamEx* pDec) {
  Locked l;
  l.pFrame = Unset();
  l.hr = pDec->LockFrame(&l.pFrame);
  if (l.pFrame && l.pFrame != Unset()) {
    l.record = *l.pFrame;
    l.pixels = PixelsOf(*l.pFrame);
  }
  pDec->UnlockFrame(l.pFrame == Unset() ? nullptr : l.pFrame);
  return l;
}

// The JPEG header segments before the first start-of-scan marker, walked by their lengths.
// Returns the offset of the SOF0 marker, or 0.
size_t FindSof0(const std::vector<uint8_t>& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    if (jpeg[at + 1] == 0xC0) return at;
    at += 2 + (((size_t)jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return 0;
}

size_t FindSos(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
  return 0;
}

// The same picture with its frame header declaring another size.
std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width,
                                      uint16_t height) {
  const size_t sof = FindSof0(jpeg);
  EXPECT_NE(sof, 0u);
  jpeg[sof + 5] = (uint8_t)(height >> 8);
  jpeg[sof + 6] = (uint8_t)height;
  jpeg[sof + 7] = (uint8_t)(width >> 8);
  jpeg[sof + 8] = (uint8_t)width;
  return jpeg;
}

// A coded frame of exactly `size` bytes: the picture followed by filler after its end marker,
// which decoders skip.
std::vector<uint8_t> PaddedTo(std::vector<uint8_t> jpeg, size_t size, uint8_t filler = 0x55) {
  EXPECT_LE(jpeg.size(), size);
  jpeg.resize(size, filler);
  return jpeg;
}

std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& px, int width, int height) {
  std::vector<uint8_t> out(px.size());
  for (int y = 0; y < height; ++y)
    memcpy(&out[(size_t)y * width * 4], &px[(size_t)(height - 1 - y) * width * 4],
           (size_t)width * 4);
  return out;
}

std::vector<uint8_t> SwapRedBlue(std::vector<uint8_t> px) {
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return px;
}

void ExpectBgraRecord(const FrameRecord& f, int width, int height) {
  EXPECT_EQ(f.nFrameType, 2u);
  EXPECT_EQ(f.nDataKind, FRAME_DATAKIND_PICTURE);
  EXPECT_EQ(f.nLayout, FRAME_LAYOUT_PACKED);
  EXPECT_EQ(f.bmiHeader.biSize, 40u);
  EXPECT_EQ(f.bmiHeader.biWidth, width);
  EXPECT_EQ(f.bmiHeader.biHeight, height);
  EXPECT_EQ(f.bmiHeader.biPlanes, 1);
  EXPECT_EQ(f.bmiHeader.biBitCount, 32);
  EXPECT_EQ(f.bmiHeader.biCompression, 0u);
  EXPECT_EQ(f.bmiHeader.biSizeImage, (DWORD)(width * height * 4));
  EXPECT_NE(f.pBits, nullptr);
}

bool AllAlphaOpaque(const std::vector<uint8_t>& px) {
  for (size_t i = 3; i < px.size(); i += 4)
    if (px[i] != 255) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Construction, identity and Init.

// The creator's three steps: construct, Init, and a query that holds the only reference.
TEST(CaptureDecoderCreate, QueryHoldsTheOnlyReferenceAndSourceIsReleased) {
  FakeSource src(MjpegConfig(64, 48));
  ICaptureStreamEx* pDec = nullptr;
  ASSERT_EQ(CreateCaptureDecoder(&src, &pDec), S_OK);
  ASSERT_NE(pDec, nullptr);
  EXPECT_EQ(src.CallCount("Init"), 1);
  EXPECT_EQ(src.RefCount(), 2);  // the test's and the decoder's

  ICaptureStreamControl* pControl = nullptr;
  ASSERT_EQ(pDec->QueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&pControl)),
            S_OK);
  // One identity behind both interfaces, one count shared by all of them.
  void* pUnknown1 = nullptr;
  void* pUnknown2 = nullptr;
  ASSERT_EQ(pControl->QueryInterface(IID_IUnknown, &pUnknown1), S_OK);
  ASSERT_EQ(pDec->QueryInterface(IID_IUnknown, &pUnknown2), S_OK);
  EXPECT_NE(pUnknown1, nullptr);
  EXPECT_EQ(pUnknown1, pUnknown2);
  void* pFilter = Unset();
  EXPECT_EQ(pDec->QueryInterface(IID_ICaptureFilterEx, &pFilter), E_NOINTERFACE);
  EXPECT_EQ(pFilter, nullptr);
  EXPECT_EQ(pDec->Release(), 3u);  // the references the two IUnknown queries took
  EXPECT_EQ(pDec->Release(), 2u);
  EXPECT_EQ(pControl->Release(), 1u);
  EXPECT_EQ(pDec->Release(), 0u);
  EXPECT_EQ(src.RefCount(), 1);
}

TEST(CaptureDecoderCreate, NullOutPointerLeavesNothingBehind) {
  FakeSource src(MjpegConfig(64, 48));
  EXPECT_EQ(CreateCaptureDecoder(&src, nullptr), E_POINTER);
  EXPECT_EQ(src.RefCount(), 1);
}

TEST(CaptureDecoderCreate, ConstructedStateIsEmpty) {
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  EXPECT_EQ(src.RefCount(), 2);
  const StreamInfo info = dec->Info();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(std::count(bytes, bytes + sizeof info, 0), (long)sizeof info);
  EXPECT_EQ(dec->CodecCtx(), nullptr);
  EXPECT_EQ(dec->Frame(), nullptr);
  EXPECT_EQ(dec->SwsCtx(), nullptr);
  EXPECT_EQ(dec->InBuf(), nullptr);
  EXPECT_EQ(dec->InBufSize(), 0);
  EXPECT_EQ(dec->OutFrame(), nullptr);
  EXPECT_EQ(dec->LastSequence(), 0);
  EXPECT_FALSE(dec->TurboJpegOpen());
  EXPECT_EQ(src.CallCount("Init"), 0);
}

struct InitCase {
  const char* name;
  bool bSource;
  uint32_t nFourCC;
  HRESULT hrSourceInit;
  HRESULT hrExpected;
  const wchar_t* pszLog;  // the one line expected, or null for none
};

const InitCase kInitCases[] = {
    {"NoSource", false, FOURCC_MJPG, S_OK, E_FAIL,
     L"Error: [LumivexDec] Init m_pSrcStream Is NULL"},
    {"SourceInitFails", true, FOURCC_MJPG, E_FAIL, E_FAIL,
     L"Error: [LumivexDec] Init m_pSrcStream Init Failed"},
    {"SourceBusy", true, FOURCC_MJPG, CAPTURE_E_DEVICE_BUSY, E_FAIL,
     L"Error: [LumivexDec] Init m_pSrcStream Init Failed"},
    // Only a negative answer is a failure: "not ready" (1010) goes on to open the codec.
    {"SourceNotReadyYet", true, FOURCC_MJPG, CAPTURE_S_NOT_READY, S_OK, nullptr},
    {"Yuy2Source", true, FOURCC_YUY2, S_OK, E_FAIL, nullptr},
    {"BgraSource", true, FOURCC_BGRA, S_OK, E_FAIL, nullptr},
    {"MjpgSource", true, FOURCC_MJPG, S_OK, S_OK, nullptr},
};

class CaptureDecoderInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(CaptureDecoderInit, ResultLogLineAndLockFrameAfterwards) {
  const InitCase& c = GetParam();
  FakeSourceConfig cfg = MjpegConfig(64, 48);
  cfg.nFourCC = c.nFourCC;
  cfg.hrInit = c.hrSourceInit;
  FakeSource src(cfg);
  TestPicture pic = MakePicture(64, 48);
  src.PublishCoded(pic.jpeg, 1);
  ProbeRef dec(c.bSource ? &src : nullptr);

  LogCapture log;
  EXPECT_EQ(dec->Init(), c.hrExpected);
  std::vector<std::wstring> expected;
  if (c.pszLog) expected.push_back(c.pszLog);
  EXPECT_EQ(log.Lines(), expected);
  EXPECT_EQ(dec->CodecCtx() != nullptr, c.hrExpected == S_OK);
  EXPECT_EQ(dec->TurboJpegOpen(), c.hrExpected == S_OK);

  src.ClearCalls();
  Locked l = LockAndCopy(dec.get());
  if (c.hrExpected == S_OK) {
    EXPECT_EQ(l.hr, S_OK);
    ASSERT_NE(l.pFrame, nullptr);
    EXPECT_EQ(l.record.nSequence, 1);
  } else {
    // Without an open codec no source frame is taken.
    EXPECT_EQ(l.hr, E_FAIL);
    EXPECT_EQ(l.pFrame, nullptr);
    EXPECT_EQ(src.CallCount("LockFrame"), 0);
  }
  EXPECT_FALSE(src.IsFrameLocked());
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderInit, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second Init on the same decoder opens a fresh codec and leaks nothing (ASan's leak check).
TEST(CaptureDecoderInitTwice, SecondInitReplacesTheCodec) {
  FakeSource src(MjpegConfig(64, 48));
  TestPicture pic = MakePicture(64, 48);
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  ASSERT_EQ(dec->Init(), S_OK);
  src.PublishCoded(pic.jpeg, 1);
  Locked l = LockAndCopy(dec.get());
  EXPECT_EQ(l.hr, S_OK);
  EXPECT_EQ(src.CallCount("Init"), 2);
}

// ---------------------------------------------------------------------------------------------
// Description, Start and Control.

TEST(CaptureDecoderStreamInfo, SourceDescriptionWithOnlyTheFormatCodeChanged) {
  FakeSourceConfig cfg = MjpegConfig(1280, 720, 25.0);
  cfg.nOrigWidth = 1920;
  cfg.nOrigHeight = 1080;
  cfg.nColorSpace = 1;
  cfg.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  FakeSource src(cfg);
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);

  StreamInfo out;
  memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(dec->GetStreamInfo(&out), S_OK);
  EXPECT_EQ(out.nFourCC, FOURCC_BGRA);
  EXPECT_EQ(out.nWidth, 1280);
  EXPECT_EQ(out.nHeight, 720);
  EXPECT_EQ(out.dFrameRate, 25.0);

  StreamInfo expected = src.Info();
  expected.nFourCC = FOURCC_BGRA;
  const auto* a = reinterpret_cast<const uint8_t*>(&out);
  const auto* b = reinterpret_cast<const uint8_t*>(&expected);
  for (size_t i = 0; i < sizeof out; ++i) {
    if (a[i] != b[i]) ADD_FAILURE() << "byte " << i << " differs";
  }

  // The description follows the source at the time of the call.
  src.SetFormat(FOURCC_MJPG, 640, 480);
  src.SetFrameRate(15.0);
  EXPECT_EQ(dec->GetStreamInfo(&out), S_OK);
  EXPECT_EQ(out.nWidth, 640);
  EXPECT_EQ(out.nHeight, 480);
  EXPECT_EQ(out.dFrameRate, 15.0);
  EXPECT_EQ(out.nFourCC, FOURCC_BGRA);
}

TEST(CaptureDecoderStreamInfo, WithoutSourceTheCallersRecordIsUntouched) {
  ProbeRef dec(nullptr);
  StreamInfo out;
  memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(dec->GetStreamInfo(&out), S_OK);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
  EXPECT_EQ(std::count(bytes, bytes + sizeof out, 0xA5), (long)sizeof out);
}

TEST(CaptureDecoderStart, ForwardsTheSourcesResultUnchanged) {
  for (HRESULT hr : {S_OK, S_FALSE, CAPTURE_E_DEVICE_BUSY, E_FAIL}) {
    SCOPED_TRACE(hr);
    FakeSourceConfig cfg = MjpegConfig(64, 48);
    cfg.hrStart = hr;
    FakeSource src(cfg);
    ProbeRef dec(&src);
    EXPECT_EQ(dec->Start(), hr);
    EXPECT_EQ(src.CallCount("Start"), 1);
  }
  ProbeRef alone(nullptr);
  EXPECT_EQ(alone->Start(), S_OK);
}

TEST(CaptureDecoderControl, EveryCommandReachesTheSourceAndTheAnswerIsZero) {
  double fps = 12.5;
  const struct {
    uint32_t code;
    void* arg;
  } kCommands[] = {
      {CAPTURE_CMD_STOP, nullptr},        {CAPTURE_CMD_STOP_SIGNAL_3, nullptr},
      {CAPTURE_CMD_STOP_SIGNAL_4, nullptr}, {CAPTURE_CMD_PROBE, &fps},
      {CAPTURE_CMD_PACED_PULL, nullptr},  {CAPTURE_CMD_SET_FRAMERATE, &fps},
      {0x12345u, &fps},
  };
  for (HRESULT hrSource : {S_OK, E_FAIL}) {
    FakeSourceConfig cfg = MjpegConfig(64, 48);
    cfg.hrControl = hrSource;
    FakeSource src(cfg);
    ProbeRef dec(&src);
    for (const auto& cmd : kCommands) {
      SCOPED_TRACE(cmd.code);
      src.ClearCalls();
      EXPECT_EQ(dec->Control(cmd.code, cmd.arg), S_OK);
      std::vector<FakeCall> calls = src.CallsOf("Control");
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].nCode, cmd.code);
      EXPECT_EQ(calls[0].pArg, cmd.arg);
    }
    EXPECT_EQ(src.RefCount(), 2);  // the control interface was released again
  }
}

TEST(CaptureDecoderControl, SourceWithoutControlAndNoSourceAnswerZero) {
  FakeSourceConfig cfg = MjpegConfig(64, 48);
  cfg.bHasControl = false;
  FakeSource src(cfg);
  ProbeRef dec(&src);
  EXPECT_EQ(dec->Control(CAPTURE_CMD_STOP, nullptr), S_OK);
  EXPECT_EQ(src.CallCount("Control"), 0);
  ProbeRef alone(nullptr);
  EXPECT_EQ(alone->Control(CAPTURE_CMD_STOP, nullptr), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Decoded pictures.

enum class Tables { kStandard, kStripped, kOptimised };

struct QualityCase {
  int width;
  int height;
  JpegChroma chroma;
  Tables tables;
};

std::string QualityName(const ::testing::TestParamInfo<QualityCase>& info) {
  const QualityCase& c = info.param;
  const char* tables = c.tables == Tables::kStandard   ? "StandardTables"
                       : c.tables == Tables::kStripped ? "NoTables"
                                                       : "OptimisedTables";
  return std::to_string(c.width) + "x" + std::to_string(c.height) +
         (c.chroma == JpegChroma::k422 ? "_422_" : "_420_") + tables;
}

std::vector<QualityCase> QualityCases() {
  std::vector<QualityCase> cases;
  const int kSizes[][2] = {{640, 480}, {641, 481}, {1280, 720}};
  for (const auto& s : kSizes)
    for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420})
      for (Tables t : {Tables::kStandard, Tables::kStripped, Tables::kOptimised})
        cases.push_back({s[0], s[1], chroma, t});
  return cases;
}

class CaptureDecoderQuality : public ::testing::TestWithParam<QualityCase> {};

// The picture matches the pattern it was made from and libjpeg-turbo's decoding of the same
// bytes, in colour order, row order and chroma placement; turned-over rows or swapped red and
// blue would fall far below either threshold.
TEST_P(CaptureDecoderQuality, MatchesPatternAndIndependentDecoder) {
  const QualityCase& c = GetParam();
  TestPicture pic = MakePicture(c.width, c.height, c.chroma, 2, c.tables != Tables::kOptimised);
  ASSERT_FALSE(pic.jpeg.empty());
  std::vector<uint8_t> coded = pic.jpeg;
  if (c.tables == Tables::kStripped) {
    coded = StripHuffmanTables(pic.jpeg);
    ASSERT_FALSE(coded.empty());
    ASSERT_LT(coded.size(), pic.jpeg.size());
  }
  std::vector<uint8_t> reference = TurboDecodeBgra(coded, c.width, c.height);
  ASSERT_FALSE(reference.empty());

  // The source declares another size than the picture's: the decoded size is what counts.
  FakeSource src(MjpegConfig(320, 240));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  src.PublishCoded(coded, 7);
  Locked l = LockAndCopy(dec.get());
  ASSERT_EQ(l.hr, S_OK);
  ASSERT_NE(l.pFrame, nullptr);
  ExpectBgraRecord(l.record, c.width, c.height);
  EXPECT_EQ(l.record.nSequence, 7);
  EXPECT_TRUE(AllAlphaOpaque(l.pixels));

  const double vsPattern = PsnrBgr(l.pixels.data(), pic.pattern.data(), c.width, c.height);
  const double vsReference = PsnrBgr(l.pixels.data(), reference.data(), c.width, c.height);
  EXPECT_GE(vsPattern, kMinPsnrPattern);
  EXPECT_GE(vsReference, kMinPsnrReference);
  EXPECT_LT(PsnrBgr(FlipRows(l.pixels, c.width, c.height).data(), reference.data(), c.width,
                    c.height),
            kMinPsnrPattern - 15);
  EXPECT_LT(PsnrBgr(SwapRedBlue(l.pixels).data(), reference.data(), c.width, c.height),
            kMinPsnrPattern - 15);
}

INSTANTIATE_TEST_SUITE_P(Pictures, CaptureDecoderQuality, ::testing::ValuesIn(QualityCases()),
                         QualityName);

// The decoder's pictures with its libyuv conversion against the same decoder converting with
// libswscale (the test seam): at camera sizes the whole picture, edges included, at 40 dB or
// more; at every size, odd ones included, at least as close to libjpeg-turbo's decoding as
// libswscale's result (the two differ in how they place chroma between samples, which at small
// sizes of this all-edges pattern weighs more than 40 dB allows).
TEST(CaptureDecoderLibyuv, MatchesLibswscaleOnThePattern) {
  const struct {
    int w, h;
    bool cameraSize;
  } kSizes[] = {{640, 480, true}, {641, 481, true}, {1280, 720, true}, {321, 241, false},
                {99, 67, false}};
  for (const auto& size : kSizes) {
    for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
      SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h
                                        << (chroma == JpegChroma::k422 ? " 4:2:2" : " 4:2:0"));
      const TestPicture pic = MakePicture(size.w, size.h, chroma);
      const std::vector<uint8_t> turbo = TurboDecodeBgra(pic.jpeg, size.w, size.h);
      ASSERT_FALSE(turbo.empty());
      std::vector<uint8_t> results[2];  // libswscale, libyuv
      for (int fast = 0; fast < 2; ++fast) {
        FakeSource src(MjpegConfig(size.w, size.h));
        ProbeRef dec(&src);
        ASSERT_EQ(dec->Init(), S_OK);
        dec->SetLibyuvConversion(fast == 1);
        src.PublishCoded(pic.jpeg, 1);
        Locked l = LockAndCopy(dec.get());
        ASSERT_EQ(l.hr, S_OK);
        ExpectBgraRecord(l.record, size.w, size.h);
        EXPECT_TRUE(AllAlphaOpaque(l.pixels));
        results[fast] = l.pixels;
      }
      if (size.cameraSize) {
        EXPECT_GE(PsnrBgr(results[1].data(), results[0].data(), size.w, size.h), 40.0);
      }
      EXPECT_GE(PsnrBgr(results[1].data(), turbo.data(), size.w, size.h),
                PsnrBgr(results[0].data(), turbo.data(), size.w, size.h) - 0.5);
    }
  }
}

// Flat colours come out of the libyuv conversion within 2 of libswscale's, every pixel and
// channel.
TEST(CaptureDecoderLibyuv, FlatColoursWithinTwoOfLibswscale) {
  const uint8_t kColours[][3] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},   {255, 255, 255},
                                 {0, 0, 0},     {128, 128, 128}, {0, 255, 255}, {255, 255, 0},
                                 {40, 90, 200}, {200, 30, 120}};
  for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
    for (const auto& c : kColours) {
      SCOPED_TRACE(::testing::Message() << (int)c[0] << "," << (int)c[1] << "," << (int)c[2]
                                        << (chroma == JpegChroma::k422 ? " 4:2:2" : " 4:2:0"));
      std::vector<uint8_t> flat((size_t)48 * 32 * 4);
      for (size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = c[0];
        flat[i + 1] = c[1];
        flat[i + 2] = c[2];
        flat[i + 3] = 255;
      }
      const std::vector<uint8_t> jpeg =
          EncodeTestJpeg(flat.data(), 48, 32, 48 * 4, AV_PIX_FMT_BGRA, chroma, 2);
      std::vector<uint8_t> results[2];
      for (int fast = 0; fast < 2; ++fast) {
        FakeSource src(MjpegConfig(48, 32));
        ProbeRef dec(&src);
        ASSERT_EQ(dec->Init(), S_OK);
        dec->SetLibyuvConversion(fast == 1);
        src.PublishCoded(jpeg, 1);
        Locked l = LockAndCopy(dec.get());
        ASSERT_EQ(l.hr, S_OK);
        results[fast] = l.pixels;
      }
      int worst = 0;
      for (size_t i = 0; i < results[0].size(); ++i)
        worst = std::max(worst, std::abs((int)results[0][i] - (int)results[1][i]));
      EXPECT_LE(worst, 2);
    }
  }
}

// The decoded size may change from one frame to the next, chroma subsampling too: the record
// and the scaler follow each change, and every picture is right at its own size.
TEST(CaptureDecoderSizeChange, RecordAndScalerFollowEveryPicture) {
  const struct {
    int width, height;
    JpegChroma chroma;
  } kSequence[] = {
      {640, 480, JpegChroma::k422},  {1280, 720, JpegChroma::k422}, {1280, 720, JpegChroma::k420},
      {641, 481, JpegChroma::k420},  {640, 480, JpegChroma::k422},  {640, 480, JpegChroma::k422},
  };
  FakeSource src(MjpegConfig(640, 480));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  int64_t seq = 0;
  for (const auto& s : kSequence) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) +
                 (s.chroma == JpegChroma::k422 ? " 4:2:2" : " 4:2:0"));
    TestPicture pic = MakePicture(s.width, s.height, s.chroma);
    src.PublishCoded(pic.jpeg, ++seq);
    FrameRecord* p = Unset();
    ASSERT_EQ(dec->LockFrame(&p), S_OK);
    ASSERT_NE(p, nullptr);
    ExpectBgraRecord(*p, s.width, s.height);
    EXPECT_EQ(p->nSequence, seq);
#if defined(__SANITIZE_ADDRESS__)
    // The pixel block is the image plus 1024 bytes of slack (3687424 bytes at 1280 x 720).
    EXPECT_EQ(__sanitizer_get_allocated_size(p->pBits), (size_t)s.width * s.height * 4 + 1024);
#endif
    EXPECT_GE(PsnrBgr(p->pBits, pic.pattern.data(), s.width, s.height), kMinPsnrPattern);
    dec->UnlockFrame(p);
  }
}

// ---------------------------------------------------------------------------------------------
// Stamps.

struct StampCase {
  const char* name;
  std::vector<int64_t> stamps;       // offered one after the other, each a new good picture
  std::vector<bool> decoded;         // whether each LockFrame gives a picture
};

const StampCase kStampCases[] = {
    {"Zero", {0}, {false}},
    {"Negative", {-5}, {false}},
    {"ZeroThenOne", {0, 1}, {false, true}},
    {"SameStampTwice", {3, 3}, {true, false}},
    {"StampGoesBack", {5, 4, 6}, {true, false, true}},
    {"LargestStamp", {1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
     {true, true, false}},
};

class CaptureDecoderStamps : public ::testing::TestWithParam<StampCase> {};

// A source stamp that is not greater than the last one taken is released undecoded at once:
// the decoder does not even refresh its description for it.
TEST_P(CaptureDecoderStamps, OnlyGrowingStampsAreDecoded) {
  const StampCase& c = GetParam();
  TestPicture pic = MakePicture(64, 48);
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  for (size_t i = 0; i < c.stamps.size(); ++i) {
    SCOPED_TRACE(i);
    src.PublishCoded(pic.jpeg, c.stamps[i]);
    src.ClearCalls();
    Locked l = LockAndCopy(dec.get());
    std::vector<FakeCall> unlocks = src.CallsOf("UnlockFrame");
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_NE(unlocks[0].pArg, nullptr);  // the source's frame went back to it
    EXPECT_FALSE(src.IsFrameLocked());
    if (c.decoded[i]) {
      EXPECT_EQ(l.hr, S_OK);
      ASSERT_NE(l.pFrame, nullptr);
      EXPECT_EQ(l.record.nSequence, c.stamps[i]);
    } else {
      EXPECT_EQ(l.hr, E_FAIL);
      EXPECT_EQ(l.pFrame, nullptr);
      EXPECT_EQ(src.CallCount("GetStreamInfo"), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderStamps, ::testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No frame from the source: null back to the source, null and E_FAIL to the caller.
TEST(CaptureDecoderNoFrame, SourceWithoutFrameIsUnlockedWithNull) {
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  Locked l = LockAndCopy(dec.get());
  EXPECT_EQ(l.hr, E_FAIL);
  EXPECT_EQ(l.pFrame, nullptr);
  std::vector<FakeCall> unlocks = src.CallsOf("UnlockFrame");
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].pArg, nullptr);
}

// Random bytes behind a start-of-scan marker: they reach the codec, which finds no picture
// header in them and gives no picture.
std::vector<uint8_t> BytesTheCodecRefuses() {
  std::vector<uint8_t> b(3000);
  std::mt19937 rng(4);
  for (auto& x : b) x = (uint8_t)rng();
  b[0] = 0xFF;
  b[1] = 0xDA;
  return b;
}

// Every packet queues its stamp and every picture takes the oldest one out: a packet that gives
// no picture leaves its stamp for the next picture, so stamps handed out still grow. A frame
// refused before it reaches the codec queues nothing.
TEST(CaptureDecoderStampQueue, PacketWithoutPictureLeavesItsStampForTheNext) {
  TestPicture pic = MakePicture(64, 48);
  const std::vector<uint8_t> garbage = BytesTheCodecRefuses();

  const struct {
    int64_t seq;
    int kind;          // 0 good picture, 1 bytes the codec refuses, 2 record refused before it
    int64_t expected;  // stamp of the picture handed out, 0 for none
  } kSteps[] = {
      {5, 0, 5}, {6, 1, 0}, {7, 0, 6}, {8, 0, 7}, {9, 2, 0}, {10, 0, 8}, {11, 1, 0}, {12, 1, 0},
      {13, 0, 10}, {14, 0, 11},
  };
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.seq);
    if (s.kind == 0) src.PublishCoded(pic.jpeg, s.seq);
    if (s.kind == 1) src.PublishCoded(garbage, s.seq);
    if (s.kind == 2) {
      FrameRecord r{};
      r.nDataKind = FRAME_DATAKIND_CODED;
      r.nLayout = FRAME_LAYOUT_CODED;
      r.nDataSize = -1;
      r.nSequence = s.seq;
      src.PublishRecord(r, {});
    }
    Locked l = LockAndCopy(dec.get());
    if (s.expected) {
      EXPECT_EQ(l.hr, S_OK);
      EXPECT_EQ(l.record.nSequence, s.expected);
    } else {
      EXPECT_EQ(l.hr, E_FAIL);
      EXPECT_EQ(l.pFrame, nullptr);
    }
  }
}

// A long run of packets without pictures: the queue keeps the newest stamps only, so the stamps
// of later pictures lag by at most the queue's length less one and still grow.
TEST(CaptureDecoderStampQueue, LagIsBoundedAfterManyUndecodableFrames) {
  TestPicture pic = MakePicture(64, 48);
  const std::vector<uint8_t> refused = BytesTheCodecRefuses();
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  int64_t seq = 0;
  src.PublishCoded(pic.jpeg, ++seq);
  EXPECT_EQ(LockAndCopy(dec.get()).record.nSequence, 1);
  for (int i = 0; i < 40; ++i) {
    src.PublishCoded(refused, ++seq);
    EXPECT_EQ(LockAndCopy(dec.get()).hr, E_FAIL);
  }
  int64_t last = 1;
  for (int i = 0; i < 5; ++i) {
    src.PublishCoded(pic.jpeg, ++seq);
    Locked l = LockAndCopy(dec.get());
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_GT(l.record.nSequence, last);
    EXPECT_EQ(l.record.nSequence, seq - (CCaptureDecoder::kMaxPendingSequences - 1));
    last = l.record.nSequence;
  }
}

// A source that declares twice the height of its pictures sends the fields of interlaced
// frames: libavcodec answers the first field of each pair with no picture and the second with
// the whole frame. Each frame carries a queued stamp, and the stamps still grow.
TEST(CaptureDecoderStampQueue, InterlacedFieldsPairIntoFrames) {
  TestPicture field = MakePicture(160, 120);
  // The frame the two identical fields weave together: every pattern row twice.
  std::vector<uint8_t> woven((size_t)160 * 240 * 4);
  for (int y = 0; y < 240; ++y)
    memcpy(&woven[(size_t)y * 160 * 4], &field.pattern[(size_t)(y / 2) * 160 * 4], 160 * 4);
  FakeSource src(MjpegConfig(160, 240));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  int64_t last = 0;
  for (int64_t seq = 1; seq <= 12; ++seq) {
    SCOPED_TRACE(seq);
    src.PublishCoded(field.jpeg, seq);
    Locked l = LockAndCopy(dec.get());
    if (seq % 2 == 1) {
      EXPECT_EQ(l.hr, E_FAIL);
      EXPECT_EQ(l.pFrame, nullptr);
      continue;
    }
    ASSERT_EQ(l.hr, S_OK);
    ExpectBgraRecord(l.record, 160, 240);
    EXPECT_GE(PsnrBgr(l.pixels.data(), woven.data(), 160, 240), kMinPsnrPattern);
    EXPECT_GT(l.record.nSequence, last);
    EXPECT_LT(l.record.nSequence, seq);
    last = l.record.nSequence;
  }
}

// ---------------------------------------------------------------------------------------------
// The input buffer.

struct BufferCase {
  const char* name;
  int32_t declaredWidth, declaredHeight;
  std::vector<std::pair<size_t, int32_t>> frames;  // coded size, capacity expected afterwards
};

// 64 x 48 x 4 = 12288 bytes at first. A frame fits while it leaves the codec's input padding
// (AV_INPUT_BUFFER_PADDING_SIZE, 64 bytes) free behind it; otherwise the buffer is re-made at
// the frame's size plus 1024 bytes, and it never shrinks.
const BufferCase kBufferCases[] = {
    {"DeclaredSize", 64, 48,
     {{2000, 12288}, {12288 - 64, 12288}, {12288 - 63, 12288 - 63 + 1024}, {20000, 21024},
      {2000, 21024}, {21024 - 64, 21024}, {21024, 22048}}},
    {"FrameLargerThanDeclared", 64, 48, {{50000, 51024}}},
    {"DeclaredSizeTooLarge", 65535, 65535, {{2000, 3024}, {1500, 3024}}},
    {"DeclaredSizeZero", 0, 0, {{2000, 3024}}},
    {"DeclaredSizeNegative", -640, 480, {{2000, 3024}}},
};

class CaptureDecoderInputBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(CaptureDecoderInputBuffer, GrowsOnlyAndKeepsZeroedPaddingBehindTheData) {
  const BufferCase& c = GetParam();
  TestPicture pic = MakePicture(64, 48);
  FakeSource src(MjpegConfig(c.declaredWidth, c.declaredHeight));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  int64_t seq = 0;
  for (const auto& f : c.frames) {
    SCOPED_TRACE(f.first);
    // The filler behind the picture is not zero, so stale bytes of a larger frame would show
    // in the padding of a smaller one.
    src.PublishCoded(PaddedTo(pic.jpeg, f.first), ++seq);
    FrameRecord* p = Unset();
    EXPECT_EQ(dec->LockFrame(&p), S_OK);
    EXPECT_EQ(dec->InBufSize(), f.second);
    ASSERT_NE(dec->InBuf(), nullptr);
    EXPECT_GE((size_t)dec->InBufSize(), f.first + AV_INPUT_BUFFER_PADDING_SIZE);
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
      ASSERT_EQ(dec->InBuf()[f.first + i], 0) << "padding byte " << i;
    EXPECT_EQ(memcmp(dec->InBuf(), pic.jpeg.data(), pic.jpeg.size()), 0);
    dec->UnlockFrame(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderInputBuffer, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Malformed input.

struct BadCase {
  const char* name;
  // Builds the bad frame from a good 640 x 480 picture; the fake keeps `storage` alive.
  void (*publish)(FakeSource& src, const std::vector<uint8_t>& good, int64_t seq);
  bool bReachesCodec;  // the codec saw the bytes, so the stamp waits for the next picture
};

void PublishBytes(FakeSource& src, std::vector<uint8_t> bytes, int64_t seq) {
  src.PublishCoded(std::move(bytes), seq);
}

// A coded record over `storage` with the given size fields.
void PublishCodedRecord(FakeSource& src, std::vector<uint8_t> storage, bool bNullData,
                        int32_t size, int32_t capacity, int64_t seq) {
  FrameRecord r{};
  r.nFrameType = 2;
  r.nDataKind = FRAME_DATAKIND_CODED;
  r.nLayout = FRAME_LAYOUT_CODED;
  r.pData = bNullData || storage.empty() ? nullptr : storage.data();
  r.nDataSize = size;
  r.nDataCapacity = capacity;
  r.nSequence = seq;
  src.PublishRecord(r, std::move(storage));
}

std::vector<uint8_t> Truncated(const std::vector<uint8_t>& jpeg, double fraction) {
  return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (size_t)(jpeg.size() * fraction));
}

const BadCase kBadCases[] = {
    {"RandomBytes",
     [](FakeSource& s, const std::vector<uint8_t>&, int64_t q) {
       std::vector<uint8_t> b(5000);
       std::mt19937 rng(7);
       for (auto& x : b) x = (uint8_t)rng();
       b[100] = 0xFF;  // give it a start-of-scan marker, so that the codec has to judge it
       b[101] = 0xDA;
       PublishBytes(s, std::move(b), q);
     },
     true},
    {"ZeroLength",
     [](FakeSource& s, const std::vector<uint8_t>&, int64_t q) { PublishBytes(s, {}, q); },
     false},
    {"ZeroLengthNullData",
     [](FakeSource& s, const std::vector<uint8_t>&, int64_t q) {
       PublishCodedRecord(s, {}, true, 0, 0, q);
     },
     false},
    {"ZeroLengthWithData",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, false, 0, (int32_t)g.size(), q);
     },
     false},
    {"NegativeSize",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, false, -1, (int32_t)g.size(), q);
     },
     false},
    {"VeryNegativeSize",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, false, std::numeric_limits<int32_t>::min(), (int32_t)g.size(), q);
     },
     false},
    {"SizeBeyondCapacity",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, false, (int32_t)g.size() + 1, (int32_t)g.size(), q);
     },
     false},
    {"SizeBeyondAnyPicture",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, false, std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::max(), q);
     },
     false},
    {"NullData",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishCodedRecord(s, g, true, (int32_t)g.size(), (int32_t)g.size(), q);
     },
     false},
    {"PictureRecordInsteadOfCodedBytes",
     [](FakeSource& s, const std::vector<uint8_t>&, int64_t q) {
       s.PublishPacked(std::vector<uint8_t>(640 * 480 * 4, 0x80), 640, 480, 32, q);
     },
     false},
    {"DeclaredSize65535x65535",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishBytes(s, WithDeclaredSize(g, 65535, 65535), q);
     },
     true},
    {"DeclaredSizeAboveLimit",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishBytes(s, WithDeclaredSize(g, 8193, 8192), q);
     },
     true},
    {"DeclaredWidthZero",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       PublishBytes(s, WithDeclaredSize(g, 0, 480), q);
     },
     true},
    {"HeadersWithoutScan",
     [](FakeSource& s, const std::vector<uint8_t>& g, int64_t q) {
       std::vector<uint8_t> b(g.begin(), g.begin() + FindSos(g));
       b.push_back(0xFF);
       b.push_back(0xD9);
       PublishBytes(s, std::move(b), q);
     },
     false},
    {"StartAndEndMarkersOnly",
     [](FakeSource& s, const std::vector<uint8_t>&, int64_t q) {
       PublishBytes(s, {0xFF, 0xD8, 0xFF, 0xD9}, q);
     },
     false},
};

class CaptureDecoderBadInput : public ::testing::TestWithParam<BadCase> {};

// Each bad frame: E_FAIL with no frame, the source's frame returned, no read outside a buffer
// (the fake sizes every buffer exactly; run under ASan), and the next good frame decodes.
TEST_P(CaptureDecoderBadInput, RefusedAndTheNextGoodFrameDecodes) {
  const BadCase& c = GetParam();
  TestPicture pic = MakePicture(640, 480);
  FakeSource src(MjpegConfig(640, 480));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);

  src.PublishCoded(pic.jpeg, 1);
  ASSERT_EQ(LockAndCopy(dec.get()).hr, S_OK);

  c.publish(src, pic.jpeg, 2);
  src.ClearCalls();
  Locked bad = LockAndCopy(dec.get());
  EXPECT_EQ(bad.hr, E_FAIL);
  EXPECT_EQ(bad.pFrame, nullptr);
  EXPECT_EQ(src.CallCount("UnlockFrame"), 1);
  EXPECT_FALSE(src.IsFrameLocked());

  src.PublishCoded(pic.jpeg, 3);
  Locked good = LockAndCopy(dec.get());
  ASSERT_EQ(good.hr, S_OK);
  ASSERT_NE(good.pFrame, nullptr);
  ExpectBgraRecord(good.record, 640, 480);
  EXPECT_EQ(good.record.nSequence, c.bReachesCodec ? 2 : 3);
  EXPECT_GE(PsnrBgr(good.pixels.data(), pic.pattern.data(), 640, 480), kMinPsnrPattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderBadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage inside the scan of a picture whose headers are whole: the codec conceals it and
// hands out a picture, as it does for a camera on a marginal link.
struct DamagedCase {
  const char* name;
  std::vector<uint8_t> (*damage)(const std::vector<uint8_t>& good);
};

const DamagedCase kDamagedCases[] = {
    {"TruncatedTo50Percent", [](const std::vector<uint8_t>& g) { return Truncated(g, 0.5); }},
    {"TruncatedTo95Percent", [](const std::vector<uint8_t>& g) { return Truncated(g, 0.95); }},
    {"LastHalfPercentMissing",
     [](const std::vector<uint8_t>& g) { return Truncated(g, 0.995); }},
    {"ScanReplacedByNoise",
     [](const std::vector<uint8_t>& g) {
       std::vector<uint8_t> b(g.begin(), g.begin() + FindSos(g) + 14);
       std::mt19937 rng(9);
       for (int i = 0; i < 4000; ++i) b.push_back((uint8_t)rng());
       return b;
     }},
};

class CaptureDecoderDamagedScan : public ::testing::TestWithParam<DamagedCase> {};

// A damaged scan gives a picture of the picture's size with its own stamp, and the next good
// frame decodes to exactly the pixels the same frame gave before the damage.
TEST_P(CaptureDecoderDamagedScan, ConcealedAndTheNextGoodFrameDecodesExactly) {
  const DamagedCase& c = GetParam();
  TestPicture pic = MakePicture(640, 480);
  FakeSource src(MjpegConfig(640, 480));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);

  src.PublishCoded(pic.jpeg, 1);
  Locked first = LockAndCopy(dec.get());
  ASSERT_EQ(first.hr, S_OK);

  src.PublishCoded(c.damage(pic.jpeg), 2);
  src.ClearCalls();
  Locked damaged = LockAndCopy(dec.get());
  ASSERT_EQ(damaged.hr, S_OK);
  ASSERT_NE(damaged.pFrame, nullptr);
  ExpectBgraRecord(damaged.record, 640, 480);
  EXPECT_EQ(damaged.record.nSequence, 2);
  EXPECT_EQ(src.CallCount("UnlockFrame"), 1);

  src.PublishCoded(pic.jpeg, 3);
  Locked good = LockAndCopy(dec.get());
  ASSERT_EQ(good.hr, S_OK);
  ExpectBgraRecord(good.record, 640, 480);
  EXPECT_EQ(good.record.nSequence, 3);
  EXPECT_TRUE(good.pixels == first.pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderDamagedScan, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One flipped bit at each of many places in the scan: each frame gives a picture of the
// picture's size, and each following good frame decodes exactly as before.
TEST(CaptureDecoderDamagedScanBits, EveryFlippedBitGivesAPicture) {
  TestPicture pic = MakePicture(640, 480);
  FakeSource src(MjpegConfig(640, 480));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  int64_t seq = 0;
  src.PublishCoded(pic.jpeg, ++seq);
  const Locked first = LockAndCopy(dec.get());
  ASSERT_EQ(first.hr, S_OK);
  const size_t sos = FindSos(pic.jpeg), scan = pic.jpeg.size() - sos;
  for (int k = 1; k <= 24; ++k) {
    const size_t at = sos + 20 + scan * k / 26;
    SCOPED_TRACE(::testing::Message() << "byte " << at << " of " << pic.jpeg.size());
    std::vector<uint8_t> b = pic.jpeg;
    b[at] ^= (b[at] == 0xFE || b[at] == 0x7F) ? 0x02 : 0x01;  // never makes a 0xFF marker
    src.PublishCoded(std::move(b), ++seq);
    Locked damaged = LockAndCopy(dec.get());
    EXPECT_EQ(damaged.hr, S_OK);
    ExpectBgraRecord(damaged.record, 640, 480);
    EXPECT_EQ(damaged.record.nSequence, seq);
    src.PublishCoded(pic.jpeg, ++seq);
    Locked good = LockAndCopy(dec.get());
    ASSERT_EQ(good.hr, S_OK);
    EXPECT_EQ(good.record.nSequence, seq);
    EXPECT_TRUE(good.pixels == first.pixels);
  }
}

// A refused picture keeps the previous one in the record but does not hand it out, and the
// decoder writes no log line for bad frames.
TEST(CaptureDecoderBadInputLog, RefusedFramesWriteNoLogLine) {
  TestPicture pic = MakePicture(64, 48);
  FakeSource src(MjpegConfig(64, 48));
  ProbeRef dec(&src);
  ASSERT_EQ(dec->Init(), S_OK);
  src.PublishCoded(pic.jpeg, 1);
  ASSERT_EQ(LockAndCopy(dec.get()).hr, S_OK);
  FrameRecord* pPrevious = dec->OutFrame();
  LogCapture log;
  src.PublishCoded(BytesTheCodecRefuses(), 2);
  EXPECT_EQ(LockAndCopy(dec.get()).pFrame, nullptr);
  EXPECT_EQ(dec->OutFrame(), pPrevious);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
