// The planar 4:2:0 path (BGRA to YV12 through the image library) against libswscale's BGRA to
// YUV420P conversion with the scaling path's settings, per frame; and the image library's two
// functions against the candidates they were chosen over.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "convert/color_converter.h"
#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "qx_image/qx_image.h"

namespace {

// A picture with detail everywhere (so no kernel meets only flat areas).
std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  uint32_t s = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    px[i] = (uint8_t)((i / 4 % (size_t)w) + (s >> 28));
  }
  return px;
}

// The planar path: a BGRA source whose every LockFrame gives a new frame, into YV12.
void PlanarPath(benchmark::State& state, int srcW, int srcH, int outW, int outH) {
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_BGRA, srcW, srcH);
  cfg.nPropertyKind = CAPTURE_PROPERTY_KIND_DEFERRED;  // no conversion inside Start
  cfg.bAutoAdvance = true;
  FakeSource source(cfg);
  source.PublishPacked(Pattern(srcW, srcH), srcW, srcH, 32, 1);
  // The converter with its worker left unstarted, so that the benchmark thread runs one
  // conversion per iteration exactly as the worker would, without the worker's pacing sleeps.
  ConverterProbe* conv = new ConverterProbe;
  conv->AddRef();
  conv->SetSrcStream(&source);
  conv->SetOutFourCC(FOURCC_YV12);
  conv->SetOutSize(outW, outH);
  conv->UseCallerThread();
  conv->Start();
  for (auto _ : state) {
    if (conv->ConvertDispatch() != 1) {
      state.SkipWithError("the planar path published no frame");
      break;
    }
  }
  conv->Release();
}

// The scaling path's conversion of the same frame: one cached libswscale context with
// SWS_BICUBLIN, BGRA to YUV420P, into planes laid out as the scaling path's target record.
void Swscale(benchmark::State& state, int srcW, int srcH, int outW, int outH) {
  const std::vector<uint8_t> src = Pattern(srcW, srcH);
  std::vector<uint8_t> dst((size_t)outW * outH * 8);
  SwsContext* ctx = sws_getContext(srcW, srcH, AV_PIX_FMT_BGRA, outW, outH, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBLIN, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {4 * srcW, 0, 0, 0};
  const int cw = (outW + 1) / 2, ch = (outH + 1) / 2;
  uint8_t* dstPlanes[4] = {dst.data(), dst.data() + (size_t)outW * outH,
                           dst.data() + (size_t)outW * outH + (size_t)cw * ch, nullptr};
  const int dstStrides[4] = {outW, cw, cw, 0};
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcStrides, 0, srcH, dstPlanes, dstStrides);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

// ---- the image library's functions against their candidates --------------------------------

void Csc709Library(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> src = Pattern(w, h);
  std::vector<uint8_t> dst((size_t)w * h * 3 / 2);
  for (auto _ : state) {
    ippRGB32ToYUV420CSC709(src.data(), dst.data(), w, h);
    benchmark::ClobberMemory();
  }
}

// libswscale's BT.709 conversion with 2 x 2 area chroma: the same result within 1.
void Csc709Swscale(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> src = Pattern(w, h);
  std::vector<uint8_t> dst((size_t)w * h * 3 / 2);
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                   nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const int* table = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, table, 0, table, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {4 * w, 0, 0, 0};
  uint8_t* dstPlanes[4] = {dst.data(), dst.data() + w * h, dst.data() + w * h * 5 / 4, nullptr};
  const int dstStrides[4] = {w, w / 2, w / 2, 0};
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

// libyuv's BT.601 conversion: the speed anchor (the matrix is not the one we need).
void Csc601Libyuv(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> src = Pattern(w, h);
  std::vector<uint8_t> dst((size_t)w * h * 3 / 2);
  for (auto _ : state) {
    libyuv::ARGBToI420(src.data(), 4 * w, dst.data(), w, dst.data() + w * h, w / 2,
                       dst.data() + w * h * 5 / 4, w / 2, w, h);
    benchmark::ClobberMemory();
  }
}

// The three planes of a 1920 x 1080 4:2:0 picture to 1280 x 720.
void ResizeLibrary(benchmark::State& state) {
  const int w = 1920, h = 1080, ow = 1280, oh = 720;
  const std::vector<uint8_t> src = Pattern(w, h);  // only its first w * h * 3 / 2 bytes are used
  std::vector<uint8_t> dst((size_t)ow * oh * 3 / 2);
  const QxRect roiY = {0, 0, w, h}, roiC = {0, 0, w / 2, h / 2};
  for (auto _ : state) {
    qx_ippiResize_8u_C1R(src.data(), QxSize{w, h}, w, &roiY, dst.data(), ow, QxSize{ow, oh},
                         (double)ow / w, (double)oh / h, QX_INTER_LINEAR);
    for (int p = 0; p < 2; ++p)
      qx_ippiResize_8u_C1R(src.data() + w * h + p * (w * h / 4), QxSize{w / 2, h / 2}, w / 2,
                           &roiC, dst.data() + ow * oh + p * (ow * oh / 4), ow / 2,
                           QxSize{ow / 2, oh / 2}, (double)ow / w, (double)oh / h,
                           QX_INTER_LINEAR);
    benchmark::ClobberMemory();
  }
}

// The same three planes through libswscale, one GRAY8 bilinear context per plane geometry,
// made once (a single-plane function on libswscale would need such a cache, or a context per
// call).
void ResizeSwscale(benchmark::State& state) {
  const int w = 1920, h = 1080, ow = 1280, oh = 720;
  const std::vector<uint8_t> src = Pattern(w, h);
  std::vector<uint8_t> dst((size_t)ow * oh * 3 / 2);
  SwsContext* luma = sws_getContext(w, h, AV_PIX_FMT_GRAY8, ow, oh, AV_PIX_FMT_GRAY8,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
  SwsContext* chroma = sws_getContext(w / 2, h / 2, AV_PIX_FMT_GRAY8, ow / 2, oh / 2,
                                      AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!luma || !chroma) {
    state.SkipWithError("sws_getContext failed");
    sws_freeContext(luma);
    sws_freeContext(chroma);
    return;
  }
  for (auto _ : state) {
    const uint8_t* sy[4] = {src.data(), nullptr, nullptr, nullptr};
    const int ssy[4] = {w, 0, 0, 0};
    uint8_t* dy[4] = {dst.data(), nullptr, nullptr, nullptr};
    const int dsy[4] = {ow, 0, 0, 0};
    sws_scale(luma, sy, ssy, 0, h, dy, dsy);
    for (int p = 0; p < 2; ++p) {
      const uint8_t* sc[4] = {src.data() + w * h + p * (w * h / 4), nullptr, nullptr, nullptr};
      const int ssc[4] = {w / 2, 0, 0, 0};
      uint8_t* dc[4] = {dst.data() + ow * oh + p * (ow * oh / 4), nullptr, nullptr, nullptr};
      const int dsc[4] = {ow / 2, 0, 0, 0};
      sws_scale(chroma, sc, ssc, 0, h / 2, dc, dsc);
    }
    benchmark::ClobberMemory();
  }
  sws_freeContext(luma);
  sws_freeContext(chroma);
}

const bool kRegistered = [] {
  auto unit = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
  unit(benchmark::RegisterBenchmark("planar/BGRA_YV12_1920x1080_1280x720/lumivex", PlanarPath,
                                    1920, 1080, 1280, 720));
  unit(benchmark::RegisterBenchmark("planar/BGRA_YV12_1920x1080_1280x720/swscale", Swscale, 1920,
                                    1080, 1280, 720));
  unit(benchmark::RegisterBenchmark("planar/BGRA_YV12_1920x1080/lumivex", PlanarPath, 1920, 1080,
                                    1920, 1080));
  unit(benchmark::RegisterBenchmark("planar/BGRA_YV12_1920x1080/swscale", Swscale, 1920, 1080,
                                    1920, 1080));
  unit(benchmark::RegisterBenchmark("planar/CSC709_1920x1080/lumivex", Csc709Library));
  unit(benchmark::RegisterBenchmark("planar/CSC709_1920x1080/swscale", Csc709Swscale));
  unit(benchmark::RegisterBenchmark("planar/CSC709_1920x1080/libyuv601", Csc601Libyuv));
  unit(benchmark::RegisterBenchmark("planar/Resize_1920x1080_1280x720/lumivex", ResizeLibrary));
  unit(benchmark::RegisterBenchmark("planar/Resize_1920x1080_1280x720/swscale", ResizeSwscale));
  return true;
}();

}  // namespace
