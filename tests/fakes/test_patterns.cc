/*
 * Paints synthetic video frames from a colour function of x and y, and reads single pixels back so
 * that tests can compare them with expected colours. MakeFrame sorts the four-character code into
 * a storage kind, converts the colours where that kind is YUV, and fills a byte buffer together
 * with a FrameRecord whose pointers lead into it. The publish functions copy both and rebase the
 * pointers before handing them to a FakeSource. ReadRgb and ReadYuv work from the record alone, so
 * the strides and plane positions they derive have to agree with those MakeFrame lays out.
 */
#include "fakes/test_patterns.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fakes/fake_source.h"

namespace testpat {

namespace {

struct Coeffs {
  double kr, kb;
};
// Luma weights of red and blue; green's is the remainder to 1. Any matrix other than kBT709 gets
// the 0.299 / 0.114 pair.
Coeffs CoeffsOf(Matrix m) { return m == Matrix::kBT709 ? Coeffs{0.2126, 0.0722} : Coeffs{0.299, 0.114}; }

uint8_t Clamp8(double v) {
  const long r = lround(v);
  return (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
}

enum class Kind { kRgb32, kRgb24, kRB10, kPacked422, kYV12, kNV12, kUnknown };

Kind KindOf(uint32_t fourcc) {
  switch (fourcc) {
    case FOURCC_BGRA:
    case FOURCC_RGBA:
    case FOURCC_ARGB:
    case FOURCC_ABGR:
      return Kind::kRgb32;
    case FOURCC_RGB:
      return Kind::kRgb24;
    case FOURCC_RB10:
      return Kind::kRB10;
    case FOURCC_YUY2:
    case FOURCC_UYVY:
    case FOURCC_yuv2:
    case FOURCC_YUV2:
      return Kind::kPacked422;
    case FOURCC_YV12:
      return Kind::kYV12;
    case FOURCC_NV12:
      return Kind::kNV12;
    default:
      return Kind::kUnknown;
  }
}

// Aborts rather than returning, so a wrong code in a test cannot pass as a wrong picture, and the
// default branches that call it need no return value.
[[noreturn]] void Fail(const char* what, uint32_t fourcc) {
  fprintf(stderr, "test_patterns: %s for %s\n", what, FourCCName(fourcc).c_str());
  abort();
}

// Byte positions of R, G, B, A within a 4-byte pixel (A -1: none), for the RGB codes; RB10 is
// read as BGRA.
void RgbOrder(uint32_t fourcc, int* r, int* g, int* b, int* a) {
  switch (fourcc) {
    case FOURCC_BGRA:
    case FOURCC_RB10:
      *b = 0, *g = 1, *r = 2, *a = 3;
      return;
    case FOURCC_RGBA:
      *r = 0, *g = 1, *b = 2, *a = 3;
      return;
    case FOURCC_ARGB:
      *a = 0, *r = 1, *g = 2, *b = 3;
      return;
    case FOURCC_ABGR:
      *a = 0, *b = 1, *g = 2, *r = 3;
      return;
    case FOURCC_RGB:
      *b = 0, *g = 1, *r = 2, *a = -1;
      return;
    default:
      Fail("not an RGB code", fourcc);
  }
}

// Offsets of Y0, Cb, Y1, Cr in a 4:2:2 pair.
void PairOrder(uint32_t fourcc, int* y0, int* cb, int* y1, int* cr) {
  if (fourcc == FOURCC_YUY2)
    *y0 = 0, *cb = 1, *y1 = 2, *cr = 3;
  else
    *cb = 0, *y0 = 1, *cr = 2, *y1 = 3;
}

// Repeats the top two bits at the bottom so that both ends of the range are reached: 255 gives
// 1020 | 3 = 1023 and 0 stays 0, where a plain shift would stop at 1020.
uint16_t To10(uint8_t v) { return (uint16_t)((v << 2) | (v >> 6)); }

// Per-pixel exact Y', Cb, Cr of a picture and the rounded chroma means over groups of gx x gy.
struct YuvPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> y;
  std::vector<double> cb, cr;  // exact, per pixel
  uint8_t ChromaMean(const std::vector<double>& c, int gx, int gy, int cx, int cy) const {
    double sum = 0;
    int n = 0;
    // Groups are cut off at the right and bottom edges and n counts only the pixels present: with
    // w = 5 and gx = 2, group 2 holds column 4 alone. cx and cy must name a group that starts
    // inside the picture, or n would be 0.
    for (int yy = cy * gy; yy < std::min(h, cy * gy + gy); ++yy)
      for (int xx = cx * gx; xx < std::min(w, cx * gx + gx); ++xx, ++n) sum += c[(size_t)yy * w + xx];
    return Clamp8(sum / n);
  }
};

// Luma is rounded here, but chroma stays in doubles until ChromaMean has averaged it, so each
// stored chroma sample is rounded once and not twice.
YuvPicture MakeYuv(int w, int h, const ColourFn& colour, Matrix m) {
  YuvPicture p;
  p.w = w;
  p.h = h;
  p.y.resize((size_t)w * h);
  p.cb.resize((size_t)w * h);
  p.cr.resize((size_t)w * h);
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      double Y, Cb, Cr;
      RgbToYuvExact(colour(xx, yy), m, &Y, &Cb, &Cr);
      const size_t i = (size_t)yy * w + xx;
      p.y[i] = Clamp8(Y);
      p.cb[i] = Cb;
      p.cr[i] = Cr;
    }
  return p;
}

FrameRecord BaseRecord(uint32_t layout) {
  // Zeroes the pointers and strides too. Find420 depends on that: a null pPlane[1] tells it that
  // the chroma follows the luma in one block.
  FrameRecord r{};
  r.nFrameType = FRAME_TYPE_PICTURE;
  r.nDataKind = FRAME_DATAKIND_PICTURE;
  r.nLayout = layout;
  r.nSequence = 1;
  return r;
}

void SetHeader(FrameRecord* r, int w, int h, int bits, size_t bytes, uint8_t* p) {
  r->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  r->bmiHeader.biWidth = w;
  // The height is positive for either row order, so the header does not tell a bottom-up frame
  // from a top-down one; whoever reads the frame has to know.
  r->bmiHeader.biHeight = h;
  r->bmiHeader.biPlanes = 1;
  r->bmiHeader.biBitCount = (WORD)bits;
  r->bmiHeader.biCompression = BI_RGB;
  r->bmiHeader.biSizeImage = (DWORD)bytes;
  r->pBits = p;
}

// Where the planes of a 4:2:0 record are: luma, Cb, Cr with their strides.
struct Planes420 {
  const uint8_t* y;
  const uint8_t* cb;  // NV12: the interleaved plane
  const uint8_t* cr;
  int ys, cs;
};

// Repeats MakeFrame's 4:2:0 placement from the record: a packed buffer, separate plane pointers,
// or a single plane pointer with the chroma behind the luma. A change to the placement there has
// to be made here as well.
Planes420 Find420(const FrameRecord& f, Kind k) {
  const int w = FrameWidth(f), h = FrameHeight(f);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Planes420 p{};
  if (f.nLayout == FRAME_LAYOUT_PACKED) {
    const uint8_t* base = f.pBits;
    if (k == Kind::kNV12) {
      p.ys = f.nStride[0] > 0 ? f.nStride[0] : w;
      p.cs = f.nStride[1] > 0 ? f.nStride[1] : 2 * cw;
      p.y = base;
      p.cb = base + (size_t)p.ys * h;
    } else {
      // Packed YV12 rows have no padding and nStride is not consulted. Cr comes first, then Cb.
      p.ys = w;
      p.cs = cw;
      p.y = base;
      p.cr = base + (size_t)w * h;
      p.cb = p.cr + (size_t)cw * ch;
    }
    return p;
  }
  p.y = f.pPlane[0];
  p.ys = f.nStride[0];
  if (f.pPlane[1]) {
    // The record's nPlaneOrder says which chroma plane is which (NV12's one plane at index 1).
    p.cb = k == Kind::kNV12 ? f.pPlane[1] : FrameCbPlane(f);
    p.cr = k == Kind::kNV12 ? f.pPlane[2] : FrameCrPlane(f);
    p.cs = k == Kind::kNV12 ? f.nStride[1] : FrameCbStride(f);
    return p;
  }
  if (k == Kind::kNV12) {
    // Without a stride of its own, NV12 chroma takes the luma stride, widened if it cannot hold
    // whole pairs: luma stride 5 at width 5 gives max(5, 6) = 6.
    p.cs = f.nStride[1] > 0 ? f.nStride[1] : std::max(p.ys, 2 * cw);
    p.cb = p.y + (size_t)p.ys * h;
  } else {
    p.cs = f.nStride[1] > 0 ? f.nStride[1] : (p.ys + 1) / 2;
    p.cr = p.y + (size_t)p.ys * h;
    p.cb = p.cr + (size_t)p.cs * ch;
  }
  return p;
}

}  // namespace

// ---- the equations ------------------------------------------------------------------------

void RgbToYuvExact(Rgba c, Matrix m, double* y, double* cb, double* cr) {
  RgbToYuvExact((double)c.r, (double)c.g, (double)c.b, m, y, cb, cr);
}

// Fixed-point full-range luma, scaled by 65536, with 32768 added as the rounding half. The weights
// add up to 65535, and white still gives 255 after a shift by 16.
int64_t JfifLumaSum(int r, int g, int b) { return 19595LL * r + 38469LL * g + 7471LL * b + 32768; }
// The weights of this term and of the Cr term each add up to 1, not 0, so a grey pixel contributes
// just its own level, which is far too little to move the result from 128.
int64_t JfifCbTerm(int r, int g, int b) { return -11055LL * r - 21712LL * g + 32768LL * b; }
int64_t JfifCrTerm(int r, int g, int b) { return 32768LL * r - 27439LL * g - 5328LL * b; }
int JfifChromaOf(int64_t sumOfFourTerms) {
  // 8421376 is 128 x 65536 plus the rounding half, once per term; the shift by 18 removes the
  // scale and divides by four. Four pure blue pixels reach exactly 256, hence the upper limit. The
  // lowest possible sum still gives 1, so no lower limit is needed.
  const int64_t v = (sumOfFourTerms + 4 * 8421376LL) >> 18;
  return v > 255 ? 255 : (int)v;
}

// Limited range: luma spans 16 to 235 and chroma 128 plus or minus 112, neither rounded nor
// clamped. Pure red with the 0.299 / 0.114 weights has E = 0.299, so Y is about 81.48, Cb about
// 90.20 and Cr 240.
void RgbToYuvExact(double r, double g, double b, Matrix m, double* y, double* cb, double* cr) {
  const Coeffs k = CoeffsOf(m);
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double E = k.kr * R + (1.0 - k.kr - k.kb) * G + k.kb * B;
  *y = 16.0 + 219.0 * E;
  *cb = 128.0 + 224.0 * (B - E) / (2.0 * (1.0 - k.kb));
  *cr = 128.0 + 224.0 * (R - E) / (2.0 * (1.0 - k.kr));
}

Yuv RgbToYuv(Rgba c, Matrix m) {
  double y, cb, cr;
  RgbToYuvExact(c, m, &y, &cb, &cr);
  return Yuv{Clamp8(y), Clamp8(cb), Clamp8(cr)};
}

// Solves the same equations backwards: red and blue from their colour differences, then green from
// what remains of the luma. Inputs already rounded to bytes do not always return the starting
// colour: red stored as (81, 90, 240) comes back with R = 254, so comparisons need a tolerance.
Rgba YuvToRgb(Yuv c, Matrix m) {
  const Coeffs k = CoeffsOf(m);
  const double E = (c.y - 16.0) / 219.0;
  const double Pb = (c.u - 128.0) / 224.0, Pr = (c.v - 128.0) / 224.0;
  const double R = E + 2.0 * (1.0 - k.kr) * Pr;
  const double B = E + 2.0 * (1.0 - k.kb) * Pb;
  const double G = (E - k.kr * R - k.kb * B) / (1.0 - k.kr - k.kb);
  return Rgba{Clamp8(R * 255.0), Clamp8(G * 255.0), Clamp8(B * 255.0), 255};
}

// ---- codes --------------------------------------------------------------------------------

const std::vector<uint32_t>& AllFourCCs() {
  // Holds the same codes as the cases of KindOf; a code added there has to be added here by hand.
  static const std::vector<uint32_t> codes = {
      FOURCC_UYVY, FOURCC_YUY2, FOURCC_yuv2, FOURCC_YV12, FOURCC_ABGR, FOURCC_ARGB,
      FOURCC_BGRA, FOURCC_RGBA, FOURCC_RGB,  FOURCC_NV12, FOURCC_RB10, FOURCC_YUV2};
  return codes;
}

bool IsYuvFourCC(uint32_t fourcc) {
  const Kind k = KindOf(fourcc);
  return k == Kind::kPacked422 || k == Kind::kYV12 || k == Kind::kNV12;
}

// Reads the lowest byte first, so 0x32315659 becomes "YV12". Spaces turn into underscores, which
// keeps the padding of short codes visible.
std::string FourCCName(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = (char)((fourcc >> (8 * i)) & 0xFF);
    s += (c == ' ') ? '_' : c;
  }
  return s;
}

// ---- pictures -----------------------------------------------------------------------------

Rgba BlockGrid::At(int x, int y, int w, int h) const {
  // The cell bounds are half-open, so neighbouring cells can share an edge without both claiming
  // its pixels. The first cell that matches wins, and a point in no cell is black.
  for (int i = 0; i < Count(); ++i)
    if (x >= Left(i, w) && x < Right(i, w) && y >= Top(i, h) && y < Bottom(i, h))
      return colours[(size_t)i];
  return kBlack;
}

ColourFn BlockGrid::Fn(int w, int h) const {
  // The function holds its own copy of the grid, so it stays usable after the grid it came from is
  // gone.
  const BlockGrid g = *this;
  return [g, w, h](int x, int y) { return g.At(x, y, w, h); };
}

BlockGrid StandardBlocks() {
  BlockGrid g;
  g.cols = 4;
  g.rows = 2;
  g.colours = {kBlack, kWhite, kGrey, kRed, kGreen, kBlue, kYellow, kOrange};
  return g;
}

// Red sits in bits 20 to 29, green in 10 to 19, blue in 0 to 9 and extra in the top two. Each
// value is masked, so one that is too large wraps within its field and does not spill into the
// next.
uint32_t RB10Word(uint32_t r10, uint32_t g10, uint32_t b10, uint32_t extra) {
  return ((r10 & 1023u) << 20) | ((g10 & 1023u) << 10) | (b10 & 1023u) | ((extra & 3u) << 30);
}

// Lays rows out without padding and points the record into f.storage, which therefore must not be
// resized once the record is filled. bBottomUp affects packed RGB and packed 4:2:2 only; elsewhere
// it is ignored. kNatural means a packed record for RGB and NV12, and a planar one for 4:2:2 and
// YV12.
TestFrame MakeFrame(uint32_t fourcc, int w, int h, const ColourFn& colour, Matrix m,
                    Layout layout, bool bBottomUp) {
  if (w <= 0 || h <= 0) Fail("bad size", fourcc);
  TestFrame f;
  f.fourcc = fourcc;
  f.width = w;
  f.height = h;
  const Kind k = KindOf(fourcc);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (k) {
    case Kind::kRgb32:
    case Kind::kRgb24:
    case Kind::kRB10: {
      const int bpp = k == Kind::kRgb24 ? 3 : 4;
      const size_t stride = (size_t)bpp * w;
      f.storage.assign(stride * h, 0);
      for (int y = 0; y < h; ++y) {
        const int row = (layout == Layout::kPlanes || layout == Layout::kOneBlock || !bBottomUp)
                            ? y
                            : h - 1 - y;
        for (int x = 0; x < w; ++x) {
          uint8_t* p = f.storage.data() + (size_t)row * stride + (size_t)x * bpp;
          const Rgba c = colour(x, y);
          if (k == Kind::kRB10) {
            const uint32_t word = RB10Word(To10(c.r), To10(c.g), To10(c.b));
            memcpy(p, &word, 4);
            continue;
          }
          int ri, gi, bi, ai;
          RgbOrder(fourcc, &ri, &gi, &bi, &ai);
          p[ri] = c.r;
          p[gi] = c.g;
          p[bi] = c.b;
          if (ai >= 0) p[ai] = c.a;
        }
      }
      if (layout == Layout::kPlanes || layout == Layout::kOneBlock) {
        f.record = BaseRecord(FRAME_LAYOUT_PLANAR);
        f.record.nPlaneWidth = w;
        f.record.nPlaneHeight = h;
        f.record.pPlane[0] = f.storage.data();
        f.record.nStride[0] = (int32_t)stride;
      } else {
        f.record = BaseRecord(FRAME_LAYOUT_PACKED);
        SetHeader(&f.record, w, h, bpp * 8, f.storage.size(), f.storage.data());
      }
      return f;
    }
    case Kind::kPacked422: {
      const YuvPicture yp = MakeYuv(w, h, colour, m);
      // Only an explicit kPacked gives a packed record here; every other layout gives one plane
      // with rows of whole pairs.
      const bool packed = layout == Layout::kPacked;
      // A layout-0 row is 2 x width bytes: of an odd width's last pair only what fits is kept.
      const size_t stride = packed ? (size_t)2 * w : (size_t)4 * cw;
      f.storage.assign(stride * h, 0);
      int y0o, cbo, y1o, cro;
      PairOrder(fourcc, &y0o, &cbo, &y1o, &cro);
      for (int y = 0; y < h; ++y) {
        const int row = packed && bBottomUp ? h - 1 - y : y;
        uint8_t* r = f.storage.data() + (size_t)row * stride;
        for (int px = 0; px < cw; ++px) {
          // The last pair of an odd width has no second pixel, so its luma is repeated: at w = 5,
          // pair 2 uses column 4 twice.
          const int x0 = 2 * px, x1 = std::min(2 * px + 1, w - 1);
          uint8_t pair[4];
          pair[y0o] = yp.y[(size_t)y * w + x0];
          pair[y1o] = yp.y[(size_t)y * w + x1];
          pair[cbo] = yp.ChromaMean(yp.cb, 2, 1, px, y);
          pair[cro] = yp.ChromaMean(yp.cr, 2, 1, px, y);
          const size_t at = (size_t)4 * px;
          // At w = 5 a packed row has 10 bytes and pair 2 starts at byte 8, so 2 bytes are copied;
          // a full copy would run into the next row or past the buffer.
          memcpy(r + at, pair, std::min<size_t>(4, stride - at));
        }
      }
      if (packed) {
        f.record = BaseRecord(FRAME_LAYOUT_PACKED);
        SetHeader(&f.record, w, h, 16, f.storage.size(), f.storage.data());
      } else {
        f.record = BaseRecord(FRAME_LAYOUT_PLANAR);
        f.record.nPlaneWidth = w;
        f.record.nPlaneHeight = h;
        f.record.pPlane[0] = f.storage.data();
        f.record.nStride[0] = (int32_t)stride;
      }
      return f;
    }
    case Kind::kYV12:
    case Kind::kNV12: {
      const YuvPicture yp = MakeYuv(w, h, colour, m);
      const bool nv12 = k == Kind::kNV12;
      const Layout lay =
          layout == Layout::kNatural ? (nv12 ? Layout::kPacked : Layout::kPlanes) : layout;
      // Chroma stride: NV12 pairs; in one layout-1 block the NV12 chroma stride is the luma
      // stride widened to whole pairs, as the converter finds it.
      const size_t ys = (size_t)w;
      const size_t cs = nv12 ? (size_t)2 * cw : (size_t)cw;
      // Both kinds need the same total. At 5 x 3, luma takes 15 bytes; NV12 adds one plane of 6 x
      // 2 and YV12 two of 3 x 2, 27 bytes either way.
      const size_t ysize = ys * h, csize = cs * ch;
      f.storage.assign(ysize + (nv12 ? csize : 2 * csize), 0);
      uint8_t* Y = f.storage.data();
      for (int y = 0; y < h; ++y) memcpy(Y + (size_t)y * ys, &yp.y[(size_t)y * w], (size_t)w);
      uint8_t *Cb, *Cr;
      // Separate planes: Cb then Cr; one block: the standard Cr, Cb order.
      if (nv12) {
        Cb = Y + ysize;
        Cr = Cb + 1;
      } else if (lay == Layout::kPlanes) {
        Cb = Y + ysize;
        Cr = Cb + csize;
      } else {
        Cr = Y + ysize;
        Cb = Cr + csize;
      }
      const size_t step = nv12 ? 2 : 1;
      for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
          Cb[(size_t)cy * cs + cx * step] = yp.ChromaMean(yp.cb, 2, 2, cx, cy);
          Cr[(size_t)cy * cs + cx * step] = yp.ChromaMean(yp.cr, 2, 2, cx, cy);
        }
      if (lay == Layout::kPacked) {
        f.record = BaseRecord(FRAME_LAYOUT_PACKED);
        // The byte count comes from the storage because 12 bits per pixel falls short for odd
        // sizes: 5 x 3 would give 22.5, not 27.
        SetHeader(&f.record, w, h, 12, f.storage.size(), f.storage.data());
        return f;
      }
      f.record = BaseRecord(FRAME_LAYOUT_PLANAR);
      f.record.nPlaneWidth = w;
      f.record.nPlaneHeight = h;
      f.record.pPlane[0] = Y;
      f.record.nStride[0] = (int32_t)ys;
      // For kOneBlock the chroma pointers stay null, which sends Find420 down its contiguous path.
      if (lay == Layout::kPlanes) {
        f.record.pPlane[1] = Cb;
        f.record.nStride[1] = (int32_t)cs;
        if (!nv12) {
          f.record.pPlane[2] = Cr;
          f.record.nStride[2] = (int32_t)cs;
        }
      }
      return f;
    }
    default:
      Fail("unknown code", fourcc);
  }
}

namespace {
// A copy of the frame's record and storage, its pointers rebased into the copy.
FrameRecord RebasedCopy(const TestFrame& frame, std::vector<uint8_t>* pCopy) {
  std::vector<uint8_t>& copy = *pCopy;
  copy = frame.storage;
  FrameRecord r = frame.record;
  const uint8_t* oldBase = frame.storage.data();
  // Carries over each pointer's offset from the old storage and keeps null as null. It relies on
  // the copy having been filled already, since that assignment sets the buffer's address.
  auto rebase = [&](uint8_t* p) -> uint8_t* {
    return p ? copy.data() + (p - oldBase) : nullptr;
  };
  if (r.nLayout == FRAME_LAYOUT_PACKED) {
    r.pBits = rebase(r.pBits);
  } else {
    for (auto& p : r.pPlane) p = rebase(p);
  }
  return r;
}
}  // namespace

void PublishFrame(FakeSource& source, const TestFrame& frame, int64_t seq) {
  std::vector<uint8_t> copy;
  FrameRecord r = RebasedCopy(frame, &copy);
  r.nSequence = seq;
  // Moving the vector hands over its buffer at the same address, so the pointers just rebased in r
  // remain valid.
  source.PublishRecord(r, std::move(copy));
}

void PublishFrameAfterLast(FakeSource& source, const TestFrame& frame) {
  std::vector<uint8_t> copy;
  // Unlike PublishFrame, this leaves the sequence number as it stands in the frame's record.
  const FrameRecord r = RebasedCopy(frame, &copy);
  source.PublishRecordAfterLast(r, std::move(copy));
}

// ---- reading back -------------------------------------------------------------------------

int FrameWidth(const FrameRecord& f) {
  return f.nLayout == FRAME_LAYOUT_PACKED ? f.bmiHeader.biWidth : f.nPlaneWidth;
}

int FrameHeight(const FrameRecord& f) {
  // A bitmap header may carry a negative height to mark top-down rows; only the size matters here.
  return f.nLayout == FRAME_LAYOUT_PACKED ? abs(f.bmiHeader.biHeight) : f.nPlaneHeight;
}

namespace {

// Rows are counted in memory order, so in a bottom-up frame y = 0 is the bottom row of the
// picture. The packed stride comes from the bit count without rounding up to four bytes, as
// MakeFrame writes it: 15 bytes for 24-bit pixels at width 5.
const uint8_t* PixelOfPacked(const FrameRecord& f, int bpp, int x, int y) {
  const size_t stride = f.nLayout == FRAME_LAYOUT_PACKED
                            ? (size_t)(f.bmiHeader.biBitCount / 8) * f.bmiHeader.biWidth
                            : (size_t)f.nStride[0];
  const uint8_t* base = f.nLayout == FRAME_LAYOUT_PACKED ? f.pBits : f.pPlane[0];
  return base + (size_t)y * stride + (size_t)x * bpp;
}

}  // namespace

// RB10 is not unpacked: its four bytes come back as if they were BGRA, so the 10-bit fields have
// to be taken from ReadRB10.
Rgba ReadRgb(const FrameRecord& f, uint32_t fourcc, int x, int y) {
  const Kind k = KindOf(fourcc);
  if (k != Kind::kRgb32 && k != Kind::kRgb24 && k != Kind::kRB10) Fail("ReadRgb", fourcc);
  const uint8_t* p = PixelOfPacked(f, k == Kind::kRgb24 ? 3 : 4, x, y);
  int ri, gi, bi, ai;
  RgbOrder(fourcc, &ri, &gi, &bi, &ai);
  return Rgba{p[ri], p[gi], p[bi], ai >= 0 ? p[ai] : (uint8_t)255};
}

uint32_t ReadRB10(const FrameRecord& f, int x, int y) {
  uint32_t word;
  memcpy(&word, PixelOfPacked(f, 4, x, y), 4);
  return word;
}

Yuv ReadYuv(const FrameRecord& f, uint32_t fourcc, int x, int y) {
  const Kind k = KindOf(fourcc);
  if (k == Kind::kPacked422) {
    // Clearing the lowest bit of x finds the start of the pair: x = 5 reads the pair at byte 8 and
    // takes its second luma.
    const uint8_t* pair = PixelOfPacked(f, 2, x & ~1, y);
    int y0o, cbo, y1o, cro;
    PairOrder(fourcc, &y0o, &cbo, &y1o, &cro);
    return Yuv{pair[(x & 1) ? y1o : y0o], pair[cbo], pair[cro]};
  }
  if (k != Kind::kYV12 && k != Kind::kNV12) Fail("ReadYuv", fourcc);
  const Planes420 p = Find420(f, k);
  const uint8_t Y = p.y[(size_t)y * p.ys + x];
  if (k == Kind::kNV12) {
    // Halving both coordinates picks the one chroma sample stored for a 2 x 2 group, with no
    // interpolation: pixel (5, 3) uses column 2, row 1.
    const uint8_t* c = p.cb + (size_t)(y / 2) * p.cs + (size_t)(x / 2) * 2;
    return Yuv{Y, c[0], c[1]};
  }
  return Yuv{Y, p.cb[(size_t)(y / 2) * p.cs + x / 2], p.cr[(size_t)(y / 2) * p.cs + x / 2]};
}

// Gives the largest difference in a single channel, not a sum, so a tolerance applies to each
// channel separately. Alpha counts only on request.
int MaxDiff(Rgba a, Rgba b, bool withAlpha) {
  int d = std::max({abs(a.r - b.r), abs(a.g - b.g), abs(a.b - b.b)});
  if (withAlpha) d = std::max(d, abs(a.a - b.a));
  return d;
}

int MaxDiff(Yuv a, Yuv b) { return std::max({abs(a.y - b.y), abs(a.u - b.u), abs(a.v - b.v)}); }

std::string ToString(Rgba c) {
  char buf[64];
  snprintf(buf, sizeof buf, "RGBA(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
  return buf;
}

std::string ToString(Yuv c) {
  char buf[64];
  snprintf(buf, sizeof buf, "YCbCr(%d,%d,%d)", c.y, c.u, c.v);
  return buf;
}

}  // namespace testpat
