// The image library's functions. The RGB32 conversion has one portable C kernel and, on x86-64,
// SSE2 and AVX2 kernels that compute the same integers; the resize stands on libyuv.
#include "qx_image/qx_image.h"

#include <math.h>
#include <stddef.h>

#include <atomic>

#include <libyuv/scale.h>

#if defined(__GNUC__) && defined(__x86_64__)
#define QX_IMAGE_X86 1
#include <immintrin.h>
#endif

namespace {

// BT.709, limited range, as 15-bit fixed point: round(coefficient * 219/255 * 32768) for luma
// and round(coefficient * 224/255 * 32768) for chroma. The chroma rows each sum to 0, so grey
// gives exactly 128 (kVG is rounded towards zero by 0.46/32768 for that); the luma row sums
// to 28142 (219/255 * 32768 = 28142.9), so white gives 235.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13072, kVB = -1320;
// Offsets with the rounding half folded in: luma from one pixel (15 bits), chroma from the sum
// of a 2 x 2 block (15 bits + 2 for the four pixels).
constexpr int kYOffset = (16 << 15) + (1 << 14);
constexpr int kCOffset = (128 << 17) + (1 << 16);
constexpr int kYShift = 15;
constexpr int kCShift = 17;

// One row pair: two source rows r0, r1 of width pixels (width even) into two luma rows and one
// row of each chroma plane. Every kernel has this shape.
typedef void (*RowPairFn)(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v, int width);

inline uint8_t LumaOf(const uint8_t* p) {
  return (uint8_t)((kYR * p[2] + kYG * p[1] + kYB * p[0] + kYOffset) >> kYShift);
}

// The portable kernel, from column x0 on (the vector kernels finish their rows with it).
void RowPairC(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* u,
              uint8_t* v, int x0, int width) {
  for (int x = x0; x < width; x += 2) {
    const uint8_t* a = r0 + 4 * x;
    const uint8_t* b = r1 + 4 * x;
    y0[x] = LumaOf(a);
    y0[x + 1] = LumaOf(a + 4);
    y1[x] = LumaOf(b);
    y1[x + 1] = LumaOf(b + 4);
    const int sb = a[0] + a[4] + b[0] + b[4];
    const int sg = a[1] + a[5] + b[1] + b[5];
    const int sr = a[2] + a[6] + b[2] + b[6];
    u[x / 2] = (uint8_t)((kUR * sr + kUG * sg + kUB * sb + kCOffset) >> kCShift);
    v[x / 2] = (uint8_t)((kVR * sr + kVG * sg + kVB * sb + kCOffset) >> kCShift);
  }
}

void RowPairPortable(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v, int width) {
  RowPairC(r0, r1, y0, y1, u, v, 0, width);
}

#ifdef QX_IMAGE_X86
// Both vector kernels work on 16-bit lanes: a BGRA pixel read as two 16-bit words is (G:B) and
// (A:R), so masking the low bytes gives B and R side by side and shifting gives G and A; one
// pmaddwd with (kB, kR) and one with (kG, 0) then yield a pixel's weighted sum in a 32-bit
// lane. For chroma the two rows are added as 16-bit words first (sums up to 510), weighted per
// column, and adjacent columns are added as 32-bit lanes: exactly the integers of RowPairC.
inline int32_t Pair16(int lo, int hi) { return (int32_t)(((uint32_t)hi << 16) | (uint16_t)lo); }

// [a0+a1, a2+a3, b0+b1, b2+b3] in SSE2.
inline __m128i AddAdjacent32(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// 16 pixels of each row per step.
void RowPairSSE2(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                 uint8_t* v, int width) {
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i cYBR = _mm_set1_epi32(Pair16(kYB, kYR)), cYG = _mm_set1_epi32(Pair16(kYG, 0));
  const __m128i cUBR = _mm_set1_epi32(Pair16(kUB, kUR)), cUG = _mm_set1_epi32(Pair16(kUG, 0));
  const __m128i cVBR = _mm_set1_epi32(Pair16(kVB, kVR)), cVG = _mm_set1_epi32(Pair16(kVG, 0));
  const __m128i yOff = _mm_set1_epi32(kYOffset), cOff = _mm_set1_epi32(kCOffset);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i ya[4], yb[4], us[4], vs[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i p0 = _mm_loadu_si128((const __m128i*)(r0 + 4 * x + 16 * k));
      const __m128i p1 = _mm_loadu_si128((const __m128i*)(r1 + 4 * x + 16 * k));
      const __m128i br0 = _mm_and_si128(p0, lowBytes), ga0 = _mm_srli_epi16(p0, 8);
      const __m128i br1 = _mm_and_si128(p1, lowBytes), ga1 = _mm_srli_epi16(p1, 8);
      ya[k] = _mm_srai_epi32(
          _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br0, cYBR), _mm_madd_epi16(ga0, cYG)), yOff),
          kYShift);
      yb[k] = _mm_srai_epi32(
          _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br1, cYBR), _mm_madd_epi16(ga1, cYG)), yOff),
          kYShift);
      const __m128i brSum = _mm_add_epi16(br0, br1), gaSum = _mm_add_epi16(ga0, ga1);
      us[k] = _mm_add_epi32(_mm_madd_epi16(brSum, cUBR), _mm_madd_epi16(gaSum, cUG));
      vs[k] = _mm_add_epi32(_mm_madd_epi16(brSum, cVBR), _mm_madd_epi16(gaSum, cVG));
    }
    _mm_storeu_si128((__m128i*)(y0 + x), _mm_packus_epi16(_mm_packs_epi32(ya[0], ya[1]),
                                                          _mm_packs_epi32(ya[2], ya[3])));
    _mm_storeu_si128((__m128i*)(y1 + x), _mm_packus_epi16(_mm_packs_epi32(yb[0], yb[1]),
                                                          _mm_packs_epi32(yb[2], yb[3])));
    const __m128i u0 = _mm_srai_epi32(_mm_add_epi32(AddAdjacent32(us[0], us[1]), cOff), kCShift);
    const __m128i u1 = _mm_srai_epi32(_mm_add_epi32(AddAdjacent32(us[2], us[3]), cOff), kCShift);
    const __m128i v0 = _mm_srai_epi32(_mm_add_epi32(AddAdjacent32(vs[0], vs[1]), cOff), kCShift);
    const __m128i v1 = _mm_srai_epi32(_mm_add_epi32(AddAdjacent32(vs[2], vs[3]), cOff), kCShift);
    const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(u0, u1), _mm_packs_epi32(v0, v1));
    _mm_storel_epi64((__m128i*)(u + x / 2), uv);
    _mm_storel_epi64((__m128i*)(v + x / 2), _mm_unpackhi_epi64(uv, uv));
  }
  RowPairC(r0, r1, y0, y1, u, v, x, width);
}

// Eight chroma samples from the column sums of 16 columns (a: 0..7, b: 8..15). hadd gives
// samples 0 1 4 5 | 2 3 6 7; the 64-bit permute restores 0..7.
__attribute__((target("avx2"))) inline __m256i ChromaAVX2(__m256i a, __m256i b, __m256i cOff) {
  const __m256i s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), cOff), kCShift);
  return _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0));
}

// 32 pixels of each row per step. The 256-bit packs and horizontal adds work within each
// 128-bit half, so the results are put back in order with cross-half permutes.
__attribute__((target("avx2"))) void RowPairAVX2(const uint8_t* r0, const uint8_t* r1,
                                                 uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                 uint8_t* v, int width) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i cYBR = _mm256_set1_epi32(Pair16(kYB, kYR));
  const __m256i cYG = _mm256_set1_epi32(Pair16(kYG, 0));
  const __m256i cUBR = _mm256_set1_epi32(Pair16(kUB, kUR));
  const __m256i cUG = _mm256_set1_epi32(Pair16(kUG, 0));
  const __m256i cVBR = _mm256_set1_epi32(Pair16(kVB, kVR));
  const __m256i cVG = _mm256_set1_epi32(Pair16(kVG, 0));
  const __m256i yOff = _mm256_set1_epi32(kYOffset), cOff = _mm256_set1_epi32(kCOffset);
  // After the two packs, 32-bit groups of four bytes come as 0 2 4 6 | 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i ya[4], yb[4], us[4], vs[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i p0 = _mm256_loadu_si256((const __m256i*)(r0 + 4 * x + 32 * k));
      const __m256i p1 = _mm256_loadu_si256((const __m256i*)(r1 + 4 * x + 32 * k));
      const __m256i br0 = _mm256_and_si256(p0, lowBytes), ga0 = _mm256_srli_epi16(p0, 8);
      const __m256i br1 = _mm256_and_si256(p1, lowBytes), ga1 = _mm256_srli_epi16(p1, 8);
      ya[k] = _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_add_epi32(_mm256_madd_epi16(br0, cYBR), _mm256_madd_epi16(ga0, cYG)), yOff),
          kYShift);
      yb[k] = _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_add_epi32(_mm256_madd_epi16(br1, cYBR), _mm256_madd_epi16(ga1, cYG)), yOff),
          kYShift);
      const __m256i brSum = _mm256_add_epi16(br0, br1), gaSum = _mm256_add_epi16(ga0, ga1);
      us[k] = _mm256_add_epi32(_mm256_madd_epi16(brSum, cUBR), _mm256_madd_epi16(gaSum, cUG));
      vs[k] = _mm256_add_epi32(_mm256_madd_epi16(brSum, cVBR), _mm256_madd_epi16(gaSum, cVG));
    }
    const __m256i yRow0 = _mm256_packus_epi16(_mm256_packs_epi32(ya[0], ya[1]),
                                              _mm256_packs_epi32(ya[2], ya[3]));
    const __m256i yRow1 = _mm256_packus_epi16(_mm256_packs_epi32(yb[0], yb[1]),
                                              _mm256_packs_epi32(yb[2], yb[3]));
    _mm256_storeu_si256((__m256i*)(y0 + x), _mm256_permutevar8x32_epi32(yRow0, order));
    _mm256_storeu_si256((__m256i*)(y1 + x), _mm256_permutevar8x32_epi32(yRow1, order));
    const __m256i u0 = ChromaAVX2(us[0], us[1], cOff), u1 = ChromaAVX2(us[2], us[3], cOff);
    const __m256i v0 = ChromaAVX2(vs[0], vs[1], cOff), v1 = ChromaAVX2(vs[2], vs[3], cOff);
    const __m256i uv = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(u0, u1), _mm256_packs_epi32(v0, v1)), order);
    _mm_storeu_si128((__m128i*)(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128((__m128i*)(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  RowPairC(r0, r1, y0, y1, u, v, x, width);
}
#endif  // QX_IMAGE_X86

int CpuFeatures() {
#ifdef QX_IMAGE_X86
  __builtin_cpu_init();
  return QX_CPU_SSE2 | (__builtin_cpu_supports("avx2") ? QX_CPU_AVX2 : 0);
#else
  return 0;
#endif
}

// The instruction sets in use: the processor's, limited by qx_ImageSetCpuMask.
std::atomic<int> g_nCpuInUse{CpuFeatures()};

RowPairFn ChooseKernel() {
  const int cpu = g_nCpuInUse.load(std::memory_order_relaxed);
#ifdef QX_IMAGE_X86
  if (cpu & QX_CPU_AVX2) return RowPairAVX2;
  if (cpu & QX_CPU_SSE2) return RowPairSSE2;
#endif
  (void)cpu;
  return RowPairPortable;
}

// Rounds a non-negative value down, tolerating the last bits of a product of a size and a
// factor that should be whole (100 * 3.2 is 320.00000000000006, 320 / 3.2 may be 99.99...).
int FloorCount(double v) { return (int)floor(v + 1e-6); }

}  // namespace

QX_IMAGE_API int qx_ImageSetCpuMask(int mask) {
  const int inUse = CpuFeatures() & mask;
  g_nCpuInUse.store(inUse, std::memory_order_relaxed);
  return inUse;
}

QX_IMAGE_API int qx_ippRGB32ToYUV420CSC709Step(const uint8_t* pSrc, int srcStep, uint8_t* pDst,
                                               int width, int height) {
  if (!pSrc || !pDst) return QX_STS_NULL_PTR_ERR;
  if (width < 2 || height < 2 || (width & 1) || (height & 1)) return QX_STS_SIZE_ERR;
  if (srcStep / 4 < width) return QX_STS_STEP_ERR;
  const RowPairFn kernel = ChooseKernel();
  const size_t lumaSize = (size_t)width * height;
  const size_t chromaWidth = (size_t)width / 2;
  uint8_t* pCb = pDst + lumaSize;
  uint8_t* pCr = pCb + lumaSize / 4;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* r0 = pSrc + (size_t)y * srcStep;
    uint8_t* y0 = pDst + (size_t)y * width;
    const size_t c = (size_t)(y / 2) * chromaWidth;
    kernel(r0, r0 + srcStep, y0, y0 + width, pCb + c, pCr + c, width);
  }
  return QX_STS_NO_ERR;
}

QX_IMAGE_API int ippRGB32ToYUV420CSC709(const uint8_t* pSrc, uint8_t* pDst, int width,
                                        int height) {
  if (width > INT32_MAX / 4) return QX_STS_SIZE_ERR;
  return qx_ippRGB32ToYUV420CSC709Step(pSrc, 4 * width, pDst, width, height);
}

QX_IMAGE_API int qx_ippiResize_8u_C1R(const uint8_t* pSrc, QxSize srcSize, int srcStep,
                                      const QxRect* pSrcRoi, uint8_t* pDst, int dstStep,
                                      QxSize dstRoiSize, double xFactor, double yFactor,
                                      int interpolation) {
  if (!pSrc || !pSrcRoi || !pDst) return QX_STS_NULL_PTR_ERR;
  if (srcSize.width < 1 || srcSize.height < 1 || dstRoiSize.width < 1 || dstRoiSize.height < 1 ||
      pSrcRoi->width < 1 || pSrcRoi->height < 1)
    return QX_STS_SIZE_ERR;
  if (srcStep < srcSize.width || dstStep < dstRoiSize.width) return QX_STS_STEP_ERR;
  if (!(xFactor > 0.0) || !(yFactor > 0.0) || !isfinite(xFactor) || !isfinite(yFactor))
    return QX_STS_RESIZE_FACTOR_ERR;
  if (interpolation != QX_INTER_LINEAR) return QX_STS_INTERPOLATION_ERR;

  // Clip the region to the plane (64-bit: x + width may pass INT32_MAX).
  const int64_t x0 = pSrcRoi->x > 0 ? pSrcRoi->x : 0;
  const int64_t y0 = pSrcRoi->y > 0 ? pSrcRoi->y : 0;
  int64_t x1 = (int64_t)pSrcRoi->x + pSrcRoi->width;
  int64_t y1 = (int64_t)pSrcRoi->y + pSrcRoi->height;
  if (x1 > srcSize.width) x1 = srcSize.width;
  if (y1 > srcSize.height) y1 = srcSize.height;
  if (x1 <= x0 || y1 <= y0) return QX_STS_NO_INTERSECTION_WRN;
  const int clipW = (int)(x1 - x0), clipH = (int)(y1 - y0);

  // The part written, and the part of the region it shows, both by the factors.
  auto written = [](int clip, double factor, int limit) {
    const double v = clip * factor;
    if (v >= limit) return limit;
    const int n = FloorCount(v);
    return n < 1 ? 1 : (n > limit ? limit : n);
  };
  auto shown = [](int out, double factor, int clip) {
    const double v = out / factor;
    if (v >= clip) return clip;
    const int n = FloorCount(v);
    return n < 1 ? 1 : (n > clip ? clip : n);
  };
  const int dstW = written(clipW, xFactor, dstRoiSize.width);
  const int dstH = written(clipH, yFactor, dstRoiSize.height);
  const int srcW = shown(dstW, xFactor, clipW);
  const int srcH = shown(dstH, yFactor, clipH);

  libyuv::ScalePlane(pSrc + y0 * srcStep + x0, srcStep, srcW, srcH, pDst, dstStep, dstW, dstH,
                     libyuv::kFilterBilinear);
  return QX_STS_NO_ERR;
}
