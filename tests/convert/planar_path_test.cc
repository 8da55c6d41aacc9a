// The colour converter's planar 4:2:0 path (BGRA and RB10 sources, YV12 target): conversion at
// the even-rounded size and the source's own row pitch, the crop region and resize factors per
// plane, exchange or copy into the published frame, the plane order, frames that give no
// output, and a consumer holding a frame while the next is converted.
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "convert/color_converter.h"
#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "frame/single_lock.h"
#include "qx_image/qx_image.h"

namespace {

const wchar_t kWorkFrameLine[] =
    L"Info: [Color-Converter] ConvertFrameIPP CreateYUV12Frame, width:%d, height:%d";

std::wstring WorkFrameLine(int w, int h) {
  wchar_t line[160];
  swprintf(line, 160, kWorkFrameLine, w, h);
  return line;
}

// ---- pictures and references ----------------------------------------------------------------

std::vector<uint8_t> RandomBgra(int w, int h, uint32_t seed) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  std::mt19937 rng(seed);
  for (auto& b : px) b = (uint8_t)rng();
  return px;
}

// A 4:2:0 picture as three tightly packed planes.
struct Planes {
  int w = 0, h = 0;  // luma size; chroma planes are (w+1)/2 x (h+1)/2
  std::vector<uint8_t> y, cb, cr;
  int cw() const { return (w + 1) / 2; }
  int ch() const { return (h + 1) / 2; }
};

// The even part of a BGRA picture of srcW pixels per row, converted by the image library from a
// tightly packed copy (so the reference does not depend on how the path handles the pitch).
Planes ConvertReference(const std::vector<uint8_t>& bgra, int srcW, int W, int H) {
  std::vector<uint8_t> packed((size_t)W * H * 4);
  for (int r = 0; r < H; ++r) memcpy(&packed[(size_t)r * W * 4], &bgra[(size_t)r * srcW * 4], (size_t)W * 4);
  std::vector<uint8_t> block((size_t)W * H * 3 / 2);
  EXPECT_EQ(QX_STS_NO_ERR, ippRGB32ToYUV420CSC709(packed.data(), block.data(), W, H));
  Planes p;
  p.w = W;
  p.h = H;
  p.y.assign(block.begin(), block.begin() + W * H);
  p.cb.assign(block.begin() + W * H, block.begin() + W * H * 5 / 4);
  p.cr.assign(block.begin() + W * H * 5 / 4, block.end());
  return p;
}

// The image library's resize of one plane with the arguments given here, into a packed plane.
std::vector<uint8_t> ResizeReference(const std::vector<uint8_t>& plane, int w, int h, QxRect roi,
                                     int outW, int outH, double xf, double yf) {
  std::vector<uint8_t> out((size_t)outW * outH, 0);
  EXPECT_EQ(QX_STS_NO_ERR, qx_ippiResize_8u_C1R(plane.data(), QxSize{w, h}, w, &roi, out.data(),
                                                outW, QxSize{outW, outH}, xf, yf, QX_INTER_LINEAR));
  return out;
}

// Compares a published record with expected planes: Y at pPlane[0], Cb at pPlane[2], Cr at
// pPlane[1], each read at the record's own strides.
void ExpectFrameEquals(const FrameRecord* f, const Planes& want) {
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(want.w, f->nPlaneWidth);
  ASSERT_EQ(want.h, f->nPlaneHeight);
  struct {
    const char* name;
    const uint8_t* got;
    int stride;
    const std::vector<uint8_t>& ref;
    int w, h;
  } planes[] = {{"Y", f->pPlane[0], f->nStride[0], want.y, want.w, want.h},
                {"Cb", f->pPlane[2], f->nStride[2], want.cb, want.cw(), want.ch()},
                {"Cr", f->pPlane[1], f->nStride[1], want.cr, want.cw(), want.ch()}};
  for (const auto& p : planes) {
    int bad = 0;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c)
        if (p.got[(size_t)r * p.stride + c] != p.ref[(size_t)r * p.w + c] && ++bad <= 3)
          ADD_FAILURE() << p.name << " at " << c << "," << r << ": "
                        << (int)p.got[(size_t)r * p.stride + c] << " expected "
                        << (int)p.ref[(size_t)r * p.w + c];
    EXPECT_EQ(0, bad) << p.name;
  }
}

// BT.709 in limited range (the image library's matrix) and the JFIF closed form (RB10), both
// from fakes/test_patterns.
struct Ycc {
  double y, cb, cr;
};
Ycc Bt709(double r, double g, double b) {
  Ycc e;
  testpat::RgbToYuvExact(r, g, b, testpat::Matrix::kBT709, &e.y, &e.cb, &e.cr);
  return e;
}
Ycc Jfif(int r, int g, int b) {  // the exact integers of a uniform block
  return {(double)(testpat::JfifLumaSum(r, g, b) >> 16),
          (double)testpat::JfifChromaOf(4 * testpat::JfifCbTerm(r, g, b)),
          (double)testpat::JfifChromaOf(4 * testpat::JfifCrTerm(r, g, b))};
}
uint32_t Rb10(int r, int g, int b) { return ((uint32_t)r << 22) | ((uint32_t)g << 12) | ((uint32_t)b << 2) | 0x80100401u; }

// ---- the fixture ------------------------------------------------------------------------------

class PlanarPathTest : public ::testing::Test {
 protected:
  void Make(uint32_t fourcc, int srcW, int srcH, int outW, int outH, const RECT* crop = nullptr,
            uint32_t propertyKind = CAPTURE_PROPERTY_KIND_DEFERRED, uint32_t topDownMark = 0) {
    FakeSourceConfig cfg = FakeSourceConfig::Of(fourcc, srcW, srcH);
    cfg.nPropertyKind = propertyKind;  // DEFERRED: Start converts nothing itself
    cfg.nTopDownMark = topDownMark;
    m_src = std::make_unique<FakeSource>(cfg);
    m_conv = new ConverterProbe;
    m_conv->AddRef();
    ASSERT_EQ(S_OK, m_conv->SetSrcStream(m_src.get()));
    m_conv->SetOutFourCC(FOURCC_YV12);
    m_conv->SetOutSize(outW, outH);
    if (crop) m_conv->SetCropRect(crop);
    m_conv->UseCallerThread();
    ASSERT_EQ(S_OK, m_conv->Start());
  }
  void TearDown() override {
    if (m_conv) m_conv->Release();
    m_conv = nullptr;
  }
  std::unique_ptr<FakeSource> m_src;
  ConverterProbe* m_conv = nullptr;
};

// A 641 x 481 source is converted as its 640 x 480 part, read at its own pitch of 641 pixels
// (a wrong pitch shears the picture and fails every row but the first), with the work frame's
// log line naming 640 x 480 once.
TEST_F(PlanarPathTest, OddSourceIsConvertedAsItsEvenPartAtItsOwnPitch) {
  for (const uint32_t fourcc : {FOURCC_BGRA, FOURCC_RB10}) {
    SCOPED_TRACE(fourcc == FOURCC_BGRA ? "BGRA" : "RB10");
    LogCapture log;
    Make(fourcc, 641, 481, 640, 480);
    std::vector<uint8_t> px = RandomBgra(641, 481, 641);
    for (int frame = 1; frame <= 2; ++frame) {
      m_src->PublishPacked(px, 641, 481, 32, frame);
      ASSERT_EQ(1, m_conv->ConvertDispatch());
    }
    EXPECT_EQ(1, log.Count(WorkFrameLine(640, 480)));
    EXPECT_EQ(1, log.CountPrefix(L"Info: [Color-Converter] ConvertFrameIPP CreateYUV12Frame"));
    const FrameRecord* f = m_conv->PubFrame();
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(640, f->nPlaneWidth);
    ASSERT_EQ(480, f->nPlaneHeight);
    EXPECT_EQ(2, f->nSequence);
    // Against the equations: luma per pixel, chroma per 2 x 2 block (its mean colour for BGRA,
    // the sum of the four pixels' closed forms for RB10). Tolerance 1 for BGRA, exact for RB10.
    const double tol = fourcc == FOURCC_BGRA ? 1.0 : 0.0;
    int bad = 0;
    for (int r = 0; r < 480 && bad < 5; r += 2)
      for (int c = 0; c < 640 && bad < 5; c += 2) {
        double sr = 0, sg = 0, sb = 0;
        int64_t cbSum = 0, crSum = 0;
        for (int d = 0; d < 4; ++d) {
          const int x = c + (d & 1), y = r + (d >> 1);
          const uint8_t* p = &px[((size_t)y * 641 + x) * 4];
          double want;
          if (fourcc == FOURCC_BGRA) {
            want = round(Bt709(p[2], p[1], p[0]).y);
            sr += p[2] / 4.0, sg += p[1] / 4.0, sb += p[0] / 4.0;
          } else {
            const uint32_t word = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
            const int R = (word >> 22) & 255, G = (word >> 12) & 255, B = (word >> 2) & 255;
            want = (double)(testpat::JfifLumaSum(R, G, B) >> 16);
            cbSum += testpat::JfifCbTerm(R, G, B);
            crSum += testpat::JfifCrTerm(R, G, B);
          }
          if (fabs(f->pPlane[0][(size_t)y * f->nStride[0] + x] - want) > tol && ++bad)
            ADD_FAILURE() << "Y at " << x << "," << y;
        }
        double wantCb, wantCr;
        if (fourcc == FOURCC_BGRA) {
          const Ycc e = Bt709(sr, sg, sb);
          wantCb = round(e.cb), wantCr = round(e.cr);
        } else {
          wantCb = testpat::JfifChromaOf(cbSum), wantCr = testpat::JfifChromaOf(crSum);
        }
        const size_t k = (size_t)(r / 2) * f->nStride[2] + c / 2;
        if ((fabs(f->pPlane[2][k] - wantCb) > tol || fabs(f->pPlane[1][k] - wantCr) > tol) && ++bad)
          ADD_FAILURE() << "chroma at " << c / 2 << "," << r / 2;
      }
    EXPECT_EQ(0, bad);
    TearDown();
  }
}

// Same size and no crop: no resize; work and output records trade places on every frame, and
// each published frame is the conversion of its own source frame.
TEST_F(PlanarPathTest, SameSizeExchangesWithoutCopying) {
  Make(FOURCC_BGRA, 640, 480, 640, 480);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> px = RandomBgra(640, 480, 100 + frame);
    m_src->PublishPacked(px, 640, 480, 32, frame);
    FrameRecord* work = m_conv->WorkFrame();
    FrameRecord* out = m_conv->OutFrame();
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    if (frame > 1) {
      EXPECT_EQ(work, m_conv->OutFrame());
      EXPECT_EQ(out, m_conv->WorkFrame());
    }
    EXPECT_NE(m_conv->OutFrame(), m_conv->WorkFrame());
    EXPECT_EQ(m_conv->OutFrame(), m_conv->PubFrame());
    EXPECT_EQ(nullptr, m_conv->ScaledFrame());
    EXPECT_EQ(frame, m_conv->PubFrame()->nSequence);
    ExpectFrameEquals(m_conv->PubFrame(), ConvertReference(px, 640, 640, 480));
  }
}

// The crop region per axis and the factors of each plane's resize, against the image library
// called with the region and factors that the rectangle must give.
struct CropCase {
  const char* what;
  RECT crop;
  int outW, outH;
  QxRect lumaRoi;
  double xf, yf;
  QxRect chromaRoi;  // in the 320 x 240 chroma planes of the 640 x 480 source
};
const CropCase kCropCases[] = {
    {"crop 10 20 109 219", {10, 20, 109, 219}, 320, 240, {10, 20, 100, 200}, 3.2, 1.2, {5, 10, 50, 100}},
    {"right 0 leaves x uncropped", {100, 20, 0, 219}, 320, 240, {0, 20, 640, 200}, 0.5, 1.2, {0, 10, 320, 100}},
    {"right before left is ignored", {300, 21, 200, 220}, 320, 240, {0, 21, 640, 200}, 0.5, 1.2, {0, 11, 320, 100}},
    {"odd origin and size", {11, 7, 111, 57}, 202, 102, {11, 7, 101, 51}, 2.0, 2.0, {6, 4, 51, 26}},
    // Reaching past the right and bottom edges: clipped to the picture, so the factors of the
    // clipped region fill the whole target.
    {"past the edges is clipped", {600, 400, 699, 499}, 320, 240, {600, 400, 40, 80}, 8.0, 3.0, {300, 200, 20, 40}},
};

TEST_F(PlanarPathTest, CropRegionAndFactorsPerPlane) {
  for (const CropCase& c : kCropCases) {
    SCOPED_TRACE(c.what);
    Make(FOURCC_BGRA, 640, 480, c.outW, c.outH, &c.crop);
    const std::vector<uint8_t> px = RandomBgra(640, 480, 7);
    m_src->PublishPacked(px, 640, 480, 32, 1);
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    const Planes work = ConvertReference(px, 640, 640, 480);
    const int hw = (c.outW + 1) / 2, hh = (c.outH + 1) / 2;
    Planes want;
    want.w = c.outW;
    want.h = c.outH;
    want.y = ResizeReference(work.y, 640, 480, c.lumaRoi, c.outW, c.outH, c.xf, c.yf);
    const double cxf = (double)hw / c.chromaRoi.width, cyf = (double)hh / c.chromaRoi.height;
    want.cb = ResizeReference(work.cb, 320, 240, c.chromaRoi, hw, hh, cxf, cyf);
    want.cr = ResizeReference(work.cr, 320, 240, c.chromaRoi, hw, hh, cxf, cyf);
    ExpectFrameEquals(m_conv->PubFrame(), want);
    TearDown();
  }
}

// A target width that is not a multiple of 16 makes the aligned scaled frame wider than the
// output frame: it is copied into it on every frame. With a width of 320 the two are exchanged.
TEST_F(PlanarPathTest, NarrowTargetIsCopiedAlignedTargetIsExchanged) {
  const struct {
    int outW, outH;
    bool copied;
    int scaledStride;
  } cases[] = {{100, 76, true, 112}, {320, 240, false, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.outW << "x" << c.outH);
    Make(FOURCC_BGRA, 640, 480, c.outW, c.outH);
    for (int frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE(frame);
      const std::vector<uint8_t> px = RandomBgra(640, 480, 300 + frame);
      m_src->PublishPacked(px, 640, 480, 32, frame);
      FrameRecord* scaled = m_conv->ScaledFrame();
      FrameRecord* out = m_conv->OutFrame();
      ASSERT_EQ(1, m_conv->ConvertDispatch());
      ASSERT_NE(nullptr, m_conv->ScaledFrame());
      if (frame > 1) {
        EXPECT_EQ(c.copied ? out : scaled, m_conv->OutFrame());
        EXPECT_EQ(c.copied ? scaled : out, m_conv->ScaledFrame());
      }
      if (c.copied) {
        EXPECT_EQ(c.scaledStride, m_conv->ScaledFrame()->nStride[0]);
        EXPECT_EQ(c.outW, m_conv->OutFrame()->nStride[0]);
        EXPECT_EQ(c.outW / 2, m_conv->OutFrame()->nStride[1]);
      } else {
        EXPECT_EQ(c.scaledStride, m_conv->OutFrame()->nStride[0]);
      }
      const Planes work = ConvertReference(px, 640, 640, 480);
      Planes want;
      want.w = c.outW;
      want.h = c.outH;
      const double xf = c.outW / 640.0, yf = c.outH / 480.0;
      want.y = ResizeReference(work.y, 640, 480, QxRect{0, 0, 640, 480}, c.outW, c.outH, xf, yf);
      want.cb = ResizeReference(work.cb, 320, 240, QxRect{0, 0, 320, 240}, want.cw(), want.ch(), xf, yf);
      want.cr = ResizeReference(work.cr, 320, 240, QxRect{0, 0, 320, 240}, want.cw(), want.ch(), xf, yf);
      ExpectFrameEquals(m_conv->PubFrame(), want);
    }
    TearDown();
  }
}

// After the source changes from 640 x 480 to 320 x 240, the next frame re-creates the work frame
// at the new size, with its log line once; later frames keep it.
TEST_F(PlanarPathTest, SourceSizeChangeRecreatesTheWorkFrameOnce) {
  LogCapture log;
  Make(FOURCC_BGRA, 640, 480, 320, 240);
  for (int frame = 1; frame <= 5; ++frame) {
    const int w = frame <= 2 ? 640 : 320, h = frame <= 2 ? 480 : 240;
    const std::vector<uint8_t> px = RandomBgra(w, h, 500 + frame);
    m_src->PublishPacked(px, w, h, 32, frame);
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    ASSERT_EQ(w, m_conv->WorkFrame()->nPlaneWidth);
    if (frame == 5) ExpectFrameEquals(m_conv->PubFrame(), ConvertReference(px, 320, 320, 240));
  }
  EXPECT_EQ(1, log.Count(WorkFrameLine(640, 480)));
  EXPECT_EQ(1, log.Count(WorkFrameLine(320, 240)));
  EXPECT_EQ(2, log.CountPrefix(L"Info: [Color-Converter] ConvertFrameIPP CreateYUV12Frame"));
}

// The published frame's planes: pPlane[1] is Cr, pPlane[2] is Cb, and Cb comes first in memory,
// right after the luma plane. A reddish left half and a bluish right half make a swap visible.
TEST_F(PlanarPathTest, PlaneOrderOnAColouredPicture) {
  const struct {
    uint32_t fourcc;
    int outW, outH;
  } cases[] = {{FOURCC_BGRA, 64, 48}, {FOURCC_BGRA, 32, 24}, {FOURCC_RB10, 64, 48}, {FOURCC_RB10, 32, 24}};
  const int red[3] = {220, 40, 60}, blue[3] = {30, 80, 210};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.fourcc == FOURCC_BGRA ? "BGRA" : "RB10") << " to "
                                      << c.outW << "x" << c.outH);
    Make(c.fourcc, 64, 48, c.outW, c.outH);
    std::vector<uint8_t> px(64 * 48 * 4);
    for (int i = 0; i < 64 * 48; ++i) {
      const int* col = (i % 64) < 32 ? red : blue;
      uint32_t word = c.fourcc == FOURCC_RB10 ? Rb10(col[0], col[1], col[2])
                                              : ((uint32_t)col[2] | (col[1] << 8) | (col[0] << 16) | 0xFF000000u);
      memcpy(&px[i * 4], &word, 4);
    }
    m_src->PublishPacked(px, 64, 48, 32, 1);
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    const FrameRecord* f = m_conv->PubFrame();
    ASSERT_NE(nullptr, f);
    const int cw = (c.outW + 1) / 2;
    EXPECT_EQ(f->pPlane[0] + (size_t)f->nStride[0] * c.outH, f->pPlane[2]);  // Cb after luma
    EXPECT_EQ(f->pPlane[2] + (size_t)f->nStride[2] * ((c.outH + 1) / 2), f->pPlane[1]);  // then Cr
    for (const bool left : {true, false}) {
      const int* col = left ? red : blue;
      const Ycc want = c.fourcc == FOURCC_RB10 ? Jfif(col[0], col[1], col[2]) : Bt709(col[0], col[1], col[2]);
      const int i = left ? cw / 4 : cw * 3 / 4, j = 3;  // well inside each half
      EXPECT_NEAR(want.cb, f->pPlane[2][(size_t)j * f->nStride[2] + i], 1.0) << (left ? "left" : "right");
      EXPECT_NEAR(want.cr, f->pPlane[1][(size_t)j * f->nStride[1] + i], 1.0) << (left ? "left" : "right");
      EXPECT_NEAR(want.y, f->pPlane[0][(size_t)6 * f->nStride[0] + 2 * i], 1.0) << (left ? "left" : "right");
    }
    TearDown();
  }
}

// Frames that give no output: each is released, nothing is published, and the next good frame
// converts. A frame whose header claims more pixels than its bytes hold is never read (the
// fake's storage is exact, so AddressSanitizer would see a read past it).
TEST_F(PlanarPathTest, FramesThatGiveNoOutput) {
  LogCapture log;
  Make(FOURCC_BGRA, 64, 48, 64, 48);
  int64_t seq = 1;
  m_src->PublishPacked(RandomBgra(64, 48, 1), 64, 48, 32, seq);
  ASSERT_EQ(1, m_conv->ConvertDispatch());
  const struct {
    const char* what;
    int kind;  // 0 stale, 1 no pixels, 2 short, 3 planar, 4 one pixel, 5 24-bit
    const wchar_t* line;
  } cases[] = {
      {"stale stamp", 0, nullptr},
      {"no pixels", 1, nullptr},
      {"header claims a row more than the frame holds", 2,
       L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, width:64, height:48, size:12032"},
      {"24-bit pixels", 5, L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, width:64, height:48, size:9216"},
      {"not a packed picture", 3, L"Warn: [Color-Converter] ConvertFrameIPP Frame Skipped, not a packed picture, layout:1"},
      {"one pixel", 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    const FrameRecord* before = m_conv->PubFrame();
    const int64_t beforeSeq = before->nSequence;
    switch (c.kind) {
      case 0:
        m_src->SetSequence(seq);
        break;
      case 1: {
        FrameRecord r{};
        r.nFrameType = FRAME_TYPE_PICTURE;
        r.nDataKind = FRAME_DATAKIND_PICTURE;
        r.nLayout = FRAME_LAYOUT_PACKED;
        r.bmiHeader.biWidth = 64;
        r.bmiHeader.biHeight = 48;
        r.bmiHeader.biBitCount = 32;
        r.bmiHeader.biSizeImage = 64 * 48 * 4;
        r.nSequence = ++seq;
        m_src->PublishRecord(r, {});
        break;
      }
      case 2: {
        std::vector<uint8_t> storage(64 * 47 * 4, 9);
        FrameRecord r{};
        r.nFrameType = FRAME_TYPE_PICTURE;
        r.nDataKind = FRAME_DATAKIND_PICTURE;
        r.nLayout = FRAME_LAYOUT_PACKED;
        r.bmiHeader.biSize = 40;
        r.bmiHeader.biWidth = 64;
        r.bmiHeader.biHeight = 48;
        r.bmiHeader.biBitCount = 32;
        r.bmiHeader.biSizeImage = (DWORD)storage.size();
        r.pBits = storage.data();
        r.nSequence = ++seq;
        m_src->PublishRecord(r, std::move(storage));
        break;
      }
      case 3:
        m_src->PublishPlanar({std::vector<uint8_t>(64 * 48, 1), std::vector<uint8_t>(32 * 24, 2),
                              std::vector<uint8_t>(32 * 24, 3)},
                             {64, 32, 32}, 64, 48, ++seq);
        break;
      case 4:
        m_src->PublishPacked(std::vector<uint8_t>(4, 50), 1, 1, 32, ++seq);
        break;
      case 5:
        m_src->PublishPacked(std::vector<uint8_t>(64 * 48 * 3, 50), 64, 48, 24, ++seq);
        break;
    }
    EXPECT_EQ(0, m_conv->ConvertDispatch());
    EXPECT_FALSE(m_src->IsFrameLocked());
    EXPECT_EQ(before, m_conv->PubFrame());
    EXPECT_EQ(beforeSeq, m_conv->PubFrame()->nSequence);
    if (c.line) {
      EXPECT_EQ(1, log.Count(c.line));
    } else {
      EXPECT_EQ(0, log.CountPrefix(L"Warn:"));
    }
    // The next good frame converts.
    const std::vector<uint8_t> px = RandomBgra(64, 48, 40 + c.kind);
    m_src->PublishPacked(px, 64, 48, 32, ++seq);
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    EXPECT_EQ(seq, m_conv->PubFrame()->nSequence);
    ExpectFrameEquals(m_conv->PubFrame(), ConvertReference(px, 64, 64, 48));
  }
}

// The dispatch sends BGRA and RB10 sources with a YV12 target here, unless the source's rows
// are flagged bottom-up; this path's records have Cb (pPlane[2]) right after the luma plane.
TEST_F(PlanarPathTest, DispatchTakesThisPathForUnflippedBgraAndRb10) {
  const struct {
    const char* what;
    uint32_t fourcc, propertyKind, topDownMark;
    bool planar;
  } cases[] = {
      {"BGRA", FOURCC_BGRA, CAPTURE_PROPERTY_KIND_DEFERRED, 0, true},
      {"RB10", FOURCC_RB10, CAPTURE_PROPERTY_KIND_DEFERRED, 0, true},
      {"BGRA marked top-down", FOURCC_BGRA, CAPTURE_PROPERTY_KIND_ROW_MARK, 888888, true},
      {"BGRA bottom-up", FOURCC_BGRA, CAPTURE_PROPERTY_KIND_ROW_MARK, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Make(c.fourcc, 64, 48, 64, 48, nullptr, c.propertyKind, c.topDownMark);
    m_src->PublishPacked(RandomBgra(64, 48, 3), 64, 48, 32, 1);
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    EXPECT_EQ(c.planar ? 1 : 0, log.Count(WorkFrameLine(64, 48)));
    const FrameRecord* f = m_conv->PubFrame();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.planar, f->pPlane[2] == f->pPlane[0] + 64 * 48);
    TearDown();
  }
}

// When frames were converted by another path first (the upstream's format changed between Start
// and the worker's first look, say), this path replaces that path's records, whose shape and
// sizes are the target's, by its own; and the other path does the same on the way back.
TEST_F(PlanarPathTest, RecordsOfAnotherPathAreReplaced) {
  LogCapture log;
  Make(FOURCC_BGRA, 640, 480, 64, 48);
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> px = RandomBgra(640, 480, 900 + frame);
    m_src->PublishPacked(px, 640, 480, 32, frame);
    if (frame % 2) {
      ASSERT_EQ(1, m_conv->ConvertFrameNormal());
      EXPECT_EQ(frame, m_conv->PubFrame()->nSequence);
      continue;
    }
    ASSERT_EQ(1, m_conv->ConvertDispatch());
    const FrameRecord* work = m_conv->WorkFrame();
    ASSERT_EQ(640, work->nPlaneWidth);
    EXPECT_EQ(work->pPlane[0] + 640 * 480, work->pPlane[2]);
    const Planes full = ConvertReference(px, 640, 640, 480);
    Planes want;
    want.w = 64;
    want.h = 48;
    want.y = ResizeReference(full.y, 640, 480, QxRect{0, 0, 640, 480}, 64, 48, 0.1, 0.1);
    want.cb = ResizeReference(full.cb, 320, 240, QxRect{0, 0, 320, 240}, 32, 24, 0.1, 0.1);
    want.cr = ResizeReference(full.cr, 320, 240, QxRect{0, 0, 320, 240}, 32, 24, 0.1, 0.1);
    EXPECT_EQ(frame, m_conv->PubFrame()->nSequence);
    ExpectFrameEquals(m_conv->PubFrame(), want);
  }
  EXPECT_EQ(2, log.Count(WorkFrameLine(640, 480)));
}

// ---- a consumer holding the published frame ---------------------------------------------------

// With the real worker: a consumer that holds a frame keeps it unchanged while the worker takes
// and converts the next source frame; once released, the next LockFrame gives the new one. For
// the same-size exchange, the resize exchange and the resize copy.
TEST(PlanarPathThreadTest, HeldFrameStaysUnchangedWhileTheNextIsConverted) {
  const struct {
    int outW, outH;
  } targets[] = {{64, 48}, {32, 24}, {20, 16}};
  auto grey = [](int64_t seq) { return (int)(30 + 40 * seq); };
  for (const auto& t : targets) {
    SCOPED_TRACE(::testing::Message() << "target " << t.outW << "x" << t.outH);
    FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_BGRA, 64, 48);
    FakeSource src(cfg);
    src.PublishPacked(std::vector<uint8_t>(64 * 48 * 4, (uint8_t)grey(1)), 64, 48, 32, 1);
    CColorConverterSourceEx* conv = new CColorConverterSourceEx;
    conv->AddRef();
    ASSERT_EQ(S_OK, conv->SetSrcStream(&src));
    conv->SetOutFourCC(FOURCC_YV12);
    conv->SetOutSize(t.outW, t.outH);
    ASSERT_EQ(S_OK, conv->Start());  // converts frame 1 itself, then starts the worker

    const auto lumaOf = [](int g) { return (int)lround(16 + 219.0 / 255 * g); };
    const auto uniform = [&](const FrameRecord* f, int g) {
      for (int r = 0; r < t.outH; ++r)
        for (int c = 0; c < t.outW; ++c)
          if (abs(f->pPlane[0][(size_t)r * f->nStride[0] + c] - lumaOf(g)) > 1) return false;
      return true;
    };
    FrameRecord* held = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      if (conv->LockFrame(&held) == S_OK) return true;
      conv->UnlockFrame(nullptr);
      return false;
    }));
    EXPECT_EQ(1, held->nSequence);
    EXPECT_TRUE(uniform(held, grey(1)));

    // Frame 2 arrives; wait until the worker has taken it and given it back (converted), so it
    // now waits for the frame lock that this thread holds.
    src.PublishPacked(std::vector<uint8_t>(64 * 48 * 4, (uint8_t)grey(2)), 64, 48, 32, 2);
    ASSERT_TRUE(WaitUntil([&] {
      for (const FakeCall& call : src.CallsOf("LockFrame"))
        if (call.nSequence == 2) return !src.IsFrameLocked();
      return false;
    }));
    EXPECT_EQ(1, held->nSequence);
    EXPECT_TRUE(uniform(held, grey(1)));
    conv->UnlockFrame(held);

    FrameRecord* next = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      if (conv->LockFrame(&next) == S_OK) return true;
      conv->UnlockFrame(nullptr);
      return false;
    }));
    EXPECT_EQ(2, next->nSequence);
    EXPECT_TRUE(uniform(next, grey(2)));
    conv->UnlockFrame(next);

    conv->Control(CAPTURE_CMD_STOP, nullptr);
    conv->Release();
  }
}

}  // namespace
