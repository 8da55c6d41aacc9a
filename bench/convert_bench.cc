// The colour converter against the raw library calls it wraps, one case per format pair and
// size (time per iteration = time per frame):
//   convert/<case>/lumivex_pull  the converter converting inside LockFrame on the caller's
//                                thread (pull mode without the paced mode's 1 ms sleeps), one
//                                LockFrame + UnlockFrame per frame; its counters pull_to_raw
//                                and (towards BGRA) pull_to_libyuv are its ratios to sws_scale
//                                and to libyuv's direct call, timed alternately in the same loop;
//                                pull_to_libyuv_2dst the ratio to libyuv writing two
//                                destinations in turn, as the converter writes its two records;
//   convert/<case>/lumivex       worker mode: the converter's worker converts each new frame
//                                while a consumer locks every new one; real time includes the
//                                worker's pacing sleep (at least 1 ms per frame), CPU time is
//                                the whole process's CPU time per frame, and the counter
//                                worker_cpu_us the worker thread's share of it;
//   convert/<case>/lumivex_scaling  the scaling path called directly, for BGRA to YV12 (which
//                                the dispatch sends to the planar 4:2:0 path), timed like
//                                lumivex_pull;
//   convert/<case>/swscale       one sws_scale call with the same formats, size and flags;
//   convert/<case>/libyuv        libyuv's direct conversion of the pair, as an outside anchor.
// The source is a minimal stream that hands out the same picture with a new stamp at every
// LockFrame, in the record layout a capture source delivers (4:2:2 as one plane, NV12 and BGRA
// packed in one block).
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "convert/color_converter.h"
#include "fakes/converter_probe.h"
#include "stream/pixel_format_table.h"
#include "stream/stream_info.h"

namespace {

// 64-byte aligned, as the converter's own frames are.
struct AlignedBytes {
  uint8_t* p = nullptr;
  explicit AlignedBytes(size_t n) {
    void* v = nullptr;
    if (posix_memalign(&v, 64, n) == 0) p = static_cast<uint8_t*>(v);
    if (p)
      for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)(i * 131 + (i >> 11) * 7);
  }
  ~AlignedBytes() { free(p); }
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;
};

struct Case {
  const char* name;
  uint32_t src, dst;
  int w, h, dw, dh;
  bool outFlip = false;  // the converter stores its output bottom row first
};

// The planes of a source picture of the case, as the stream hands them out.
struct SourcePicture {
  AlignedBytes bytes;
  FrameRecord record{};
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  static size_t Size(const Case& c) {
    const size_t n = (size_t)c.w * c.h;
    switch (c.src) {
      case FOURCC_NV12:
        return n + n / 2;
      case FOURCC_BGRA:
        return 4 * n;
      default:
        return 2 * n;
    }
  }
  explicit SourcePicture(const Case& c) : bytes(Size(c)) {
    record.nFrameType = FRAME_TYPE_PICTURE;
    record.nDataKind = FRAME_DATAKIND_PICTURE;
    planes[0] = bytes.p;
    if (c.src == FOURCC_YUY2 || c.src == FOURCC_UYVY) {
      record.nLayout = FRAME_LAYOUT_PLANAR;
      record.nPlaneWidth = c.w;
      record.nPlaneHeight = c.h;
      record.pPlane[0] = bytes.p;
      record.nStride[0] = strides[0] = 2 * c.w;
      return;
    }
    record.nLayout = FRAME_LAYOUT_PACKED;
    record.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    record.bmiHeader.biWidth = c.w;
    record.bmiHeader.biHeight = c.h;
    record.bmiHeader.biPlanes = 1;
    record.bmiHeader.biBitCount = c.src == FOURCC_NV12 ? 12 : 32;
    record.bmiHeader.biSizeImage = (DWORD)Size(c);
    record.pBits = bytes.p;
    if (c.src == FOURCC_NV12) {
      strides[0] = strides[1] = c.w;
      planes[1] = bytes.p + (size_t)c.w * c.h;
    } else {
      strides[0] = 4 * c.w;
    }
  }
};

// A source stream with no lock or call record of its own: every LockFrame gives the picture
// with the next stamp.
class BenchSource : public ICaptureStreamEx {
 public:
  BenchSource(const Case& c, double fps) : m_case(c), m_fps(fps), m_picture(c) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx)) {
      *ppv = static_cast<ICaptureStreamEx*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** pp) override {
    m_picture.record.nSequence = ++m_seq;
    *pp = &m_picture.record;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* p) override {
    InitStreamInfo(p);
    p->nFourCC = m_case.src;
    p->nWidth = m_case.w;
    p->nHeight = m_case.h;
    p->dFrameRate = m_fps;
    p->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
    return S_OK;
  }

 private:
  Case m_case;
  double m_fps;
  SourcePicture m_picture;
  int64_t m_seq = 0;
};

// One frame through the scaling path on the caller's thread (for a pair that the dispatch sends
// elsewhere); the frame it published, or null.
FrameRecord* ScalingPathFrame(ConverterProbe* conv) {
  return conv->ConvertFrameNormal() == 1 ? conv->PubFrame() : nullptr;
}

ConverterProbe* MakeConverter(BenchSource* src, const Case& c) {
  auto* conv = new (std::nothrow) ConverterProbe();
  if (!conv) return nullptr;
  conv->AddRef();
  conv->SetSrcStream(src);
  conv->SetOutFourCC(c.dst);
  conv->SetOutSize(c.dw, c.dh);
  conv->SetOutFlip(c.outFlip ? 1 : 0);
  return conv;
}

// The destination planes of the case's target, in one aligned block.
struct Destination {
  AlignedBytes bytes;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  explicit Destination(const Case& c) : bytes((size_t)c.dw * c.dh * 8) {
    planes[0] = bytes.p;
    if (c.dst == FOURCC_YV12) {
      strides[0] = c.dw;
      strides[1] = strides[2] = (c.dw + 1) / 2;
      planes[1] = bytes.p + (size_t)c.dw * c.dh;
      planes[2] = planes[1] + (size_t)strides[1] * ((c.dh + 1) / 2);
    } else {
      strides[0] = 4 * c.dw;
    }
  }
};

double CpuSeconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

SwsContext* RawContext(const Case& c) {
  return sws_getContext(c.w, c.h, (AVPixelFormat)LookupPixelFormat(c.src), c.dw, c.dh,
                        (AVPixelFormat)LookupPixelFormat(c.dst), SWS_BICUBLIN, nullptr, nullptr,
                        nullptr);
}

// libyuv's direct conversion of a case towards BGRA.
void LibyuvCall(const Case& c, const SourcePicture& src, const Destination& dst) {
  if (c.src == FOURCC_YUY2)
    libyuv::YUY2ToARGB(src.planes[0], src.strides[0], dst.planes[0], dst.strides[0], c.w, c.h);
  else if (c.src == FOURCC_UYVY)
    libyuv::UYVYToARGB(src.planes[0], src.strides[0], dst.planes[0], dst.strides[0], c.w, c.h);
  else
    libyuv::NV12ToARGB(src.planes[0], src.strides[0], src.planes[1], src.strides[1],
                       dst.planes[0], dst.strides[0], c.w, c.h);
}

// The converter's frame in pull mode. On a shared machine the load drifts between runs, so the
// raw sws_scale call (and, towards BGRA, libyuv's direct call) is also timed here, frame by
// frame in alternating order with the converter's, and the counters pull_to_raw and
// pull_to_libyuv are the ratios of the sums measured side by side. The iteration time is the
// converter's alone.
void ConverterPullOrScaling(benchmark::State& state, Case c, bool scalingPath) {
  BenchSource src(c, 30.0);
  ConverterProbe* conv = MakeConverter(&src, c);
  if (!conv) return state.SkipWithError("out of memory");
  conv->UseCallerThread();
  conv->Start();
  if (scalingPath) ScalingPathFrame(conv);  // makes this path's frames and scaler
  SourcePicture raw(c);
  Destination rawDst(c);
  SwsContext* ctx = RawContext(c);
  if (!ctx || !raw.bytes.p || !rawDst.bytes.p) return state.SkipWithError("cannot set up");
  // libyuv's calls have pictures of their own: they must not find their source and destination
  // in the cache just because sws_scale has just read and written them. The second call writes
  // two destinations in turn, as the converter writes its two records (pull_to_libyuv_2dst).
  const bool withLibyuv = c.dst == FOURCC_BGRA;
  SourcePicture yuvSrc(c);
  Destination yuvDst(c), yuvDstA(c), yuvDstB(c);
  if (!yuvSrc.bytes.p || !yuvDst.bytes.p || !yuvDstA.bytes.p || !yuvDstB.bytes.p)
    return state.SkipWithError("cannot set up");
  using Clock = std::chrono::steady_clock;
  // The references of one frame, each timed alone: sws_scale, libyuv into one destination,
  // libyuv into one of two.
  struct Times {
    double raw = 0, yuv = 0, yuv2 = 0;
  };
  auto references = [&](int64_t frame, Times* t) {
    const Clock::time_point t0 = Clock::now();
    sws_scale(ctx, raw.planes, raw.strides, 0, c.h, rawDst.planes, rawDst.strides);
    const Clock::time_point t1 = Clock::now();
    if (withLibyuv) LibyuvCall(c, yuvSrc, yuvDst);
    const Clock::time_point t2 = Clock::now();
    if (withLibyuv) LibyuvCall(c, yuvSrc, (frame & 1) ? yuvDstB : yuvDstA);
    const Clock::time_point t3 = Clock::now();
    benchmark::ClobberMemory();
    t->raw = std::chrono::duration<double>(t1 - t0).count();
    t->yuv = std::chrono::duration<double>(t2 - t1).count();
    t->yuv2 = std::chrono::duration<double>(t3 - t2).count();
  };
  double pullSum = 0;
  Times sum;
  int64_t n = 0;
  for (auto _ : state) {
    const bool refsFirst = (n & 1) != 0;
    Times t;
    if (refsFirst) references(n, &t);
    const Clock::time_point t0 = Clock::now();
    FrameRecord* f = nullptr;
    HRESULT hr = E_FAIL;
    if (scalingPath) {
      f = ScalingPathFrame(conv);
      hr = f ? S_OK : E_FAIL;
    } else {
      hr = conv->LockFrame(&f);
      conv->UnlockFrame(f);
    }
    if (hr == S_OK && f) benchmark::DoNotOptimize(f->pBits);
    const double pull = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::ClobberMemory();
    if (!refsFirst) references(n, &t);
    if (hr != S_OK || !f) {
      state.SkipWithError("no frame");
      break;
    }
    state.SetIterationTime(pull);
    pullSum += pull;
    sum.raw += t.raw;
    sum.yuv += t.yuv;
    sum.yuv2 += t.yuv2;
    ++n;
  }
  if (n > 0 && sum.raw > 0) {
    state.counters["pull_to_raw"] = pullSum / sum.raw;
    state.counters["raw_us"] = sum.raw / (double)n * 1e6;
  }
  if (n > 0 && sum.yuv > 0 && sum.yuv2 > 0) {
    state.counters["pull_to_libyuv"] = pullSum / sum.yuv;
    state.counters["pull_to_libyuv_2dst"] = pullSum / sum.yuv2;
    state.counters["libyuv_us"] = sum.yuv / (double)n * 1e6;
  }
  sws_freeContext(ctx);
  conv->Release();
}

void ConverterPull(benchmark::State& state, Case c) { ConverterPullOrScaling(state, c, false); }

// The scaling path called directly, for a pair that the dispatch sends to another path.
void ScalingPath(benchmark::State& state, Case c) { ConverterPullOrScaling(state, c, true); }

void ConverterWorker(benchmark::State& state, Case c) {
  // A source rate far above the conversion rate: the worker converts as fast as its pacing
  // allows (one frame, then its minimum sleep of 1 ms).
  BenchSource src(c, 1000.0);
  ConverterProbe* conv = MakeConverter(&src, c);
  if (!conv) return state.SkipWithError("out of memory");
  conv->Start();
  int64_t last = 0;
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double consumer0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  int64_t frames = 0;
  for (auto _ : state) {
    ++frames;
    for (;;) {
      FrameRecord* f = nullptr;
      conv->LockFrame(&f);
      const bool fresh = f && f->nSequence > last;
      if (fresh) {
        last = f->nSequence;
        benchmark::DoNotOptimize(f->pBits[0]);
      }
      conv->UnlockFrame(f);
      if (fresh) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // The process's CPU time less the consumer's: the worker's (conversion, publication, pacing).
  const double worker = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                        (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - consumer0);
  if (frames > 0) state.counters["worker_cpu_us"] = worker / (double)frames * 1e6;
  conv->Control(CAPTURE_CMD_STOP, nullptr);
  conv->Release();
}

void RawSwscale(benchmark::State& state, Case c) {
  SourcePicture src(c);
  Destination dst(c);
  SwsContext* ctx = RawContext(c);
  if (!ctx || !src.bytes.p || !dst.bytes.p) return state.SkipWithError("cannot set up");
  for (auto _ : state) {
    sws_scale(ctx, src.planes, src.strides, 0, c.h, dst.planes, dst.strides);
    benchmark::DoNotOptimize(dst.planes[0]);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

void Libyuv(benchmark::State& state, Case c) {
  SourcePicture src(c);
  Destination dst(c);
  if (!src.bytes.p || !dst.bytes.p) return state.SkipWithError("out of memory");
  for (auto _ : state) {
    LibyuvCall(c, src, dst);
    benchmark::DoNotOptimize(dst.planes[0]);
    benchmark::ClobberMemory();
  }
}

const Case kCases[] = {
    {"YUY2_BGRA_1280x720", FOURCC_YUY2, FOURCC_BGRA, 1280, 720, 1280, 720},
    {"UYVY_BGRA_1280x720", FOURCC_UYVY, FOURCC_BGRA, 1280, 720, 1280, 720},
    {"NV12_BGRA_1280x720", FOURCC_NV12, FOURCC_BGRA, 1280, 720, 1280, 720},
    {"YUY2_BGRA_1920x1080", FOURCC_YUY2, FOURCC_BGRA, 1920, 1080, 1920, 1080},
    {"UYVY_BGRA_1920x1080", FOURCC_UYVY, FOURCC_BGRA, 1920, 1080, 1920, 1080},
    {"NV12_BGRA_1920x1080", FOURCC_NV12, FOURCC_BGRA, 1920, 1080, 1920, 1080},
    {"BGRA_YV12_1920x1080_1280x720", FOURCC_BGRA, FOURCC_YV12, 1920, 1080, 1280, 720},
    // Scaled towards widths that are not a multiple of 16, stored bottom row first and not.
    {"YUY2_BGRA_1280x720_1270x720_flip", FOURCC_YUY2, FOURCC_BGRA, 1280, 720, 1270, 720, true},
    {"YUY2_BGRA_1280x720_1270x720", FOURCC_YUY2, FOURCC_BGRA, 1280, 720, 1270, 720},
    {"YUY2_BGRA_1280x720_1280x704_flip", FOURCC_YUY2, FOURCC_BGRA, 1280, 720, 1280, 704, true},
};

const int kRegistered = [] {
  for (const Case& c : kCases) {
    const std::string base = std::string("convert/") + c.name + "/";
    benchmark::RegisterBenchmark((base + "lumivex_pull").c_str(), ConverterPull, c)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark((base + "lumivex").c_str(), ConverterWorker, c)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "swscale").c_str(), RawSwscale, c)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    if (c.dst == FOURCC_YV12)
      benchmark::RegisterBenchmark((base + "lumivex_scaling").c_str(), ScalingPath, c)
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime();
    if (c.dst == FOURCC_BGRA)
      benchmark::RegisterBenchmark((base + "libyuv").c_str(), Libyuv, c)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  }
  return 0;
}();

}  // namespace
