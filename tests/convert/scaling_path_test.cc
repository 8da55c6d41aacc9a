// The scaling path on libswscale: every source code to every target code, at the source size and
// at another, against colours computed from the equations (fakes/test_patterns); source layouts;
// the crop region with its origin, clipping and chroma alignment; row order of source and output;
// odd heights; size changes; frames that cannot be read; frames at the end of mapped memory.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/guarded_buffer.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"
#include "stream/pixel_format_table.h"

namespace {

using namespace testpat;

// libswscale's own notices (tiny pictures) are not this test's output.
const int kQuietScaler = [] {
  av_log_set_level(AV_LOG_FATAL);
  return 0;
}();

FakeSourceConfig SourceConfig(uint32_t fourcc, int w, int h, uint32_t colorSpace = 0,
                              uint32_t kind = CAPTURE_PROPERTY_KIND_DEFERRED,
                              uint32_t topDownMark = 0) {
  FakeSourceConfig c = FakeSourceConfig::Of(fourcc, w, h);
  c.nColorSpace = colorSpace;
  c.nPropertyKind = kind;
  c.nTopDownMark = topDownMark;
  return c;
}

// A converter on a fake source, started to convert on the test thread: the source's property
// kind CAPTURE_PROPERTY_KIND_DEFERRED keeps Start from converting, so each test calls the path itself.
struct Rig {
  FakeSource src;
  ConverterOwner conv;
  Rig(const FakeSourceConfig& cfg, uint32_t dst, int dw, int dh, uint32_t outFlip = 0)
      : src(cfg), conv(&src, dst, dw, dh) {
    conv->UseCallerThread();
    conv->SetOutFlip(outFlip);
    EXPECT_EQ(S_OK, conv->Start());
  }
};

size_t BlockBytes(const FrameRecord* f, int w, int h) {
  (void)f;
  return (size_t)w * h * 8;
}

uint8_t* BlockOf(FrameRecord* f) { return f->nLayout == FRAME_LAYOUT_PACKED ? f->pBits : f->pPlane[0]; }

// The matrix the scaling path uses: BT.709 for RGBA to YV12 and for a colour-space-1 source to
// BGRA, the scaler's BT.601 otherwise.
Matrix MatrixFor(uint32_t src, uint32_t dst, uint32_t colorSpace) {
  if (src == FOURCC_RGBA && dst == FOURCC_YV12) return Matrix::kBT709;
  if (colorSpace == 1 && dst == FOURCC_BGRA) return Matrix::kBT709;
  return Matrix::kBT601;
}

bool HasAlpha(uint32_t fourcc) {
  return fourcc == FOURCC_BGRA || fourcc == FOURCC_RGBA || fourcc == FOURCC_ARGB ||
         fourcc == FOURCC_ABGR || fourcc == FOURCC_RB10;
}

// Expected value of an output pixel from the source's stored value, in the target's terms.
struct Expected {
  bool yuv;
  Yuv y;
  Rgba c;
};
Expected ExpectedFrom(const TestFrame& src, int sx, int sy, uint32_t dst, Matrix m) {
  Expected e{};
  e.yuv = IsYuvFourCC(dst);
  if (IsYuvFourCC(src.fourcc)) {
    const Yuv v = ReadYuv(src.record, src.fourcc, sx, sy);
    if (e.yuv)
      e.y = v;
    else
      e.c = YuvToRgb(v, m);
  } else {
    const Rgba c = ReadRgb(src.record, src.fourcc, sx, sy);
    if (e.yuv)
      e.y = RgbToYuv(c, m);
    else
      e.c = Rgba{c.r, c.g, c.b, HasAlpha(src.fourcc) ? c.a : (uint8_t)255};
  }
  return e;
}

// Checks the output's block interiors against the source's blocks: every row and column of the
// output is checked except bands of `margin` pixels around the inner block edges, where scaling
// mixes neighbours. Returns the largest difference seen.
int CheckBlocks(const FrameRecord& out, uint32_t dst, int dw, int dh, const TestFrame& src,
                const BlockGrid& grid, Matrix m, int margin, int tolerance) {
  int worst = 0;
  const int w = src.width, h = src.height;
  for (int i = 0; i < grid.Count(); ++i) {
    const int sx = (grid.Left(i, w) + grid.Right(i, w)) / 2;
    const int sy = (grid.Top(i, h) + grid.Bottom(i, h)) / 2;
    const Expected e = ExpectedFrom(src, sx, sy, dst, m);
    const int x0 = grid.Left(i, w) * dw / w + (grid.Left(i, w) > 0 ? margin : 0);
    const int x1 = grid.Right(i, w) * dw / w - (grid.Right(i, w) < w ? margin : 0);
    const int y0 = grid.Top(i, h) * dh / h + (grid.Top(i, h) > 0 ? margin : 0);
    const int y1 = grid.Bottom(i, h) * dh / h - (grid.Bottom(i, h) < h ? margin : 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int d;
        std::string got, want;
        if (e.yuv) {
          const Yuv v = ReadYuv(out, dst, x, y);
          d = MaxDiff(v, e.y);
          if (d > tolerance) got = ToString(v), want = ToString(e.y);
        } else {
          const Rgba c = ReadRgb(out, dst, x, y);
          d = MaxDiff(c, e.c, HasAlpha(dst));
          if (d > tolerance) got = ToString(c), want = ToString(e.c);
        }
        if (d > tolerance) {
          ADD_FAILURE() << "block " << i << " at " << x << "," << y << ": " << got << " want "
                        << want;
          return d;
        }
        worst = std::max(worst, d);
      }
  }
  return worst;
}

// What the output record of a target must look like.
void ExpectShape(const FrameRecord& f, uint32_t dst, int dw, int dh, int64_t seq) {
  EXPECT_EQ(seq, f.nSequence);
  EXPECT_EQ(FRAME_DATAKIND_PICTURE, f.nDataKind);
  EXPECT_EQ(LookupLayout(dst), f.nLayout);
  if (f.nLayout == FRAME_LAYOUT_PACKED) {
    EXPECT_EQ(dw, f.bmiHeader.biWidth);
    EXPECT_EQ(dh, f.bmiHeader.biHeight);
    if (dst == FOURCC_NV12) {
      // Luma, then chroma pairs of (dh + 1) / 2 rows: 12 bits per pixel, the bytes of both.
      EXPECT_EQ(12, f.bmiHeader.biBitCount);
      EXPECT_EQ((DWORD)(dw * dh + 2 * ((dw + 1) / 2) * ((dh + 1) / 2)), f.bmiHeader.biSizeImage);
      EXPECT_EQ(dw, f.nStride[0]);
      EXPECT_EQ(2 * ((dw + 1) / 2), f.nStride[1]);
    } else {
      const int bits = dst == FOURCC_RGB ? 24 : 32;
      EXPECT_EQ(bits, f.bmiHeader.biBitCount);
      EXPECT_EQ((DWORD)(bits / 8 * dw * dh), f.bmiHeader.biSizeImage);
    }
  } else {
    EXPECT_EQ(dw, f.nPlaneWidth);
    EXPECT_EQ(dh, f.nPlaneHeight);
    const bool packed422 = dst != FOURCC_YV12;
    EXPECT_EQ(packed422 ? 2 * dw : dw, f.nStride[0]);
    if (!packed422) {
      EXPECT_EQ((dw + 1) / 2, f.nStride[1]);
      EXPECT_EQ((dw + 1) / 2, f.nStride[2]);
      EXPECT_EQ(f.pPlane[0] + dw * dh, f.pPlane[1]);
      EXPECT_EQ(f.pPlane[1] + ((dh + 1) / 2) * ((dw + 1) / 2), f.pPlane[2]);
    } else {
      EXPECT_EQ(nullptr, f.pPlane[1]);
    }
  }
}

// ---- every pair ---------------------------------------------------------------------------

struct PairParam {
  uint32_t src, dst;
  int dw, dh;
  uint32_t colorSpace;
};
constexpr int kSrcW = 96, kSrcH = 64;

std::vector<PairParam> AllPairs() {
  std::vector<PairParam> v;
  for (uint32_t s : AllFourCCs())
    for (uint32_t d : AllFourCCs()) {
      v.push_back({s, d, kSrcW, kSrcH, 0});
      v.push_back({s, d, 80, 56, 0});
    }
  return v;
}

// The colour-space marker: BT.709 towards BGRA only.
std::vector<PairParam> ColourSpacePairs() {
  std::vector<PairParam> v;
  for (uint32_t s : AllFourCCs())
    for (uint32_t d : {FOURCC_BGRA, FOURCC_RGBA, FOURCC_YV12}) v.push_back({s, d, 112, 72, 1});
  return v;
}

class ScalingPathPairTest : public ::testing::TestWithParam<PairParam> {};

TEST_P(ScalingPathPairTest, ConvertsTheBlocksToTheirColours) {
  const PairParam p = GetParam();
  const Matrix m = MatrixFor(p.src, p.dst, p.colorSpace);
  const BlockGrid grid = StandardBlocks();
  Rig rig(SourceConfig(p.src, kSrcW, kSrcH, p.colorSpace), p.dst, p.dw, p.dh);
  const TestFrame frame = MakeFrame(p.src, kSrcW, kSrcH, grid.Fn(kSrcW, kSrcH), m);

  PublishFrame(rig.src, frame, 1);
  ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
  FrameRecord* first = rig.conv->OutFrame();
  ASSERT_NE(nullptr, first);
  // The second conversion writes the other record: fill it first so unwritten bytes show.
  FrameRecord* work = rig.conv->WorkFrame();
  ASSERT_NE(nullptr, work);
  ASSERT_NE(first, work);
  memset(BlockOf(work), 0xA5, BlockBytes(work, p.dw, p.dh));
  PublishFrame(rig.src, frame, 2);
  ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
  const FrameRecord* out = rig.conv->OutFrame();
  ASSERT_EQ(work, out) << "records exchange at each publication";

  ExpectShape(*out, p.dst, p.dw, p.dh, 2);
  const bool scaled = p.dw != kSrcW || p.dh != kSrcH;
  CheckBlocks(*out, p.dst, p.dw, p.dh, frame, grid, m, scaled ? 4 : 2, 3);
  EXPECT_EQ(2, rig.conv->FrameIn());
  EXPECT_FALSE(rig.src.IsFrameLocked());
}

std::string PairName(const ::testing::TestParamInfo<PairParam>& info) {
  const PairParam& p = info.param;
  return FourCCName(p.src) + "_to_" + FourCCName(p.dst) + "_" + std::to_string(p.dw) + "x" +
         std::to_string(p.dh) + (p.colorSpace ? "_cs1" : "");
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ScalingPathPairTest, ::testing::ValuesIn(AllPairs()), PairName);
INSTANTIATE_TEST_SUITE_P(ColourSpace, ScalingPathPairTest, ::testing::ValuesIn(ColourSpacePairs()),
                         PairName);

// ---- source layouts -----------------------------------------------------------------------

// The same pictures delivered in every record layout a source may use, read in their standard
// arrangement.
TEST(ScalingPathTest, ReadsEverySourceLayout) {
  struct Case {
    uint32_t src;
    Layout layout;
  };
  const Case cases[] = {
      {FOURCC_YUY2, Layout::kPacked}, {FOURCC_UYVY, Layout::kPacked}, {FOURCC_YUY2, Layout::kPlanes},
      {FOURCC_NV12, Layout::kPacked}, {FOURCC_NV12, Layout::kPlanes},
      {FOURCC_YV12, Layout::kPacked}, {FOURCC_YV12, Layout::kPlanes},
      {FOURCC_BGRA, Layout::kPlanes}, {FOURCC_RGB, Layout::kPlanes},
  };
  const BlockGrid grid = StandardBlocks();
  for (const Case& c : cases)
    for (uint32_t dst : {FOURCC_BGRA, FOURCC_YV12, FOURCC_NV12}) {
      SCOPED_TRACE(FourCCName(c.src) + " layout " + std::to_string((int)c.layout) + " to " +
                   FourCCName(dst));
      Rig rig(SourceConfig(c.src, kSrcW, kSrcH), dst, 64, 40);
      const TestFrame frame =
          MakeFrame(c.src, kSrcW, kSrcH, grid.Fn(kSrcW, kSrcH), Matrix::kBT601, c.layout);
      PublishFrame(rig.src, frame, 5);
      ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
      CheckBlocks(*rig.conv->OutFrame(), dst, 64, 40, frame, grid, Matrix::kBT601, 4, 3);
    }
}

// Planar records that do not name every plane their code needs (only the luma plane, or one of
// the two chroma planes) are refused with the path's warning before any read, and the next good
// frame converts.
TEST(ScalingPathTest, RefusesPlanarRecordsWithoutTheirChromaPlanes) {
  struct Case {
    uint32_t src;
    bool keepFirstChroma;  // YV12 only: the second chroma plane alone is missing
  };
  const Case cases[] = {{FOURCC_YV12, false}, {FOURCC_YV12, true}, {FOURCC_NV12, false}};
  const BlockGrid grid = StandardBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(FourCCName(c.src) + (c.keepFirstChroma ? " without its second chroma plane" : " luma only"));
    Rig rig(SourceConfig(c.src, kSrcW, kSrcH), FOURCC_BGRA, 64, 40);
    TestFrame bad = MakeFrame(c.src, kSrcW, kSrcH, grid.Fn(kSrcW, kSrcH), Matrix::kBT601, Layout::kPlanes);
    if (!c.keepFirstChroma) bad.record.pPlane[1] = nullptr;
    bad.record.pPlane[2] = nullptr;
    LogCapture log;
    PublishFrame(rig.src, bad, 5);
    EXPECT_EQ(0, rig.conv->ConvertFrameNormal());
    EXPECT_EQ(log.CountPrefix(L"Warn: [Color-Converter] ConvertFrameNormal Bad Src Frame"), 1);
    const TestFrame good = MakeFrame(c.src, kSrcW, kSrcH, grid.Fn(kSrcW, kSrcH), Matrix::kBT601, Layout::kPlanes);
    PublishFrame(rig.src, good, 6);
    ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
    CheckBlocks(*rig.conv->OutFrame(), FOURCC_BGRA, 64, 40, good, grid, Matrix::kBT601, 4, 3);
  }
}

// ---- crop ---------------------------------------------------------------------------------

// A picture whose every pixel differs from its neighbours, so that an offset shows: values from
// the position (R from x, G from y, B from both).
Rgba PositionColour(int x, int y) {
  return Rgba{(uint8_t)(x * 2 + 16), (uint8_t)(y * 2 + 16), (uint8_t)((x * 7 + y * 13) & 0xFF), 255};
}

// The region read is the crop rectangle (origin aligned for chroma, end clipped to the picture,
// height even); a same-format target of the region's size receives it unchanged.
TEST(ScalingPathTest, ReadsTheCropRegionFromItsOrigin) {
  struct Case {
    uint32_t src;
    Layout layout;
    RECT rc;
    int x0, y0, cw, ch;
  };
  const int W = 112, H = 96;
  const Case cases[] = {
      {FOURCC_BGRA, Layout::kPacked, {32, 16, 95, 63}, 32, 16, 64, 48},
      {FOURCC_BGRA, Layout::kPacked, {0, 0, 111, 95}, 0, 0, 112, 96},     // the whole picture
      {FOURCC_BGRA, Layout::kPacked, {20, 10, 131, 105}, 0, 0, 112, 96},  // extents not below
      {FOURCC_BGRA, Layout::kPacked, {-1, 16, 95, 63}, 0, 16, 112, 48},   // left -1: whole width
      {FOURCC_BGRA, Layout::kPacked, {0, 0, 63, 40}, 0, 0, 64, 40},       // 41 rows read as 40
      {FOURCC_BGRA, Layout::kPacked, {96, 0, 200, 200}, 96, 0, 16, 96},   // clipped at the right
      {FOURCC_BGRA, Layout::kPacked, {80, 64, 150, 100}, 80, 64, 32, 32}, // clipped both ways
      {FOURCC_BGRA, Layout::kPacked, {200, 10, 230, 50}, 0, 10, 112, 40}, // left past the picture
      {FOURCC_RGB, Layout::kPacked, {7, 3, 50, 30}, 7, 3, 44, 28},
      {FOURCC_YUY2, Layout::kPlanes, {33, 17, 96, 64}, 32, 17, 64, 48},   // even x for 4:2:2
      {FOURCC_UYVY, Layout::kPacked, {10, 4, 41, 27}, 10, 4, 32, 24},
      {FOURCC_YV12, Layout::kPlanes, {33, 17, 96, 64}, 32, 16, 64, 48},   // even x and y for 4:2:0
      {FOURCC_YV12, Layout::kPlanes, {50, 30, 81, 61}, 50, 30, 32, 32},
      {FOURCC_NV12, Layout::kPacked, {33, 17, 96, 64}, 32, 16, 64, 48},
      {FOURCC_NV12, Layout::kPlanes, {2, 2, 109, 93}, 2, 2, 108, 92},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FourCCName(c.src) + " crop " + std::to_string(c.rc.left) + "," +
                 std::to_string(c.rc.top) + "," + std::to_string(c.rc.right) + "," +
                 std::to_string(c.rc.bottom));
    LogCapture log;
    Rig rig(SourceConfig(c.src, W, H), c.src, c.cw, c.ch);
    rig.conv->SetCropRect(&c.rc);
    const TestFrame frame = MakeFrame(c.src, W, H, PositionColour, Matrix::kBT601, c.layout);
    PublishFrame(rig.src, frame, 1);
    ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
    EXPECT_EQ(c.cw, rig.conv->ScalerWidth());
    EXPECT_EQ(c.ch, rig.conv->ScalerHeight());
    EXPECT_EQ(1, log.Count(L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src Width:" +
                           std::to_wstring(c.cw) + L" Height:" + std::to_wstring(c.ch) +
                           L" Dst Width:" + std::to_wstring(c.cw) + L" Height:" +
                           std::to_wstring(c.ch)));
    const FrameRecord& out = *rig.conv->OutFrame();
    for (int y = 0; y < c.ch; ++y)
      for (int x = 0; x < c.cw; ++x) {
        if (IsYuvFourCC(c.src)) {
          const Yuv got = ReadYuv(out, c.src, x, y);
          const Yuv want = ReadYuv(frame.record, c.src, c.x0 + x, c.y0 + y);
          ASSERT_EQ(0, MaxDiff(got, want)) << x << "," << y << " " << ToString(got) << " want "
                                           << ToString(want);
        } else {
          const Rgba got = ReadRgb(out, c.src, x, y);
          const Rgba want = ReadRgb(frame.record, c.src, c.x0 + x, c.y0 + y);
          ASSERT_EQ(0, MaxDiff(got, want, true)) << x << "," << y;
        }
      }
  }
}

// ---- row order ----------------------------------------------------------------------------

// A source whose property kind CAPTURE_PROPERTY_KIND_ROW_MARK says its rows are stored bottom first (nTopDownMark not
// 888888): the path reads the region upwards, so the output is top row first. With a crop of
// top 10 and 100 rows, reading starts at stored row 109.
TEST(ScalingPathTest, ReadsBottomUpSourcesUpwards) {
  struct Case {
    uint32_t kind, mark;
    RECT rc;
    bool flipped;
    int firstStoredRow;  // stored row that becomes output row 0
    int rows;
  };
  const int W = 64, H = 128;
  const Case cases[] = {
      {CAPTURE_PROPERTY_KIND_ROW_MARK, 0, {0, 0, 0, 0}, true, H - 1, H},
      {CAPTURE_PROPERTY_KIND_ROW_MARK, STREAMINFO_TOPDOWN_MARK - 1, {0, 10, 0, 109}, true, 109, 100},
      {CAPTURE_PROPERTY_KIND_ROW_MARK, STREAMINFO_TOPDOWN_MARK, {0, 10, 0, 109}, false, 10, 100},
      {0, 0, {0, 0, 0, 0}, false, 0, H},  // without the row mark rows are read as stored
  };
  // Stored row r carries r in green, x in red.
  const ColourFn stored = [](int x, int y) {
    return Rgba{(uint8_t)(x * 3), (uint8_t)y, 77, 255};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " mark " + std::to_string(c.mark));
    FakeSource src(SourceConfig(FOURCC_BGRA, W, H, 0, c.kind, c.mark));
    ConverterOwner conv(&src, FOURCC_BGRA, W, c.rows);
    conv->UseCallerThread();
    conv->SetCropRect(&c.rc);
    // Kind 7 converts one frame inside Start; the test converts the next one itself.
    EXPECT_EQ(S_OK, conv->Start());
    EXPECT_EQ(c.flipped ? 1u : 0u, conv->SrcFlip());
    const TestFrame frame = MakeFrame(FOURCC_BGRA, W, H, stored);  // memory row y = stored row y
    PublishFrame(src, frame, 3);
    ASSERT_EQ(1, conv->ConvertFrameNormal());
    const FrameRecord& out = *conv->OutFrame();
    for (int y = 0; y < c.rows; ++y) {
      const int want = c.flipped ? c.firstStoredRow - y : c.firstStoredRow + y;
      ASSERT_EQ(want, ReadRgb(out, FOURCC_BGRA, 5, y).g) << "output row " << y;
      ASSERT_EQ(15, ReadRgb(out, FOURCC_BGRA, 5, y).r);
    }
  }
}

// SetOutFlip(1): packed targets are stored bottom row first (NV12 both planes); planar targets
// are not turned.
TEST(ScalingPathTest, OutFlipStoresPackedTargetsBottomRowFirst) {
  const int W = 64, H = 48;
  const ColourFn rows = [](int, int y) { return y < H / 2 ? kRed : kBlue; };  // red top half
  for (uint32_t dst : {FOURCC_BGRA, FOURCC_RGB, FOURCC_ARGB, FOURCC_NV12, FOURCC_YUY2, FOURCC_YV12})
    for (uint32_t flip : {0u, 1u}) {
      SCOPED_TRACE(FourCCName(dst) + " flip " + std::to_string(flip));
      Rig rig(SourceConfig(FOURCC_BGRA, W, H), dst, W, H, flip);
      const TestFrame frame = MakeFrame(FOURCC_BGRA, W, H, rows);
      PublishFrame(rig.src, frame, 1);
      ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
      const FrameRecord& out = *rig.conv->OutFrame();
      const bool turned = flip && LookupLayout(dst) == FRAME_LAYOUT_PACKED;
      // Memory row 2 is the picture's top (red) unless turned.
      const Rgba wantTop = turned ? kBlue : kRed;
      const Rgba wantBottom = turned ? kRed : kBlue;
      if (IsYuvFourCC(dst)) {
        EXPECT_LE(MaxDiff(ReadYuv(out, dst, 10, 2), RgbToYuv(wantTop, Matrix::kBT601)), 3);
        EXPECT_LE(MaxDiff(ReadYuv(out, dst, 10, H - 3), RgbToYuv(wantBottom, Matrix::kBT601)), 3);
      } else {
        EXPECT_LE(MaxDiff(ReadRgb(out, dst, 10, 2), wantTop), 3);
        EXPECT_LE(MaxDiff(ReadRgb(out, dst, 10, H - 3), wantBottom), 3);
      }
    }
}

// ---- heights and sizes --------------------------------------------------------------------

// An odd height is read as the even height below it: the last row never reaches the output.
TEST(ScalingPathTest, OddHeightsReadAnEvenNumberOfRows) {
  for (uint32_t src : {FOURCC_BGRA, FOURCC_YUY2, FOURCC_YV12, FOURCC_NV12}) {
    SCOPED_TRACE(FourCCName(src));
    const int W = 64, H = 49;
    LogCapture log;
    Rig rig(SourceConfig(src, W, H), FOURCC_BGRA, W, H - 1);
    // Black picture with a white last row (for 4:2:0 the last row has chroma of its own).
    const TestFrame frame =
        MakeFrame(src, W, H, [&](int, int y) { return y == H - 1 ? kWhite : kBlack; });
    PublishFrame(rig.src, frame, 1);
    ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
    EXPECT_EQ(1, log.Count(L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src "
                           L"Width:64 Height:48 Dst Width:64 Height:48"));
    const FrameRecord& out = *rig.conv->OutFrame();
    for (int y = 0; y < H - 1; ++y)
      for (int x = 0; x < W; x += 7) ASSERT_LE(MaxDiff(ReadRgb(out, FOURCC_BGRA, x, y), kBlack), 3) << y;
  }
}

// A new source size re-makes the scaler at once, with the two log lines; the target keeps its
// size.
TEST(ScalingPathTest, SourceSizeChangeRemakesTheScaler) {
  LogCapture log;
  Rig rig(SourceConfig(FOURCC_YUY2, 64, 48), FOURCC_BGRA, 96, 64);
  const BlockGrid grid = StandardBlocks();
  const TestFrame small = MakeFrame(FOURCC_YUY2, 64, 48, grid.Fn(64, 48));
  const TestFrame large = MakeFrame(FOURCC_YUY2, 128, 96, grid.Fn(128, 96));
  PublishFrame(rig.src, small, 1);
  ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
  const void* firstScaler = rig.conv->Scaler();
  PublishFrame(rig.src, small, 2);
  ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
  EXPECT_EQ(firstScaler, rig.conv->Scaler()) << "same size: the scaler stays";
  PublishFrame(rig.src, large, 3);
  ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
  const std::vector<std::wstring> want = {
      L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src Width:64 Height:48 Dst "
      L"Width:96 Height:64",
      L"Info: [Color-Converter] ConvertFrameNormal Src Changed Old Width:64 Height:48 New "
      L"Width:128 Height:96",
      L"Info: [Color-Converter] ConvertFrameNormal Create ReScale Src Width:128 Height:96 Dst "
      L"Width:96 Height:64",
  };
  std::vector<std::wstring> got;
  for (const std::wstring& l : log.Lines())
    if (l.find(L"ConvertFrameNormal") != std::wstring::npos) got.push_back(l);
  EXPECT_EQ(want, got);
  EXPECT_EQ(128, rig.conv->ScalerWidth());
  CheckBlocks(*rig.conv->OutFrame(), FOURCC_BGRA, 96, 64, large, grid, Matrix::kBT601, 4, 3);
}

// A scaler that cannot be made (one row: zero rows to read) is logged, the frame is dropped
// and the next frame is tried again.
TEST(ScalingPathTest, ScalerFailureDropsTheFrameAndRetries) {
  LogCapture log;
  Rig rig(SourceConfig(FOURCC_BGRA, 16, 1), FOURCC_BGRA, 16, 16);
  PublishFrame(rig.src, MakeFrame(FOURCC_BGRA, 16, 1, [](int, int) { return kRed; }), 1);
  EXPECT_EQ(0, rig.conv->ConvertFrameNormal());
  EXPECT_EQ(1, log.Count(L"Error: [Color-Converter] ConvertFrameNormal sws_getContext Failed"));
  EXPECT_FALSE(rig.src.IsFrameLocked());
  EXPECT_EQ(0, rig.conv->ConvertFrameNormal()) << "the same stamp is not taken again";
  EXPECT_EQ(1, log.Count(L"Error: [Color-Converter] ConvertFrameNormal sws_getContext Failed"));
  PublishFrame(rig.src, MakeFrame(FOURCC_BGRA, 16, 16, [](int, int) { return kRed; }), 2);
  EXPECT_EQ(1, rig.conv->ConvertFrameNormal());
  EXPECT_LE(MaxDiff(ReadRgb(*rig.conv->OutFrame(), FOURCC_BGRA, 8, 8), kRed), 1);
}

// Frames another path made (the planar path's work frame has the source's size) are replaced
// by frames of the target before the scaler writes, and the scaler is made for them.
TEST(ScalingPathTest, ReplacesFramesAnotherPathMade) {
  const BlockGrid grid = StandardBlocks();
  Rig rig(SourceConfig(FOURCC_BGRA, kSrcW, kSrcH), FOURCC_YV12, 48, 32);
  const TestFrame frame = MakeFrame(FOURCC_BGRA, kSrcW, kSrcH, grid.Fn(kSrcW, kSrcH));
  PublishFrame(rig.src, frame, 1);
  ASSERT_EQ(1, rig.conv->ConvertDispatch());  // unflipped BGRA to YV12: not this path
  for (int64_t seq = 2; seq <= 8; ++seq) {
    SCOPED_TRACE(seq);
    PublishFrame(rig.src, frame, seq);
    // Every third frame goes through the other path again, with this path's frames in place.
    if (seq % 3 == 0) {
      ASSERT_EQ(1, rig.conv->ConvertDispatch());
      continue;
    }
    ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
    const FrameRecord* out = rig.conv->OutFrame();
    ExpectShape(*out, FOURCC_YV12, 48, 32, seq);
    CheckBlocks(*out, FOURCC_YV12, 48, 32, frame, grid, Matrix::kBT601, 4, 3);
    EXPECT_EQ(48, FrameWidth(*rig.conv->WorkFrame()));
    EXPECT_EQ(32, FrameHeight(*rig.conv->WorkFrame()));
  }
}

// ---- frames that cannot be read -----------------------------------------------------------

// Each bad record is skipped with a log line, no read outside its pixels (AddressSanitizer),
// the source frame is given back, and the next good frame converts.
TEST(ScalingPathTest, SkipsFramesWhoseHeaderAndPixelsDisagree) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    std::function<void(FrameRecord*)> spoil;
  };
  const Case cases[] = {
      {"biSizeImage short", FOURCC_BGRA, [](FrameRecord* r) { r->bmiHeader.biSizeImage -= 1; }},
      {"24-bit header on BGRA", FOURCC_BGRA, [](FrameRecord* r) { r->bmiHeader.biBitCount = 24; }},
      {"wider than its pixels", FOURCC_BGRA, [](FrameRecord* r) { r->bmiHeader.biWidth *= 2; }},
      {"taller than its pixels", FOURCC_BGRA, [](FrameRecord* r) { r->bmiHeader.biHeight = -200; }},
      {"width 0", FOURCC_BGRA, [](FrameRecord* r) { r->bmiHeader.biWidth = 0; }},
      {"no pixels", FOURCC_BGRA, [](FrameRecord* r) { r->pBits = nullptr; }},
      {"32-bit overflow", FOURCC_BGRA,
       [](FrameRecord* r) {
         r->bmiHeader.biWidth = 100000;
         r->bmiHeader.biHeight = 100000;
         r->bmiHeader.biSizeImage = 0xFFFFFFFFu;
       }},
      {"coded bytes", FOURCC_BGRA,
       [](FrameRecord* r) {
         r->nDataKind = FRAME_DATAKIND_CODED;
         r->nLayout = FRAME_LAYOUT_CODED;
       }},
      {"NV12 block short", FOURCC_NV12, [](FrameRecord* r) { r->bmiHeader.biSizeImage = 64 * 48; }},
      {"stride below width", FOURCC_YUY2, [](FrameRecord* r) { r->nStride[0] = 64; }},
      {"negative stride", FOURCC_YUY2, [](FrameRecord* r) { r->nStride[0] = -128; }},
      {"no plane", FOURCC_YUY2, [](FrameRecord* r) { r->pPlane[0] = nullptr; }},
      {"half the chroma planes", FOURCC_YV12, [](FrameRecord* r) { r->pPlane[2] = nullptr; }},
      {"chroma stride short", FOURCC_YV12, [](FrameRecord* r) { r->nStride[1] = 16; }},
      {"plane height huge", FOURCC_YV12, [](FrameRecord* r) { r->nPlaneHeight = 0x7FFFFFFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig rig(SourceConfig(c.fourcc, 64, 48), FOURCC_BGRA, 64, 48);
    TestFrame bad = MakeFrame(c.fourcc, 64, 48, [](int, int) { return kGreen; });
    c.spoil(&bad.record);
    PublishFrame(rig.src, bad, 1);
    EXPECT_EQ(0, rig.conv->ConvertFrameNormal());
    EXPECT_EQ(1, log.CountPrefix(L"Warn: [Color-Converter] ConvertFrameNormal Bad Src Frame"));
    EXPECT_FALSE(rig.src.IsFrameLocked());
    EXPECT_EQ(nullptr, rig.conv->OutFrame());
    PublishFrame(rig.src, MakeFrame(c.fourcc, 64, 48, [](int, int) { return kBlue; }), 2);
    ASSERT_EQ(1, rig.conv->ConvertFrameNormal());
    EXPECT_LE(MaxDiff(ReadRgb(*rig.conv->OutFrame(), FOURCC_BGRA, 30, 20), kBlue), 3);
  }
}

// ---- frames at the end of mapped memory ---------------------------------------------------

// Pictures whose last pixel is the last byte before an unmapped page (and, read upwards, whose
// first stored row follows one): the path converts them, and its output equals one sws_scale
// call over a padded copy of the same picture. (For an odd width towards subsampled chroma
// libswscale mixes the pixel after each row's end into the last chroma sample, which differs
// between the two by construction: those cases check that the conversion is safe only.)
TEST(ScalingPathTest, NeverReadsPastTheFramesMemory) {
  struct Case {
    uint32_t src;
    int w, h;
    Layout layout;
    uint32_t dst;
    int dw, dh;
    bool bottomUp;
    bool comparable;
  };
  const Case cases[] = {
      {FOURCC_YUY2, 1280, 720, Layout::kPlanes, FOURCC_BGRA, 1280, 720, false, true},
      {FOURCC_UYVY, 66, 50, Layout::kPlanes, FOURCC_BGRA, 66, 50, false, true},
      {FOURCC_YUY2, 66, 50, Layout::kPlanes, FOURCC_YV12, 50, 38, false, true},
      {FOURCC_BGRA, 62, 46, Layout::kPacked, FOURCC_YV12, 48, 34, false, true},
      {FOURCC_BGRA, 63, 46, Layout::kPacked, FOURCC_YV12, 48, 34, false, false},
      {FOURCC_RGB, 640, 480, Layout::kPacked, FOURCC_NV12, 481, 360, false, true},
      {FOURCC_RGB, 641, 480, Layout::kPacked, FOURCC_NV12, 481, 360, false, false},
      {FOURCC_NV12, 66, 50, Layout::kPacked, FOURCC_BGRA, 66, 50, false, true},
      {FOURCC_YV12, 63, 46, Layout::kPlanes, FOURCC_BGRA, 63, 46, false, true},
      {FOURCC_BGRA, 64, 48, Layout::kPacked, FOURCC_BGRA, 32, 24, true, true},
      {FOURCC_RGBA, 8, 2, Layout::kPacked, FOURCC_YUY2, 16, 4, false, true},
  };
  // libswscale's reads, compared with one sws_scale call: the same-size pairs that libyuv
  // converts go to libswscale here (libyuv's reads: same_size_conversion_test).
  const ScopedLibyuv onLibswscale(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(FourCCName(c.src) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                 " to " + FourCCName(c.dst));
    const uint32_t kind = c.bottomUp ? CAPTURE_PROPERTY_KIND_ROW_MARK : CAPTURE_PROPERTY_KIND_DEFERRED;
    FakeSource src(SourceConfig(c.src, c.w, c.h, 0, kind, 0));
    ConverterOwner conv(&src, c.dst, c.dw, c.dh);
    conv->UseCallerThread();
    src.ClearFrame();  // the row-mark kind converts inside Start: nothing to convert yet
    ASSERT_EQ(S_OK, conv->Start());
    const TestFrame frame = MakeFrame(c.src, c.w, c.h, PositionColour, Matrix::kBT601, c.layout,
                                      c.bottomUp);
    for (bool atStart : {false, true}) {
      SCOPED_TRACE(atStart ? "at the start of memory" : "at the end of memory");
      GuardedBuffer mem(frame.storage.size(), 0,
                        atStart ? GuardedBuffer::kAtStart : GuardedBuffer::kAtEnd);
      uint8_t* base = mem.data();
      memcpy(base, frame.storage.data(), frame.storage.size());
      FrameRecord r = frame.record;
      const uint8_t* old = frame.storage.data();
      if (r.nLayout == FRAME_LAYOUT_PACKED)
        r.pBits = base + (r.pBits - old);
      else
        for (auto& p : r.pPlane) p = p ? base + (p - old) : nullptr;
      r.nSequence = atStart ? 2 : 1;
      src.PublishRecord(r, {});
      ASSERT_EQ(1, conv->ConvertFrameNormal());
      src.ClearFrame();
      if (!c.comparable) continue;

      // The same picture through one sws_scale call, from a copy with room around it.
      const int fmtSrc = LookupPixelFormat(c.src), fmtDst = LookupPixelFormat(c.dst);
      std::vector<uint8_t> padded(frame.storage.size() + 4096, 0);
      uint8_t* pb = padded.data() + 1024;
      memcpy(pb, frame.storage.data(), frame.storage.size());
      const FrameRecord& fr = frame.record;
      const uint8_t* sp[4] = {};
      int ss[4] = {};
      if (fr.nLayout == FRAME_LAYOUT_PACKED && !IsYuvFourCC(c.src)) {
        const int stride = (fr.bmiHeader.biBitCount / 8) * c.w;
        sp[0] = pb + (c.bottomUp ? (size_t)(c.h - 1) * stride : 0);
        ss[0] = c.bottomUp ? -stride : stride;
      } else if (c.src == FOURCC_NV12) {
        sp[0] = pb;
        ss[0] = c.w;
        sp[1] = pb + c.w * c.h;
        ss[1] = 2 * ((c.w + 1) / 2);
      } else if (c.src == FOURCC_YV12) {  // the record's planes, Cb and Cr as it orders them
        const uint8_t* base = frame.storage.data();
        sp[0] = pb + (fr.pPlane[0] - base);
        ss[0] = fr.nStride[0];
        sp[1] = pb + (FrameCbPlane(fr) - base);
        ss[1] = FrameCbStride(fr);
        sp[2] = pb + (FrameCrPlane(fr) - base);
        ss[2] = FrameCrStride(fr);
      } else {
        sp[0] = pb;
        ss[0] = fr.nStride[0];
      }
      SwsContext* ctx = sws_getContext(c.w, c.h & ~1, (AVPixelFormat)fmtSrc, c.dw, c.dh,
                                       (AVPixelFormat)fmtDst, SWS_BICUBLIN, nullptr, nullptr, nullptr);
      ASSERT_NE(nullptr, ctx);
      const FrameRecord& out = *conv->OutFrame();
      std::vector<uint8_t> ref((size_t)c.dw * c.dh * 8, 0);
      uint8_t* dp[4] = {};
      int ds[4] = {};
      const uint8_t* outBlock = out.nLayout == FRAME_LAYOUT_PACKED ? out.pBits : out.pPlane[0];
      if (out.nLayout == FRAME_LAYOUT_PACKED) {
        dp[0] = ref.data();
        ds[0] = c.dst == FOURCC_NV12 ? c.dw : (out.bmiHeader.biBitCount / 8) * c.dw;
        if (c.dst == FOURCC_NV12) {
          dp[1] = ref.data() + c.dw * c.dh;
          ds[1] = out.nStride[1];
        }
      } else {
        for (int i = 0; i < 3; ++i) {
          dp[i] = out.pPlane[i] ? ref.data() + (out.pPlane[i] - outBlock) : nullptr;
          ds[i] = out.nStride[i];
        }
      }
      sws_scale(ctx, sp, ss, 0, c.h & ~1, dp, ds);
      sws_freeContext(ctx);
      size_t bytes;
      if (out.nLayout == FRAME_LAYOUT_PACKED)
        bytes = c.dst == FOURCC_NV12 ? (size_t)c.dw * c.dh + (size_t)ds[1] * ((c.dh + 1) / 2)
                                     : out.bmiHeader.biSizeImage;
      else if (c.dst == FOURCC_YV12)
        bytes = (size_t)c.dw * c.dh + 2 * (size_t)((c.dw + 1) / 2) * ((c.dh + 1) / 2);
      else
        bytes = (size_t)ds[0] * c.dh;
      EXPECT_EQ(0, memcmp(ref.data(), outBlock, bytes)) << "output differs from one sws_scale call";
    }
  }
}

}  // namespace

// Strong reductions in height of frames whose memory ends right after their last row: the rows
// near the end are read from a copy, and libswscale must not get such a picture in slices
// (it asserts or faults beyond a fourfold reduction). A uniform picture stays uniform.
TEST(ScalingPathTest, StrongHeightReductionOfATightFrame) {
  const struct {
    const char* what;
    int w, h, s0, s1, outW, outH;
  } kCases[] = {
      {"640x480 to 64x6", 640, 480, 640, 320, 64, 6},
      {"41x41 with wide chroma rows to 19x6", 41, 41, 41, 51, 19, 6},
      {"640x480 to 320x2", 640, 480, 640, 320, 320, 2},
      {"fourfold, still in slices", 320, 96, 320, 160, 160, 24},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_YV12, c.w, c.h);
    FakeSource src(cfg);
    const int crows = (c.h + 1) / 2;
    src.PublishPlanar({std::vector<uint8_t>((size_t)c.s0 * c.h, 100),
                       std::vector<uint8_t>((size_t)c.s1 * crows, 120),
                       std::vector<uint8_t>((size_t)c.s1 * crows, 130)},
                      {c.s0, c.s1, c.s1, 0}, c.w, c.h, 1);
    auto* conv = new CColorConverterSourceEx();
    conv->AddRef();
    ASSERT_EQ(S_OK, conv->SetSrcStream(&src));
    conv->SetOutFourCC(FOURCC_NV12);
    conv->SetOutSize(c.outW, c.outH);
    conv->Control(CAPTURE_CMD_PACED_PULL, nullptr);
    ASSERT_EQ(S_OK, conv->Start());  // converts the waiting frame
    src.PublishPlanar({std::vector<uint8_t>((size_t)c.s0 * c.h, 100),
                       std::vector<uint8_t>((size_t)c.s1 * crows, 120),
                       std::vector<uint8_t>((size_t)c.s1 * crows, 130)},
                      {c.s0, c.s1, c.s1, 0}, c.w, c.h, 2);
    FrameRecord* f = nullptr;
    ASSERT_EQ(S_OK, conv->LockFrame(&f));
    ASSERT_NE(nullptr, f);
    // NV12 in one block: luma rows of outW bytes, then interleaved chroma pairs.
    const uint8_t* y = f->pBits;
    const uint8_t* uv = f->pBits + (size_t)c.outW * c.outH;
    for (int i = 0; i < c.outW * c.outH; ++i) ASSERT_NEAR(100, y[i], 1) << "luma " << i;
    for (int i = 0; i < (c.outW + 1) / 2 * ((c.outH + 1) / 2); ++i) {
      ASSERT_NEAR(120, uv[2 * i], 1) << "Cb " << i;
      ASSERT_NEAR(130, uv[2 * i + 1], 1) << "Cr " << i;
    }
    conv->UnlockFrame(f);
    conv->Release();
  }
}
