// The scaling path's same-size conversions on libyuv, for every pair that libyuv converts:
// against libswscale's result of the same frame (libyuv disallowed through ScopedLibyuv) and
// against the colour equations of fakes/test_patterns, over odd widths, odd heights, both
// flips and crops of the target's size, with the source at either end of guarded memory and the
// output record pre-filled; the choice of library made once per scaler, the scaler's log lines
// as for any pair.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "convert/same_size_conversion.h"
#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/guarded_buffer.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "stream/pixel_format_table.h"

namespace {

using namespace testpat;
using Kind = SameSizeConversion::Kind;

const int kQuietScaler = [] {
  av_log_set_level(AV_LOG_FATAL);
  return 0;
}();

struct Pair {
  uint32_t src;
  uint32_t colorSpace;
  Kind kind;
};
const Pair kPairs[] = {
    {FOURCC_YUY2, 0, SameSizeConversion::kYUY2}, {FOURCC_UYVY, 0, SameSizeConversion::kUYVY},
    {FOURCC_yuv2, 0, SameSizeConversion::kUYVY}, {FOURCC_YUV2, 0, SameSizeConversion::kUYVY},
    {FOURCC_NV12, 0, SameSizeConversion::kNV12}, {FOURCC_YV12, 0, SameSizeConversion::kI420},
    {FOURCC_BGRA, 0, SameSizeConversion::kCopy}, {FOURCC_RB10, 1, SameSizeConversion::kCopy},
    {FOURCC_RGBA, 0, SameSizeConversion::kRGBA}, {FOURCC_ARGB, 0, SameSizeConversion::kARGB},
    {FOURCC_ABGR, 1, SameSizeConversion::kABGR}, {FOURCC_RGB, 0, SameSizeConversion::kBGR24},
};

// A source picture of w x h, the crop rectangle (none when right is 0), the row orders, and
// the region read, which is also the target's size.
struct Geometry {
  const char* name;
  int w, h;
  RECT crop;
  bool srcFlip, outFlip;
  int x0, y0, cw, ch;
};
const Geometry kGeometries[] = {
    {"even", 96, 64, {0, 0, 0, 0}, false, false, 0, 0, 96, 64},
    {"odd width", 95, 64, {0, 0, 0, 0}, false, false, 0, 0, 95, 64},
    {"odd height", 96, 63, {0, 0, 0, 0}, false, false, 0, 0, 96, 62},
    {"source flip", 96, 64, {0, 0, 0, 0}, true, false, 0, 0, 96, 64},
    {"output flip", 96, 64, {0, 0, 0, 0}, false, true, 0, 0, 96, 64},
    {"both flips, odd sizes", 95, 63, {0, 0, 0, 0}, true, true, 0, 0, 95, 62},
    {"crop", 128, 80, {10, 6, 105, 69}, false, false, 10, 6, 96, 64},
    {"odd crop, output flip", 128, 80, {4, 2, 98, 63}, false, true, 4, 2, 95, 62},
};

// The output of one converter with libyuv allowed or not: two frames of the same picture, the
// second into a record pre-filled so that unwritten bytes show; with guarded, the frames come
// from memory that ends at a guard page and then from memory that starts right after one.
struct Output {
  Kind kind = SameSizeConversion::kNone;
  std::vector<uint8_t> pixels;  // the second output record's pixels, as stored
  int64_t seq = 0;
  int width = 0, height = 0, bits = 0;
};

void PublishIn(FakeSource& src, const TestFrame& frame, GuardedBuffer* mem, int64_t seq) {
  if (!mem) return PublishFrame(src, frame, seq);
  memcpy(mem->data(), frame.storage.data(), frame.storage.size());
  FrameRecord r = frame.record;
  const uint8_t* old = frame.storage.data();
  if (r.nLayout == FRAME_LAYOUT_PACKED)
    r.pBits = mem->data() + (r.pBits - old);
  else
    for (auto& p : r.pPlane) p = p ? mem->data() + (p - old) : nullptr;
  r.nSequence = seq;
  src.PublishRecord(r, {});
}

Output Convert(const Pair& p, const Geometry& g, const TestFrame& frame, bool libyuv) {
  const ScopedLibyuv allow(libyuv);
  FakeSourceConfig cfg = FakeSourceConfig::Of(p.src, g.w, g.h);
  cfg.nColorSpace = p.colorSpace;
  cfg.nPropertyKind = g.srcFlip ? CAPTURE_PROPERTY_KIND_ROW_MARK : CAPTURE_PROPERTY_KIND_DEFERRED;
  cfg.nTopDownMark = 0;
  FakeSource src(cfg);
  ConverterOwner conv(&src, FOURCC_BGRA, g.cw, g.ch);
  conv->UseCallerThread();
  conv->SetOutFlip(g.outFlip ? 1 : 0);
  if (g.crop.right) conv->SetCropRect(&g.crop);
  src.ClearFrame();  // the row-mark kind converts inside Start: nothing to convert yet
  Output run;
  EXPECT_EQ(S_OK, conv->Start());
  EXPECT_EQ(g.srcFlip ? 1u : 0u, conv->SrcFlip());
  GuardedBuffer atEnd(frame.storage.size(), 0, GuardedBuffer::kAtEnd);
  GuardedBuffer atStart(frame.storage.size(), 0, GuardedBuffer::kAtStart);
  PublishIn(src, frame, libyuv ? &atEnd : nullptr, 1);
  if (conv->ConvertFrameNormal() != 1) {
    ADD_FAILURE() << "first frame not converted";
    return run;
  }
  FrameRecord* work = conv->WorkFrame();
  memset(work->pBits, 0xA5, (size_t)work->bmiHeader.biSizeImage);
  PublishIn(src, frame, libyuv ? &atStart : nullptr, 2);
  if (conv->ConvertFrameNormal() != 1) {
    ADD_FAILURE() << "second frame not converted";
    return run;
  }
  const FrameRecord* out = conv->OutFrame();
  EXPECT_EQ(work, out);
  EXPECT_EQ(2, conv->FrameIn());
  EXPECT_FALSE(src.IsFrameLocked());
  run.kind = conv->SameSizeKind();
  run.seq = out->nSequence;
  run.width = out->bmiHeader.biWidth;
  run.height = out->bmiHeader.biHeight;
  run.bits = out->bmiHeader.biBitCount;
  run.pixels.assign(out->pBits, out->pBits + out->bmiHeader.biSizeImage);
  return run;
}

Rgba PixelOf(const Output& r, int x, int y) {
  const uint8_t* p = &r.pixels[((size_t)y * r.width + x) * 4];
  return Rgba{p[2], p[1], p[0], p[3]};
}

bool HasAlpha(uint32_t fourcc) {
  return fourcc == FOURCC_BGRA || fourcc == FOURCC_RGBA || fourcc == FOURCC_ARGB ||
         fourcc == FOURCC_ABGR || fourcc == FOURCC_RB10;
}

// The source's value at stored column x, stored row y, in BGRA terms by the equations.
Rgba ExpectedAt(const TestFrame& f, uint32_t fourcc, int x, int y, Matrix m) {
  if (IsYuvFourCC(fourcc)) return YuvToRgb(ReadYuv(f.record, fourcc, x, y), m);
  const Rgba c = ReadRgb(f.record, fourcc, x, y);
  return Rgba{c.r, c.g, c.b, HasAlpha(fourcc) ? c.a : (uint8_t)255};
}

// Over R, G and B of every pixel of the columns from skip on.
double Psnr(const Output& a, const Output& b, int skip) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha is compared exactly below
    if ((int)((i / 4) % (size_t)a.width) < skip) continue;
    const double d = (double)a.pixels[i] - b.pixels[i];
    sum += d * d;
  }
  const double n = (double)a.pixels.size() / 4 * 3 * (1 - (double)skip / a.width);
  const double mse = sum / n;
  return mse == 0 ? INFINITY : 10 * log10(255.0 * 255.0 / mse);
}

class SameSizeConversionTest : public ::testing::TestWithParam<Pair> {};

TEST_P(SameSizeConversionTest, MatchesLibswscaleAndTheEquations) {
  const Pair p = GetParam();
  const Matrix m = IsYuvFourCC(p.src) && p.colorSpace == 1 ? Matrix::kBT709 : Matrix::kBT601;
  const BlockGrid grid = StandardBlocks();
  const bool packed422 = p.kind == SameSizeConversion::kYUY2 || p.kind == SameSizeConversion::kUYVY;
  for (Geometry g : kGeometries) {
    SCOPED_TRACE(g.name);
    // A bottom-up packed 4:2:2 row holds no odd last column: the region loses it.
    if (packed422 && g.srcFlip) g.cw &= ~1;
    // At odd widths 4:2:2 and NV12 stay with libswscale (its chroma filter there is its own).
    const bool onLibyuv = !(g.cw & 1) || !(packed422 || p.kind == SameSizeConversion::kNV12);
    const Layout layout = g.srcFlip ? Layout::kPacked : Layout::kNatural;
    const TestFrame frame = MakeFrame(p.src, g.w, g.h, grid.Fn(g.w, g.h), m, layout, g.srcFlip);
    const Output ref = Convert(p, g, frame, false);
    const Output fast = Convert(p, g, frame, true);
    EXPECT_EQ(SameSizeConversion::kNone, ref.kind);
    ASSERT_EQ(onLibyuv ? p.kind : SameSizeConversion::kNone, fast.kind);
    if (!onLibyuv) continue;
    EXPECT_EQ(2, fast.seq);
    EXPECT_EQ(g.cw, fast.width);
    EXPECT_EQ(g.ch, fast.height);
    EXPECT_EQ(32, fast.bits);
    ASSERT_EQ(ref.pixels.size(), fast.pixels.size());

    // The source values in output order: output memory row y shows picture row py of the
    // region, which is stored row sy (read upwards for a flipped source).
    std::vector<Rgba> want((size_t)g.cw * g.ch);
    for (int y = 0; y < g.ch; ++y) {
      const int py = g.outFlip ? g.ch - 1 - y : y;
      const int sy = g.srcFlip ? g.y0 + g.ch - 1 - py : g.y0 + py;
      for (int x = 0; x < g.cw; ++x) want[(size_t)y * g.cw + x] = ExpectedAt(frame, p.src, g.x0 + x, sy, m);
    }
    // Flat pixels: the source is the same two pixels around in every direction.
    auto flat = [&](int x, int y) {
      const Rgba c = want[(size_t)y * g.cw + x];
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int xx = std::clamp(x + dx, 0, g.cw - 1), yy = std::clamp(y + dy, 0, g.ch - 1);
          if (MaxDiff(want[(size_t)yy * g.cw + xx], c, true) != 0) return false;
        }
      return true;
    };
    // libswscale stores whole vectors at the end of each row, past a width that is not a
    // multiple of 16 pixels; an output stored bottom row first is written last row first, so
    // that lands on the first pixels of the row written before. There its result is not its
    // conversion: those columns are held to the equations only.
    const int refOverwritten = g.outFlip && g.cw % 16 ? 16 - g.cw % 16 : 0;
    int worstRef = 0, worstEq = 0, flats = 0;
    for (int y = 0; y < g.ch; ++y)
      for (int x = 0; x < g.cw; ++x) {
        const Rgba a = PixelOf(fast, x, y), b = PixelOf(ref, x, y);
        if (x >= refOverwritten) {
          ASSERT_EQ(b.a, a.a) << "alpha at " << x << "," << y;
        }
        if (!flat(x, y)) continue;
        ++flats;
        const int dRef = x < refOverwritten ? 0 : MaxDiff(a, b);
        const int dEq = MaxDiff(a, want[(size_t)y * g.cw + x]);
        worstRef = std::max(worstRef, dRef);
        worstEq = std::max(worstEq, dEq);
        ASSERT_LE(dRef, 2) << x << "," << y << ": " << ToString(a) << " libswscale " << ToString(b)
                           << " equations " << ToString(want[(size_t)y * g.cw + x]);
        ASSERT_LE(dEq, 3) << x << "," << y << ": " << ToString(a) << " equations "
                          << ToString(want[(size_t)y * g.cw + x]);
      }
    EXPECT_GT(flats, g.cw * g.ch / 2) << "the pattern's blocks are flat inside";
    const double psnr = Psnr(fast, ref, refOverwritten);
    EXPECT_GE(psnr, 40.0);
    printf("[ same-size ] %s%s %-22s PSNR vs libswscale %6.1f dB, flat max diff %d (libswscale) "
           "%d (equations)\n",
           FourCCName(p.src).c_str(), p.colorSpace ? " BT.709" : "", g.name, psnr, worstRef,
           worstEq);
  }
}

std::string PairName(const ::testing::TestParamInfo<Pair>& info) {
  return FourCCName(info.param.src) + (info.param.colorSpace ? "_cs1" : "");
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameSizeConversionTest, ::testing::ValuesIn(kPairs), PairName);

// Pairs that stay on libswscale: another size, another target, YV12 or NV12 targets of an NV12
// source (the path's own copy), and Y'CbCr sources marked BT.709.
TEST(SameSizeChoiceTest, OtherPairsStayOnLibswscale) {
  const struct {
    uint32_t src, dst;
    int dw, dh;
    uint32_t colorSpace = 0;
  } kCases[] = {
      {FOURCC_YUY2, FOURCC_BGRA, 80, 64}, {FOURCC_NV12, FOURCC_BGRA, 96, 62},
      {FOURCC_BGRA, FOURCC_RGBA, 96, 64}, {FOURCC_YUY2, FOURCC_ARGB, 96, 64},
      {FOURCC_NV12, FOURCC_YV12, 96, 64}, {FOURCC_RGB, FOURCC_YUY2, 96, 64},
      // Y'CbCr marked BT.709
      {FOURCC_YUY2, FOURCC_BGRA, 96, 64, 1}, {FOURCC_UYVY, FOURCC_BGRA, 96, 64, 1},
      {FOURCC_NV12, FOURCC_BGRA, 96, 64, 1}, {FOURCC_YV12, FOURCC_BGRA, 96, 64, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(FourCCName(c.src) + " to " + FourCCName(c.dst) + " " + std::to_string(c.dw) +
                 (c.colorSpace ? " BT.709" : ""));
    FakeSourceConfig cfg = FakeSourceConfig::Of(c.src, 96, 64);
    cfg.nColorSpace = c.colorSpace;
    cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;
    FakeSource src(cfg);
    ConverterOwner conv(&src, c.dst, c.dw, c.dh);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    PublishFrame(src, MakeFrame(c.src, 96, 64, StandardBlocks().Fn(96, 64)), 1);
    ASSERT_EQ(1, conv->ConvertFrameNormal());
    EXPECT_EQ(SameSizeConversion::kNone, conv->SameSizeKind());
  }
}

// The library is chosen with the scaler: kept while the scaler is (whatever the seam says
// meanwhile), chosen anew when a size change re-makes it, with the same log lines as any pair.
TEST(SameSizeChoiceTest, ChosenOncePerScalerAndLoggedAsBefore) {
  LogCapture log;
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YUY2, 96, 64);
  cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;
  FakeSource src(cfg);
  ConverterOwner conv(&src, FOURCC_BGRA, 96, 64);
  conv->UseCallerThread();
  ASSERT_EQ(S_OK, conv->Start());
  const BlockGrid grid = StandardBlocks();
  const TestFrame same = MakeFrame(FOURCC_YUY2, 96, 64, grid.Fn(96, 64));
  const TestFrame large = MakeFrame(FOURCC_YUY2, 128, 96, grid.Fn(128, 96));
  struct Step {
    const TestFrame* frame;
    bool allow;
    Kind kind;
  };
  const Step steps[] = {
      {&same, true, SameSizeConversion::kYUY2},
      {&same, false, SameSizeConversion::kYUY2},   // same scaler: the choice stays
      {&large, true, SameSizeConversion::kNone},   // scaled: libswscale
      {&same, false, SameSizeConversion::kNone},   // re-made while disallowed
      {&large, true, SameSizeConversion::kNone},
      {&same, true, SameSizeConversion::kYUY2},
  };
  int64_t seq = 0;
  const void* scaler = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE("frame " + std::to_string(seq + 1));
    const ScopedLibyuv allow(s.allow);
    PublishFrame(src, *s.frame, ++seq);
    ASSERT_EQ(1, conv->ConvertFrameNormal());
    EXPECT_EQ(s.kind, conv->SameSizeKind());
    if (seq == 2) {
      EXPECT_EQ(scaler, conv->Scaler()) << "no size change: the scaler stays";
    }
    scaler = conv->Scaler();
    const FrameRecord& out = *conv->OutFrame();
    EXPECT_EQ(seq, out.nSequence);
    // Block centres, by the equations.
    for (int i = 0; i < grid.Count(); ++i) {
      const int x = (grid.Left(i, 96) + grid.Right(i, 96)) / 2;
      const int y = (grid.Top(i, 64) + grid.Bottom(i, 64)) / 2;
      const int w = s.frame->width, h = s.frame->height;
      const Yuv v = ReadYuv(s.frame->record, FOURCC_YUY2, x * w / 96, y * h / 64);
      EXPECT_LE(MaxDiff(ReadRgb(out, FOURCC_BGRA, x, y), YuvToRgb(v, Matrix::kBT601)), 3) << i;
    }
  }
  const std::wstring create = L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src ";
  const std::wstring changed = L"Info: [Color-Converter] ConvertFrameNormal Src Changed Old ";
  const std::wstring toLarge = changed + L"Width:96 Height:64 New Width:128 Height:96";
  const std::wstring toSame = changed + L"Width:128 Height:96 New Width:96 Height:64";
  const std::wstring makeSame = create + L"Width:96 Height:64 Dst Width:96 Height:64";
  const std::wstring makeLarge = create + L"Width:128 Height:96 Dst Width:96 Height:64";
  const std::vector<std::wstring> want = {makeSame, toLarge, makeLarge, toSame, makeSame,
                                          toLarge,  makeLarge, toSame, makeSame};
  std::vector<std::wstring> got;
  for (const std::wstring& l : log.Lines())
    if (l.find(L"ConvertFrameNormal") != std::wstring::npos) got.push_back(l);
  EXPECT_EQ(want, got);
}

}  // namespace
