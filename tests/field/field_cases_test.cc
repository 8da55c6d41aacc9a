// Cases met in the field, replayed on the real chains with a fake host source: JPEG pictures in
// the forms cameras and encoders send (EOI doubled or missing, fill bytes before markers, no
// Huffman tables, an AVI1 segment, padding and bytes after the end, two frames in one buffer,
// arithmetic coding, cut, damaged and undecodable frames, RGB-coded and lossless pictures)
// through the decoder and through the camera adapter; a size change in the middle of a stream through the
// whole chain to the camera adapter's host and to the player's callbacks; a stop while the host
// holds a frame, and a stop from inside the player's callbacks; and the producers behind a held
// frame, which never write into it (a canary copy compared while it is held).
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"
#include "decode/capture_decoder.h"
#include "field/field_support.h"
#include "frame/class_factory.h"
#include "player/lumivex_player.h"

namespace {

using field::JpegForm;
using testpat::Rgba;
using testpat::kBlue;
using testpat::kGreen;
using testpat::kRed;
using testpat::kYellow;

// The camera adapter's three interfaces; the last Release (bounded) ends it.
struct Camera {
  ICaptureCamera* camera = nullptr;
  ICaptureStreamEx* stream = nullptr;
  ICaptureStreamControl* control = nullptr;

  Camera() {
    HRESULT hr = E_FAIL;
    scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
    if (!obj) return;
    obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(&camera));
    obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&stream));
    obj->NonDelegatingQueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&control));
    obj->NonDelegatingRelease();
  }
  ~Camera() {
    RunBounded("the camera adapter's last Release", 10000, [&] {
      if (control) control->Release();
      if (stream) stream->Release();
      if (camera) {
        EXPECT_EQ(camera->Release(), 0u);
      }
    });
  }
  bool Start(FakeSource& src, int outW, int outH) {
    return camera && camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)) == S_OK &&
           camera->SetOutInfo(FOURCC_BGRA, outW, outH) == S_OK && stream->Init() == S_OK &&
           stream->Start() == S_OK;
  }
  // Pulls frames until one satisfies pred (left locked, returned) or the time is up (null).
  FrameRecord* LockWhere(const std::function<bool(const FrameRecord&)>& pred, int timeoutMs = 5000) {
    FrameRecord* f = nullptr;
    WaitUntil(
        [&] {
          stream->LockFrame(&f);
          if (f && f->pBits && pred(*f)) return true;
          stream->UnlockFrame(f);
          f = nullptr;
          return false;
        },
        timeoutMs);
    return f;
  }
};

int Width(const FrameRecord& f) { return f.bmiHeader.biWidth; }
int Height(const FrameRecord& f) { return f.bmiHeader.biHeight < 0 ? -f.bmiHeader.biHeight : f.bmiHeader.biHeight; }

// Reads every byte of a BGRA picture (so that a record larger than its pixels shows under
// AddressSanitizer) and checks the split.
bool WholeSplit(const uint8_t* px, int w, int h, Rgba left, Rgba right) {
  unsigned sum = 0;
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) sum += px[i];
  return sum > 0 && field::ShowsSplit(px, w, h, left, right);
}
bool RecordSplit(const FrameRecord& f, Rgba left, Rgba right) {
  return f.bmiHeader.biSizeImage >= (DWORD)(Width(f) * Height(f) * 4) &&
         WholeSplit(f.pBits, Width(f), Height(f), left, right);
}

// ---- JPEG forms ------------------------------------------------------------------------------

constexpr int kFormW = 64, kFormH = 48;

// The clean frame of a form test: green left, yellow right, 4:2:0, standard tables.
std::vector<uint8_t> CleanFormFrame(Rgba left = kGreen, Rgba right = kYellow) {
  const std::vector<uint8_t> px = field::SplitBgra(left, right, kFormW, kFormH);
  return EncodeTestJpeg(px.data(), kFormW, kFormH, kFormW * 4, AV_PIX_FMT_BGRA, JpegChroma::k420, 3);
}

// Another picture coded with tables optimised for it, sent before a form: a decoder that kept
// its tables would decode a following frame without tables with them.
std::vector<uint8_t> OptimisedTablesFrame() {
  const std::vector<uint8_t> px = MakeColourPattern(kFormW, kFormH);
  return EncodeTestJpeg(px.data(), kFormW, kFormH, kFormW * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2,
                        false);
}

// Decodes one frame; the picture's bytes, or empty when LockFrame gave none.
std::vector<uint8_t> DecodeOne(FakeSource& src, ICaptureStreamEx* dec, std::vector<uint8_t> bytes,
                               int64_t seq) {
  src.PublishCoded(std::move(bytes), seq);
  FrameRecord* f = nullptr;
  std::vector<uint8_t> got;
  if (dec->LockFrame(&f) == S_OK && f && Width(*f) == kFormW && Height(*f) == kFormH)
    got.assign(f->pBits, f->pBits + (size_t)kFormW * kFormH * 4);
  dec->UnlockFrame(f);
  return got;
}

// Pulls from the camera adapter until a picture of the split shows; its pixels, or empty.
std::vector<uint8_t> CameraShows(Camera& cam, Rgba left, Rgba right) {
  FrameRecord* f = cam.LockWhere([&](const FrameRecord& r) { return RecordSplit(r, left, right); });
  if (!f) return {};
  std::vector<uint8_t> px(f->pBits, f->pBits + (size_t)Width(*f) * Height(*f) * 4);
  cam.stream->UnlockFrame(f);
  return px;
}

// Publishes a frame to a streaming source and waits until the chain has taken it: two locks
// of the source after it, so at least one came after any lock held when it was published.
bool PublishAndWaitTaken(FakeSource& src, std::vector<uint8_t> bytes, int64_t seq) {
  src.PublishCoded(std::move(bytes), seq);
  src.ClearCalls();
  return WaitUntil([&] { return src.CallCount("LockFrame") >= 2; });
}

class FieldJpegTest : public ::testing::TestWithParam<JpegForm> {};

// The decoder gives the picture of every form exactly as it gives the clean one, after a frame
// with tables of its own, and the next clean frame decodes as before.
TEST_P(FieldJpegTest, DecoderGivesThePictureOfTheCleanForm) {
  const std::vector<uint8_t> clean = CleanFormFrame();
  const std::vector<uint8_t> form = field::InForm(clean, GetParam());
  if (form.empty()) GTEST_SKIP() << "this build has no libjpeg to make the form";
  FakeSource src(FakeSourceConfig::Of(FOURCC_MJPG, kFormW, kFormH));
  ICaptureStreamEx* dec = nullptr;
  ASSERT_EQ(CreateCaptureDecoder(&src, &dec), S_OK);
  const std::vector<uint8_t> expected = DecodeOne(src, dec, clean, 1);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(WholeSplit(expected.data(), kFormW, kFormH, kGreen, kYellow));
  EXPECT_FALSE(DecodeOne(src, dec, OptimisedTablesFrame(), 2).empty());
  EXPECT_EQ(DecodeOne(src, dec, form, 3), expected) << "the form";
  EXPECT_EQ(DecodeOne(src, dec, clean, 4), expected) << "the clean frame after it";
  EXPECT_EQ(dec->Release(), 0u);
  EXPECT_EQ(src.RefCount(), 1);
}

// Through the camera adapter (decoder, converter worker, the adapter's copy) the form's picture
// replaces the one before it, and the clean frame after it comes out exactly as before.
TEST_P(FieldJpegTest, CameraAdapterHandsOutThePicture) {
  const std::vector<uint8_t> form = field::InForm(CleanFormFrame(), GetParam());
  if (form.empty()) GTEST_SKIP() << "this build has no libjpeg to make the form";
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_MJPG, kFormW, kFormH);
  cfg.bAutoAdvance = true;  // a camera that streams: every lock is a new frame
  FakeSource src(cfg);
  const std::vector<uint8_t> redBlue = CleanFormFrame(kRed, kBlue);
  src.PublishCoded(redBlue, 1);
  Camera cam;
  ASSERT_TRUE(cam.Start(src, 32, 24));
  const std::vector<uint8_t> first = CameraShows(cam, kRed, kBlue);
  ASSERT_FALSE(first.empty()) << "the clean picture";
  ASSERT_TRUE(PublishAndWaitTaken(src, OptimisedTablesFrame(), 2));
  src.PublishCoded(form, 3);
  FrameRecord* f = cam.LockWhere([](const FrameRecord& r) { return RecordSplit(r, kGreen, kYellow); });
  ASSERT_NE(f, nullptr) << "the picture of this form";
  EXPECT_EQ(Width(*f), 32);
  EXPECT_EQ(Height(*f), 24);
  cam.stream->UnlockFrame(f);
  src.PublishCoded(redBlue, 4);
  EXPECT_EQ(CameraShows(cam, kRed, kBlue), first) << "the clean picture after the form";
  cam.control->Control(CAPTURE_CMD_STOP, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, FieldJpegTest,
                         ::testing::Values(JpegForm::kClean, JpegForm::kEoiDoubled, JpegForm::kEoiMissing,
                                           JpegForm::kFillBeforeMarkers, JpegForm::kFillBeforeEoi,
                                           JpegForm::kNoHuffmanTables, JpegForm::kAvi1Segment,
                                           JpegForm::kZeroPadding, JpegForm::kBytesAfterEoi,
                                           JpegForm::kTwoFrames, JpegForm::kArithmetic),
                         [](const ::testing::TestParamInfo<JpegForm>& i) { return field::JpegFormName(i.param); });

// Frames that do not decode to the clean picture: cut and damaged ones still give a picture,
// undecodable ones none, and the RGB-coded and lossless ones show their own colours.
enum class FrameOutcome { kPicture, kNoPicture, kShowsSplit };

struct OddFrameCase {
  const char* name;
  std::vector<uint8_t> (*make)();  // a green-left, yellow-right frame of kFormW x kFormH
  FrameOutcome outcome;
};

std::vector<uint8_t> RgbCoded(JpegChroma chroma, RgbMark mark) {
  const std::vector<uint8_t> px = field::SplitBgra(kGreen, kYellow, kFormW, kFormH);
  return EncodeRgbCodedTestJpeg(px.data(), kFormW, kFormH, kFormW * 4, AV_PIX_FMT_BGRA, chroma, 3, mark);
}

const OddFrameCase kOddFrames[] = {
    {"cut_to_half",
     [] {
       std::vector<uint8_t> b = CleanFormFrame();
       const size_t scan = field::ScanDataOffset(b);
       b.resize(scan + (b.size() - scan) / 2);
       return b;
     },
     FrameOutcome::kPicture},
    {"bits_flipped_in_the_scan",
     [] {
       std::vector<uint8_t> b = CleanFormFrame();
       for (size_t i = field::ScanDataOffset(b) + 8; i + 2 < b.size(); i += 37)
         b[i] ^= b[i] == 0xFE ? 0x02 : 0x01;  // never makes a marker
       return b;
     },
     FrameOutcome::kPicture},
    {"undecodable",
     [] {
       std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x08, 0xFF, 0xDA};
       for (int i = 0; i < 500; ++i) b.push_back((uint8_t)(i * 131 + 7));
       return b;
     },
     FrameOutcome::kNoPicture},
    {"RGB_coded_Adobe_444", [] { return RgbCoded(JpegChroma::k444, RgbMark::kAdobeTransform0); },
     FrameOutcome::kShowsSplit},
    {"RGB_coded_Adobe_420", [] { return RgbCoded(JpegChroma::k420, RgbMark::kAdobeTransform0); },
     FrameOutcome::kShowsSplit},
    {"RGB_coded_component_ids_422", [] { return RgbCoded(JpegChroma::k422, RgbMark::kComponentIds); },
     FrameOutcome::kShowsSplit},
    {"lossless",
     [] {
       const std::vector<uint8_t> px = field::SplitBgra(kGreen, kYellow, kFormW, kFormH);
       return EncodeLosslessTestJpeg(px.data(), kFormW, kFormH, kFormW * 4);
     },
     FrameOutcome::kShowsSplit},
};

class FieldOddFrameTest : public ::testing::TestWithParam<OddFrameCase> {};

// Through the decoder: the frame's outcome, then the clean frame decodes exactly as before it.
TEST_P(FieldOddFrameTest, DecoderThenTheCleanFrameExactly) {
  const OddFrameCase& c = GetParam();
  const std::vector<uint8_t> clean = CleanFormFrame(kRed, kBlue);
  FakeSource src(FakeSourceConfig::Of(FOURCC_MJPG, kFormW, kFormH));
  ICaptureStreamEx* dec = nullptr;
  ASSERT_EQ(CreateCaptureDecoder(&src, &dec), S_OK);
  const std::vector<uint8_t> expected = DecodeOne(src, dec, clean, 1);
  ASSERT_FALSE(expected.empty());
  const std::vector<uint8_t> odd = DecodeOne(src, dec, c.make(), 2);
  switch (c.outcome) {
    case FrameOutcome::kPicture: EXPECT_FALSE(odd.empty()); break;
    case FrameOutcome::kNoPicture: EXPECT_TRUE(odd.empty()); break;
    case FrameOutcome::kShowsSplit:
      ASSERT_FALSE(odd.empty());
      EXPECT_TRUE(WholeSplit(odd.data(), kFormW, kFormH, kGreen, kYellow));
      break;
  }
  EXPECT_EQ(DecodeOne(src, dec, clean, 3), expected);
  EXPECT_EQ(dec->Release(), 0u);
}

// Through the camera adapter: the RGB-coded and lossless pictures show their colours, and after
// every frame the clean one comes out exactly as before.
TEST_P(FieldOddFrameTest, CameraAdapterThenTheCleanFrameExactly) {
  const OddFrameCase& c = GetParam();
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_MJPG, kFormW, kFormH);
  cfg.bAutoAdvance = true;
  FakeSource src(cfg);
  const std::vector<uint8_t> clean = CleanFormFrame(kRed, kBlue);
  src.PublishCoded(clean, 1);
  Camera cam;
  ASSERT_TRUE(cam.Start(src, 32, 24));
  const std::vector<uint8_t> first = CameraShows(cam, kRed, kBlue);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(PublishAndWaitTaken(src, c.make(), 2));
  if (c.outcome == FrameOutcome::kShowsSplit) {
    EXPECT_FALSE(CameraShows(cam, kGreen, kYellow).empty());
  }
  src.PublishCoded(clean, 3);
  EXPECT_EQ(CameraShows(cam, kRed, kBlue), first);
  cam.control->Control(CAPTURE_CMD_STOP, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Frames, FieldOddFrameTest, ::testing::ValuesIn(kOddFrames),
                         [](const ::testing::TestParamInfo<OddFrameCase>& i) { return std::string(i.param.name); });

// ---- size change mid-stream ------------------------------------------------------------------

struct SizeCase {
  uint32_t fourcc;
  int outW, outH;  // camera adapter's output size; 0 x 0: the source's
};

std::string SizeCaseName(const ::testing::TestParamInfo<SizeCase>& i) {
  return testpat::FourCCName(i.param.fourcc) + "_out_" + std::to_string(i.param.outW) + "x" +
         std::to_string(i.param.outH);
}

class FieldSizeChangeTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  static constexpr int kW1 = 64, kH1 = 48, kW2 = 40, kH2 = 22;
  FakeSourceConfig Source() const {
    FakeSourceConfig c = FakeSourceConfig::Of(GetParam().fourcc, kW1, kH1);
    c.dFrameRate = 200.0;
    c.bAutoAdvance = true;  // a camera that streams: every lock is a new frame
    return c;
  }
};

// The source's frames change size: every frame the host gets is whole and shows the new
// picture, at the output size asked for (or at a size of the source's).
TEST_P(FieldSizeChangeTest, ThroughTheCameraAdapter) {
  const SizeCase& c = GetParam();
  FakeSource src(Source());
  field::PublishSplit(src, c.fourcc, kW1, kH1, kRed, kBlue, 1);
  Camera cam;
  ASSERT_TRUE(cam.Start(src, c.outW, c.outH));
  FrameRecord* f = cam.LockWhere([](const FrameRecord& r) { return RecordSplit(r, kRed, kBlue); });
  ASSERT_NE(f, nullptr) << "the first size";
  cam.stream->UnlockFrame(f);
  src.SetFormat(c.fourcc, kW2, kH2);
  field::PublishSplit(src, c.fourcc, kW2, kH2, kGreen, kYellow, 2);
  f = cam.LockWhere([](const FrameRecord& r) { return RecordSplit(r, kGreen, kYellow); });
  ASSERT_NE(f, nullptr) << "the second size";
  if (c.outW) {
    EXPECT_EQ(Width(*f), c.outW);
    EXPECT_EQ(Height(*f), c.outH);
  }
  cam.stream->UnlockFrame(f);
  cam.control->Control(CAPTURE_CMD_STOP, nullptr);
}

// The same through the player's chain: the orig callback gets whole pictures of the new
// content after the change.
class FieldPlayerSizeChangeTest : public FieldSizeChangeTest {};

TEST_P(FieldPlayerSizeChangeTest, ThroughThePlayer) {
  struct Seen {
    std::mutex lock;
    bool first = false, second = false, torn = false;
  } seen;
  FakeSource src(Source());
  field::PublishSplit(src, GetParam().fourcc, kW1, kH1, kRed, kBlue, 1);
  CLumivex* player = new CLumivex();
  static_cast<ILumivex*>(player)->AddRef();
  player->SetOrigCallback(
      [](void* u, int32_t w, int32_t h, const uint8_t* px) {
        auto* s = static_cast<Seen*>(u);
        const bool a = WholeSplit(px, w, h, kRed, kBlue), b = WholeSplit(px, w, h, kGreen, kYellow);
        std::lock_guard<std::mutex> g(s->lock);
        s->first |= a;
        s->second |= b;
        s->torn |= !a && !b;
      },
      &seen);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.first;
  }));
  src.SetFormat(GetParam().fourcc, kW2, kH2);
  field::PublishSplit(src, GetParam().fourcc, kW2, kH2, kGreen, kYellow, 2);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.second;
  }));
  RunBounded("the player's Stop", 10000, [&] { player->Stop(); });
  EXPECT_FALSE(seen.torn) << "a picture that is neither the first nor the second";
  RunBounded("the player's last Release", 10000,
             [&] { EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u); });
  EXPECT_EQ(src.RefCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Chains, FieldSizeChangeTest,
                         ::testing::Values(SizeCase{FOURCC_YUY2, 0, 0}, SizeCase{FOURCC_YUY2, 32, 24},
                                           SizeCase{FOURCC_NV12, 0, 0}, SizeCase{FOURCC_NV12, 32, 24},
                                           SizeCase{FOURCC_YV12, 0, 0}, SizeCase{FOURCC_MJPG, 0, 0},
                                           SizeCase{FOURCC_MJPG, 32, 24}, SizeCase{FOURCC_BGRA, 0, 0},
                                           SizeCase{FOURCC_BGRA, 32, 24}),
                         SizeCaseName);
// The player's chain is always at the source's size.
INSTANTIATE_TEST_SUITE_P(Chains, FieldPlayerSizeChangeTest,
                         ::testing::Values(SizeCase{FOURCC_YUY2, 0, 0}, SizeCase{FOURCC_NV12, 0, 0},
                                           SizeCase{FOURCC_YV12, 0, 0}, SizeCase{FOURCC_MJPG, 0, 0},
                                           SizeCase{FOURCC_BGRA, 0, 0}),
                         SizeCaseName);

// ---- stops and held frames -------------------------------------------------------------------

class FieldStopTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  FakeSourceConfig Source() const {
    FakeSourceConfig c = FakeSourceConfig::Of(GetParam(), 32, 24);
    c.dFrameRate = 200.0;
    c.bAutoAdvance = true;  // every lock of the converter's worker is a new frame to convert
    return c;
  }
};

std::string CodeName(const ::testing::TestParamInfo<uint32_t>& i) { return testpat::FourCCName(i.param); }

// The host holds a frame of the camera adapter while the source goes on publishing other
// pictures: the held pixels never change (the converter behind it converts but does not
// publish), Control(1) on the host's own thread returns, and the frame is still unchanged.
// The source's stamp advances with every lock, so the worker always has a new frame.
TEST_P(FieldStopTest, StopWhileTheHostHoldsAFrame) {
  FakeSourceConfig cfg = FakeSourceConfig::Of(GetParam(), 32, 24);
  cfg.dFrameRate = 200.0;
  FakeSource src(cfg);
  field::PublishSplit(src, GetParam(), 32, 24, kRed, kBlue, 1);
  Camera cam;
  ASSERT_TRUE(cam.Start(src, 32, 24));
  FrameRecord* f = cam.LockWhere([](const FrameRecord& r) { return RecordSplit(r, kRed, kBlue); });
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> canary(f->pBits, f->pBits + f->bmiHeader.biSizeImage);
  // A new picture, taken by the converter's worker, which then waits to publish it. Behind a
  // decoder the worker's first look at its upstream uses up one frame: one more is sent.
  const auto taken = [&](int64_t seq) {
    for (const FakeCall& c : src.CallsOf("LockFrame"))
      if (c.nSequence == seq) return true;
    return false;
  };
  const std::vector<int64_t> seqs = GetParam() == FOURCC_MJPG ? std::vector<int64_t>{2, 3} : std::vector<int64_t>{2};
  for (int64_t seq : seqs) {
    field::PublishSplit(src, GetParam(), 32, 24, kGreen, kYellow, seq);
    EXPECT_TRUE(WaitUntil([&] { return taken(seq); })) << "frame " << seq << " taken by the worker";
  }
  EXPECT_EQ(0, memcmp(canary.data(), f->pBits, canary.size())) << "held frame changed";
  RunBounded("Control(1) while the host holds a frame", 5000,
             [&] { EXPECT_EQ(cam.control->Control(CAPTURE_CMD_STOP, nullptr), S_OK); });
  EXPECT_EQ(0, memcmp(canary.data(), f->pBits, canary.size())) << "held frame changed by the stop";
  EXPECT_EQ(cam.stream->UnlockFrame(f), S_OK);
  EXPECT_FALSE(src.IsFrameLocked());
}

// The player holds its producer's frame while its callbacks run: however long a callback takes,
// the pixels it was given stay those of its frame while the source goes on publishing.
TEST_P(FieldStopTest, PlayersProducerNeverWritesIntoTheFrameItHolds) {
  struct Canary {
    FakeSource* src;
    std::atomic<int> checked{0}, changed{0};
  } c;
  FakeSource src(Source());
  c.src = &src;
  field::PublishSplit(src, GetParam(), 32, 24, kRed, kBlue, 1);
  CLumivex* player = new CLumivex();
  static_cast<ILumivex*>(player)->AddRef();
  player->SetOrigCallback(
      [](void* u, int32_t w, int32_t h, const uint8_t* px) {
        auto* k = static_cast<Canary*>(u);
        if (k->checked >= 3) return;
        const std::vector<uint8_t> copy(px, px + (size_t)w * h * 4);
        const int locks = k->src->CallCount("LockFrame");
        // Bounded: a source that stops being polled ends the wait, and the check still runs.
        WaitUntil([&] { return k->src->CallCount("LockFrame") >= locks + 5; }, 2000);
        if (memcmp(copy.data(), px, copy.size()) != 0) ++k->changed;
        ++k->checked;
      },
      &c);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);
  // Other pictures keep coming while the callback holds the frame.
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int64_t seq = 100; !stop; seq += 100) {
      field::PublishSplit(src, GetParam(), 32, 24, (seq / 100) % 2 ? kGreen : kRed, kYellow, seq);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return c.checked >= 3; }, 15000));
  stop = true;
  publisher.join();
  EXPECT_EQ(c.changed, 0);
  RunBounded("the player's Stop", 10000, [&] { player->Stop(); });
  RunBounded("the player's last Release", 10000,
             [&] { EXPECT_EQ(static_cast<ILumivex*>(player)->Release(), 0u); });
  EXPECT_EQ(src.RefCount(), 1);
}

// Stop called by the host from inside the player's own callbacks (on the player's worker
// thread) returns; the worker ends afterwards, and the player is released cleanly.
TEST_P(FieldStopTest, StopFromInsideACallback) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show ? "show callback" : "orig callback");
    struct Gate {
      CLumivex* player = nullptr;
      std::atomic<int> calls{0};
      std::atomic<bool> returned{false};
      HRESULT hr = E_FAIL;
    } gate;
    FakeSource src(Source());
    field::PublishSplit(src, GetParam(), 32, 24, kRed, kBlue, 1);
    gate.player = new CLumivex();
    static_cast<ILumivex*>(gate.player)->AddRef();
    const LumivexFrameCallback cb = [](void* u, int32_t, int32_t, const uint8_t*) {
      auto* g = static_cast<Gate*>(u);
      if (g->calls++ > 0) return;
      g->hr = g->player->Stop();
      g->returned = true;
    };
    if (show) gate.player->SetShowCallback(cb, &gate);
    else gate.player->SetOrigCallback(cb, &gate);
    ASSERT_EQ(gate.player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
    ASSERT_EQ(gate.player->Start(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return gate.calls > 0; }));
    if (!WaitUntil([&] { return gate.returned.load(); }, 5000)) {
      fprintf(stderr, "deadlock: Stop from inside a callback did not return\n");
      fflush(stderr);
      abort();
    }
    EXPECT_EQ(gate.hr, S_OK);
    EXPECT_TRUE(WaitUntil([&] { return !gate.player->IsThreadAlive(); }));
    RunBounded("the player's last Release", 10000,
               [&] { EXPECT_EQ(static_cast<ILumivex*>(gate.player)->Release(), 0u); });
    EXPECT_EQ(src.RefCount(), 1);
    EXPECT_FALSE(src.IsFrameLocked());
  }
}

// The host drops its last reference on the player from inside the player's own callback (on
// the player's worker thread): the Release returns, the worker finishes the frame and destroys
// the player once its body has returned, and every reference on the source is given back.
TEST_P(FieldStopTest, LastReleaseFromInsideACallback) {
  struct Gate {
    CLumivex* player = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
  } gate;
  FakeSource src(Source());
  field::PublishSplit(src, GetParam(), 32, 24, kRed, kBlue, 1);
  gate.player = new CLumivex();
  static_cast<ILumivex*>(gate.player)->AddRef();
  gate.player->SetShowCallback(
      [](void* u, int32_t, int32_t, const uint8_t*) {
        auto* g = static_cast<Gate*>(u);
        if (g->calls++ > 0) return;
        static_cast<ILumivex*>(g->player)->Release();
        g->returned = true;
      },
      &gate);
  ASSERT_EQ(gate.player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(gate.player->Start(), S_OK);
  if (!WaitUntil([&] { return gate.returned.load(); }, 5000)) {
    fprintf(stderr, "deadlock: the last Release from inside a callback did not return\n");
    fflush(stderr);
    abort();
  }
  EXPECT_TRUE(WaitUntil([&] { return src.RefCount() == 1; }, 5000)) << "the chain is released";
  EXPECT_FALSE(src.IsFrameLocked());
  EXPECT_EQ(gate.calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, FieldStopTest, ::testing::Values(FOURCC_YUY2, FOURCC_MJPG, FOURCC_BGRA),
                         CodeName);

}  // namespace
