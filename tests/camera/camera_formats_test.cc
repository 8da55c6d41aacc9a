// Every code of the pixel-format table through the camera adapter: every source code (and
// MJPG) to BGRA 320 x 240, and a YUY2 source to every target code. The pictures hold four
// blocks of known colours; sources are built from them with the BT.601 limited-range equations
// (not with libswscale), and the adapter's frames are read in their own shape and compared with
// the same equations.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"
#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"

namespace {

constexpr int kSrcW = 64, kSrcH = 48;    // source pictures
constexpr int kOutW = 320, kOutH = 240;  // the adapter's output

struct Rgb {
  int r, g, b;
};
struct Yuv {
  int y, u, v;
};

// Blocks of 2 x 2 quadrants: top left, top right, bottom left, bottom right. Saturated and
// mixed colours, so a swapped channel or plane, a mirrored or turned picture all show.
const Rgb kBlocks[4] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 210}, {200, 200, 200}};

int Clamp8(double v) { return std::min(255, std::max(0, (int)lround(v))); }

// BT.601, limited range: the colour a YUV source holds for an RGB colour.
Yuv ToYuv(Rgb c) {
  return {Clamp8(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255),
          Clamp8(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255),
          Clamp8(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255)};
}

// Which block a pixel of a w x h picture lies in.
int BlockOf(int x, int y, int w, int h) { return (y >= h / 2) * 2 + (x >= w / 2); }

// The centre of block q in a w x h picture.
void BlockCentre(int q, int w, int h, int* x, int* y) {
  *x = (q % 2) * (w / 2) + w / 4;
  *y = (q / 2) * (h / 2) + h / 4;
}

FakeSourceConfig SourceConfig(uint32_t fourcc) { return FakeSourceConfig::Of(fourcc, kSrcW, kSrcH); }

// Byte positions of red, green, blue in the packed 32-bit codes (memory order).
struct PackedOrder {
  uint32_t fourcc;
  const char* name;
  int r, g, b, a;
};
const PackedOrder kPacked32[] = {{FOURCC_BGRA, "BGRA", 2, 1, 0, 3},
                                 {FOURCC_ARGB, "ARGB", 1, 2, 3, 0},
                                 {FOURCC_ABGR, "ABGR", 3, 2, 1, 0},
                                 {FOURCC_RGBA, "RGBA", 0, 1, 2, 3},
                                 // RB10 frames go through the scaler as 32-bit BGRA.
                                 {FOURCC_RB10, "RB10", 2, 1, 0, 3}};

// Packed 4:2:2 codes: byte offsets of Y0, U, Y1, V in each 4-byte pair of pixels.
struct Order422 {
  uint32_t fourcc;
  const char* name;
  int y0, u, y1, v;
};
const Order422 k422[] = {{FOURCC_YUY2, "YUY2", 0, 1, 2, 3},
                         {FOURCC_UYVY, "UYVY", 1, 0, 3, 2},
                         {FOURCC_yuv2, "yuv2", 1, 0, 3, 2},
                         {FOURCC_YUV2, "YUV2", 1, 0, 3, 2}};

// An RB10 word: red in bits 20-29, green in 10-19, blue in 0-9, each 8-bit value widened to
// 10 bits.
uint32_t Rb10Word(Rgb c) {
  auto ten = [](int v) { return (uint32_t)(v << 2 | v >> 6); };
  return ten(c.r) << 20 | ten(c.g) << 10 | ten(c.b);
}

// Publishes the block picture in the given source code.
void PublishBlocks(FakeSource* src, uint32_t fourcc, int64_t seq) {
  const int w = kSrcW, h = kSrcH;
  if (fourcc == FOURCC_RB10) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t word = Rb10Word(kBlocks[BlockOf(x, y, w, h)]);
        memcpy(&p[((size_t)y * w + x) * 4], &word, 4);
      }
    src->PublishPacked(std::move(p), w, h, 32, seq);
    return;
  }
  for (const PackedOrder& o : kPacked32) {
    if (o.fourcc != fourcc) continue;
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb& c = kBlocks[BlockOf(x, y, w, h)];
        uint8_t* q = &p[((size_t)y * w + x) * 4];
        q[o.r] = (uint8_t)c.r;
        q[o.g] = (uint8_t)c.g;
        q[o.b] = (uint8_t)c.b;
        q[o.a] = 255;
      }
    src->PublishPacked(std::move(p), w, h, 32, seq);
    return;
  }
  if (fourcc == FOURCC_RGB) {
    std::vector<uint8_t> p((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb& c = kBlocks[BlockOf(x, y, w, h)];
        uint8_t* q = &p[((size_t)y * w + x) * 3];
        q[0] = (uint8_t)c.b;
        q[1] = (uint8_t)c.g;
        q[2] = (uint8_t)c.r;
      }
    src->PublishPacked(std::move(p), w, h, 24, seq);
    return;
  }
  for (const Order422& o : k422) {
    if (o.fourcc != fourcc) continue;
    std::vector<uint8_t> p((size_t)w * h * 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2) {
        Yuv c = ToYuv(kBlocks[BlockOf(x, y, w, h)]);
        uint8_t* q = &p[((size_t)y * w + x) * 2];
        q[o.y0] = q[o.y1] = (uint8_t)c.y;
        q[o.u] = (uint8_t)c.u;
        q[o.v] = (uint8_t)c.v;
      }
    src->PublishPlanar({p}, {w * 2}, w, h, seq);
    return;
  }
  if (fourcc == FOURCC_YV12 || fourcc == FOURCC_NV12) {
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> Y((size_t)w * h), U((size_t)cw * ch), V((size_t)cw * ch), UV((size_t)cw * ch * 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Y[(size_t)y * w + x] = (uint8_t)ToYuv(kBlocks[BlockOf(x, y, w, h)]).y;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        Yuv c = ToYuv(kBlocks[BlockOf(2 * x, 2 * y, w, h)]);
        U[(size_t)y * cw + x] = UV[((size_t)y * cw + x) * 2] = (uint8_t)c.u;
        V[(size_t)y * cw + x] = UV[((size_t)y * cw + x) * 2 + 1] = (uint8_t)c.v;
      }
    if (fourcc == FOURCC_YV12)
      src->PublishPlanar({Y, U, V}, {w, cw, cw}, w, h, seq);
    else
      src->PublishPlanar({Y, UV}, {w, cw * 2}, w, h, seq);
    return;
  }
  if (fourcc == FOURCC_MJPG) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb& c = kBlocks[BlockOf(x, y, w, h)];
        uint8_t* q = &p[((size_t)y * w + x) * 4];
        q[0] = (uint8_t)c.b;
        q[1] = (uint8_t)c.g;
        q[2] = (uint8_t)c.r;
        q[3] = 255;
      }
    src->PublishCoded(EncodeTestJpeg(p.data(), w, h, w * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2), seq);
    return;
  }
  ADD_FAILURE() << "no source picture for this code";
}

// An adapter on a fake source, converting to one target code at 320 x 240.
class AdapterChain {
 public:
  AdapterChain(FakeSource* src, uint32_t target) {
    HRESULT hr = E_FAIL;
    scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(&m_camera));
    obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&m_stream));
    obj->NonDelegatingQueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&m_control));
    obj->NonDelegatingRelease();
    EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(src)), S_OK);
    EXPECT_EQ(m_camera->SetOutInfo(target, kOutW, kOutH), S_OK);
    EXPECT_EQ(m_stream->Start(), S_OK);
  }
  ~AdapterChain() {
    m_control->Control(CAPTURE_CMD_STOP, nullptr);
    m_control->Release();
    m_stream->Release();
    EXPECT_EQ(m_camera->Release(), 0u);
  }
  // The adapter's frame, held until Unlock; null when none came in time.
  FrameRecord* Lock() {
    FrameRecord* f = nullptr;
    WaitUntil([&] {
      m_stream->LockFrame(&f);
      if (f) return true;
      m_stream->UnlockFrame(nullptr);
      return false;
    });
    return f;
  }
  void Unlock(FrameRecord* f) { m_stream->UnlockFrame(f); }

 private:
  ICaptureCamera* m_camera = nullptr;
  ICaptureStreamEx* m_stream = nullptr;
  ICaptureStreamControl* m_control = nullptr;
};

struct CodeName {
  uint32_t fourcc;
  const char* name;
};
const CodeName kSourceCodes[] = {{FOURCC_UYVY, "UYVY"}, {FOURCC_YUY2, "YUY2"}, {FOURCC_yuv2, "yuv2"},
                                 {FOURCC_YV12, "YV12"}, {FOURCC_ABGR, "ABGR"}, {FOURCC_ARGB, "ARGB"},
                                 {FOURCC_BGRA, "BGRA"}, {FOURCC_RGBA, "RGBA"}, {FOURCC_RGB, "RGB "},
                                 {FOURCC_NV12, "NV12"}, {FOURCC_RB10, "RB10"}, {FOURCC_YUV2, "YUV2"},
                                 {FOURCC_MJPG, "MJPG"}};

// The colour the adapter's BGRA output should show for block q of a source in this code: the
// block's colour, except for RB10, whose words the scaler reads as BGRA bytes.
Rgb ExpectedBgr(uint32_t fourcc, int q) {
  const Rgb& c = kBlocks[q];
  if (fourcc != FOURCC_RB10) return c;
  // The table gives RB10 the scaler's BGRA format: the word's bytes 0, 1, 2 are read as blue,
  // green and red.
  uint32_t word = Rb10Word(c);
  return {(int)(word >> 16 & 0xFF), (int)(word >> 8 & 0xFF), (int)(word & 0xFF)};
}

}  // namespace

// Every source code of the table, and MJPG, to BGRA 320 x 240: a packed 32-bit record of that
// size whose four blocks stand where they stood in the source, in their colours.
class CameraSourceCodesTest : public ::testing::TestWithParam<CodeName> {};

TEST_P(CameraSourceCodesTest, ToBgra320x240) {
  const CodeName& code = GetParam();
  FakeSource src{SourceConfig(code.fourcc)};
  PublishBlocks(&src, code.fourcc, 1);
  {
    AdapterChain chain(&src, FOURCC_BGRA);
    FrameRecord* f = chain.Lock();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
    EXPECT_EQ(f->bmiHeader.biWidth, kOutW);
    EXPECT_EQ(f->bmiHeader.biHeight, kOutH);
    EXPECT_EQ(f->bmiHeader.biBitCount, 32);
    EXPECT_EQ(f->bmiHeader.biSizeImage, (DWORD)(kOutW * kOutH * 4));
    // Chroma-subsampled and JPEG sources carry their equations' rounding and coding noise.
    const int tol = (code.fourcc == FOURCC_MJPG) ? 10 : 6;
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE(testing::Message() << "block " << q);
      int x, y;
      BlockCentre(q, kOutW, kOutH, &x, &y);
      const uint8_t* p = f->pBits + ((size_t)y * kOutW + x) * 4;
      Rgb want = ExpectedBgr(code.fourcc, q);
      EXPECT_NEAR(p[2], want.r, tol);
      EXPECT_NEAR(p[1], want.g, tol);
      EXPECT_NEAR(p[0], want.b, tol);
    }
    chain.Unlock(f);
  }
  EXPECT_EQ(src.RefCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, CameraSourceCodesTest, ::testing::ValuesIn(kSourceCodes),
                         [](const testing::TestParamInfo<CodeName>& i) {
                           std::string n = i.param.name;
                           if (n == "RGB ") n = "RGB";
                           if (n == "yuv2") n = "yuv2_lower";
                           return n;
                         });

namespace {

const CodeName kTargetCodes[] = {{FOURCC_UYVY, "UYVY"}, {FOURCC_YUY2, "YUY2"}, {FOURCC_yuv2, "yuv2"},
                                 {FOURCC_YV12, "YV12"}, {FOURCC_ABGR, "ABGR"}, {FOURCC_ARGB, "ARGB"},
                                 {FOURCC_BGRA, "BGRA"}, {FOURCC_RGBA, "RGBA"}, {FOURCC_RGB, "RGB "},
                                 {FOURCC_NV12, "NV12"}, {FOURCC_RB10, "RB10"}, {FOURCC_YUV2, "YUV2"}};

void ExpectYuvNear(int y, int u, int v, Yuv want) {
  EXPECT_NEAR(y, want.y, 3);
  EXPECT_NEAR(u, want.u, 3);
  EXPECT_NEAR(v, want.v, 3);
}

}  // namespace

// A YUY2 source to every target code of the table at 320 x 240: the adapter hands out the
// converter's frame in its own shape (packed 32- or 24-bit, NV12 in one block, planar 4:2:2
// and 4:2:0 records with every plane and stride), and each block has its colour there.
class CameraTargetCodesTest : public ::testing::TestWithParam<CodeName> {};

TEST_P(CameraTargetCodesTest, FromYuy2) {
  const CodeName& code = GetParam();
  const uint32_t t = code.fourcc;
  FakeSource src{SourceConfig(FOURCC_YUY2)};
  PublishBlocks(&src, FOURCC_YUY2, 1);
  AdapterChain chain(&src, t);
  FrameRecord* f = chain.Lock();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nSequence, 0);
  const int w = kOutW, h = kOutH;
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(testing::Message() << "block " << q);
    int x, y;
    BlockCentre(q, w, h, &x, &y);
    const Rgb& rgb = kBlocks[q];
    const Yuv yuv = ToYuv(rgb);
    const PackedOrder* packed = nullptr;
    for (const PackedOrder& o : kPacked32)
      if (o.fourcc == t) packed = &o;
    const Order422* o422 = nullptr;
    for (const Order422& o : k422)
      if (o.fourcc == t) o422 = &o;

    if (packed) {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
      ASSERT_EQ(f->bmiHeader.biBitCount, 32);
      ASSERT_EQ(f->bmiHeader.biWidth, w);
      ASSERT_EQ(f->bmiHeader.biHeight, h);
      ASSERT_EQ(f->bmiHeader.biSizeImage, (DWORD)(w * h * 4));
      const uint8_t* p = f->pBits + ((size_t)y * w + x) * 4;
      EXPECT_NEAR(p[packed->r], rgb.r, 6);
      EXPECT_NEAR(p[packed->g], rgb.g, 6);
      EXPECT_NEAR(p[packed->b], rgb.b, 6);
    } else if (t == FOURCC_RGB) {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
      ASSERT_EQ(f->bmiHeader.biBitCount, 24);
      ASSERT_EQ(f->bmiHeader.biWidth, w);
      ASSERT_EQ(f->bmiHeader.biSizeImage, (DWORD)(w * h * 3));
      const uint8_t* p = f->pBits + ((size_t)y * w + x) * 3;
      EXPECT_NEAR(p[2], rgb.r, 6);
      EXPECT_NEAR(p[1], rgb.g, 6);
      EXPECT_NEAR(p[0], rgb.b, 6);
    } else if (t == FOURCC_NV12) {
      // One block: luma, then the interleaved chroma plane, with both strides in the record;
      // the header gives 12 bits per pixel and the bytes of both planes.
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
      ASSERT_EQ(f->bmiHeader.biWidth, w);
      ASSERT_EQ(f->bmiHeader.biHeight, h);
      ASSERT_EQ(f->bmiHeader.biBitCount, 12);
      ASSERT_EQ(f->nStride[0], w);
      ASSERT_EQ(f->nStride[1], w);
      ASSERT_EQ(f->bmiHeader.biSizeImage, (DWORD)(w * h * 3 / 2));
      const uint8_t* uv = f->pBits + (size_t)w * h + (size_t)(y / 2) * w + (x / 2) * 2;
      ExpectYuvNear(f->pBits[(size_t)y * w + x], uv[0], uv[1], yuv);
    } else if (o422) {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PLANAR);
      ASSERT_EQ(f->nPlaneWidth, w);
      ASSERT_EQ(f->nPlaneHeight, h);
      ASSERT_EQ(f->nStride[0], 2 * w);
      EXPECT_EQ(f->pPlane[1], nullptr);
      EXPECT_EQ(f->pPlane[2], nullptr);
      const uint8_t* p = f->pPlane[0] + (size_t)y * 2 * w + (x & ~1) * 2;
      ExpectYuvNear(p[o422->y0], p[o422->u], p[o422->v], yuv);
      EXPECT_NEAR(p[o422->y1], yuv.y, 3);
    } else if (t == FOURCC_YV12) {
      ASSERT_EQ(f->nLayout, FRAME_LAYOUT_PLANAR);
      ASSERT_EQ(f->nPlaneWidth, w);
      ASSERT_EQ(f->nPlaneHeight, h);
      ASSERT_EQ(f->nStride[0], w);
      ASSERT_EQ(f->nStride[1], w / 2);
      ASSERT_EQ(f->nStride[2], w / 2);
      ASSERT_NE(f->pPlane[1], nullptr);
      ASSERT_NE(f->pPlane[2], nullptr);
      // The scaling path's 4:2:0 record: Cb at index 1, Cr at index 2.
      const size_t c = (size_t)(y / 2) * (w / 2) + x / 2;
      ExpectYuvNear(f->pPlane[0][(size_t)y * w + x], f->pPlane[1][c], f->pPlane[2][c], yuv);
    } else {
      FAIL() << "no reader for this code";
    }
  }
  chain.Unlock(f);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, CameraTargetCodesTest, ::testing::ValuesIn(kTargetCodes),
                         [](const testing::TestParamInfo<CodeName>& i) {
                           std::string n = i.param.name;
                           if (n == "RGB ") n = "RGB";
                           if (n == "yuv2") n = "yuv2_lower";
                           return n;
                         });
