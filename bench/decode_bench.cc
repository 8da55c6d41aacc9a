// Benchmarks of the MJPEG decoder: the decoder's LockFrame over a source that hands out a new
// coded frame every time (TurboJPEG decoding the 4:2:0 and 4:2:2 pictures to planes, libyuv
// converting them to BGRA), against the raw calls of the same work (turbojpeg_planes:
// tjDecompressToYUVPlanes and libyuv), libjpeg-turbo's tjDecompress2 straight to BGRA (the
// yardstick: the decoder is to be no slower; the decoder's case also reports its ratio to it,
// timed side by side), and libavcodec's decoder with sws_scale to BGRA. Time per iteration is
// time per frame; every case decodes the same picture.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "decode/capture_decoder.h"
#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"

namespace {

// A quantiser scale in the range webcams use, and pixel noise so that the picture carries
// about as many bits as camera pictures do rather than the smooth pattern's few.
constexpr int kQScale = 3;
constexpr int kNoiseAmplitude = 8;

struct BenchCase {
  int width;
  int height;
  JpegChroma chroma;
};

// One coded picture per case, made once.
std::vector<uint8_t> MakeBenchPicture(const BenchCase& c) {
  std::vector<uint8_t> px = MakeColourPattern(c.width, c.height);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> noise(-kNoiseAmplitude, kNoiseAmplitude);
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 == 3) continue;
    px[i] = (uint8_t)std::min(255, std::max(0, px[i] + noise(rng)));
  }
  return EncodeTestJpeg(px.data(), c.width, c.height, c.width * 4, AV_PIX_FMT_BGRA, c.chroma,
                        kQScale);
}

void SetBytesCounters(benchmark::State& state, const std::vector<uint8_t>& jpeg) {
  state.counters["coded_bytes"] = (double)jpeg.size();
}

// The decoder, as its consumers drive it: LockFrame, read nothing, UnlockFrame. On a shared
// machine the load drifts between cases, so tjDecompress2 to BGRA is also timed here, frame by
// frame in alternating order with the decoder, and the counter to_tjDecompress2 is the ratio
// of the two sums measured side by side. The iteration time is the decoder's alone.
void BenchLumivex(benchmark::State& state, const BenchCase& c) {
  av_log_set_level(AV_LOG_ERROR);
  const std::vector<uint8_t> jpeg = MakeBenchPicture(c);
  FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_MJPG, c.width, c.height);
  cfg.bAutoAdvance = true;  // every LockFrame of the source gives a new stamp
  FakeSource src(cfg);
  src.PublishCoded(jpeg, 1);
  ICaptureStreamEx* pDec = nullptr;
  tjhandle tj = tjInitDecompress();
  if (CreateCaptureDecoder(&src, &pDec) != S_OK || !pDec || !tj) {
    if (tj) tjDestroy(tj);
    state.SkipWithError("decoder not created");
    return;
  }
  std::vector<uint8_t> tjOut((size_t)c.width * c.height * 4);
  using Clock = std::chrono::steady_clock;
  double decoderSeconds = 0, tjSeconds = 0;
  int n = 0;
  for (auto _ : state) {
    const bool tjFirst = n & 1;
    Clock::time_point t0 = Clock::now(), t1 = t0;
    if (tjFirst) {
      tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), tjOut.data(), c.width,
                    c.width * 4, c.height, TJPF_BGRA, 0);
      t1 = Clock::now();
    }
    FrameRecord* p = nullptr;
    HRESULT hr = pDec->LockFrame(&p);
    if (hr != S_OK || !p) {
      pDec->UnlockFrame(p);
      state.SkipWithError("no picture");
      break;
    }
    benchmark::DoNotOptimize(p->pBits);
    pDec->UnlockFrame(p);
    const Clock::time_point t2 = Clock::now();
    Clock::time_point t3 = t2;
    if (!tjFirst) {
      tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), tjOut.data(), c.width,
                    c.width * 4, c.height, TJPF_BGRA, 0);
      t3 = Clock::now();
    }
    benchmark::DoNotOptimize(tjOut.data());
    const double decoder = std::chrono::duration<double>(t2 - t1).count();
    decoderSeconds += decoder;
    tjSeconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
    state.SetIterationTime(decoder);
    // The fake source records every call; drop the record now and then, outside the timing.
    if (++n % 64 == 0) src.ClearCalls();
  }
  pDec->Release();
  tjDestroy(tj);
  SetBytesCounters(state, jpeg);
  if (tjSeconds > 0) state.counters["to_tjDecompress2"] = decoderSeconds / tjSeconds;
}

// The raw calls: one decoding context (one thread), one packet, one scaler, one BGRA buffer.
void BenchLibavcodec(benchmark::State& state, const BenchCase& c) {
  av_log_set_level(AV_LOG_ERROR);
  const std::vector<uint8_t> jpeg = MakeBenchPicture(c);
  std::vector<uint8_t> in(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  memcpy(in.data(), jpeg.data(), jpeg.size());
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> out((size_t)c.width * c.height * 4 + 1024);
  bool ok = ctx && frame && packet;
  if (ok) {
    ctx->thread_count = 1;
    ok = avcodec_open2(ctx, codec, nullptr) == 0;
  }
  for (auto _ : state) {
    if (!ok) break;
    packet->data = in.data();
    packet->size = (int)jpeg.size();
    packet->flags = AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
      ok = false;
      break;
    }
    if (!sws) {
      sws = sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format,
                           frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
      if (!sws) {
        ok = false;
        break;
      }
    }
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {c.width * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    av_frame_unref(frame);
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("libavcodec could not decode the picture");
  sws_freeContext(sws);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  SetBytesCounters(state, jpeg);
}

// libjpeg-turbo with its default settings, straight to BGRA.
void BenchTurbojpeg(benchmark::State& state, const BenchCase& c) {
  const std::vector<uint8_t> jpeg = MakeBenchPicture(c);
  std::vector<uint8_t> out((size_t)c.width * c.height * 4);
  tjhandle tj = tjInitDecompress();
  bool ok = tj != nullptr;
  for (auto _ : state) {
    if (!ok) break;
    if (tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), out.data(), c.width,
                      c.width * 4, c.height, TJPF_BGRA, 0) != 0) {
      ok = false;
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("libjpeg-turbo could not decode the picture");
  if (tj) tjDestroy(tj);
  SetBytesCounters(state, jpeg);
}

// The raw calls the decoder makes: one TurboJPEG handle, one plane block, one BGRA buffer.
void BenchTurbojpegPlanes(benchmark::State& state, const BenchCase& c) {
  const std::vector<uint8_t> jpeg = MakeBenchPicture(c);
  const bool b420 = c.chroma == JpegChroma::k420;
  const int subsamp = b420 ? TJSAMP_420 : TJSAMP_422;
  std::vector<uint8_t> planes[3];
  unsigned char* dst[3];
  int strides[3];
  for (int i = 0; i < 3; ++i) {
    planes[i].resize(tjPlaneSizeYUV(i, c.width, 0, c.height, subsamp));
    dst[i] = planes[i].data();
    strides[i] = tjPlaneWidth(i, c.width, subsamp);
  }
  std::vector<uint8_t> out((size_t)c.width * c.height * 4);
  auto* convert = b420 ? &libyuv::I420ToARGBMatrix : &libyuv::I422ToARGBMatrix;
  tjhandle tj = tjInitDecompress();
  bool ok = tj != nullptr;
  for (auto _ : state) {
    if (!ok) break;
    if (tjDecompressToYUVPlanes(tj, jpeg.data(), (unsigned long)jpeg.size(), dst, c.width,
                                strides, c.height, 0) != 0) {
      ok = false;
      break;
    }
    convert(dst[0], strides[0], dst[1], strides[1], dst[2], strides[2], out.data(), c.width * 4,
            &libyuv::kYuvJPEGConstants, c.width, c.height);
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("libjpeg-turbo could not decode the picture");
  if (tj) tjDestroy(tj);
  SetBytesCounters(state, jpeg);
}

const bool kRegistered = [] {
  const BenchCase kCases[] = {
      {1280, 720, JpegChroma::k422},
      {1280, 720, JpegChroma::k420},
      {1920, 1080, JpegChroma::k422},
      {1920, 1080, JpegChroma::k420},
  };
  for (const BenchCase& c : kCases) {
    const std::string base = std::string("decode/MJPG") +
                             (c.chroma == JpegChroma::k422 ? "422_" : "420_") +
                             std::to_string(c.width) + "x" + std::to_string(c.height) + "/";
    benchmark::RegisterBenchmark((base + "lumivex").c_str(),
                                 [c](benchmark::State& s) { BenchLumivex(s, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark((base + "libavcodec").c_str(),
                                 [c](benchmark::State& s) { BenchLibavcodec(s, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "turbojpeg").c_str(),
                                 [c](benchmark::State& s) { BenchTurbojpeg(s, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "turbojpeg_planes").c_str(),
                                 [c](benchmark::State& s) { BenchTurbojpegPlanes(s, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
