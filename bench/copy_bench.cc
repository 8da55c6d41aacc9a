// The camera adapter's copy of a converter frame into its own record, against memcpy of the
// same bytes: copy/<case>/lumivex and copy/<case>/memcpy. Time per iteration = time per frame.
#include <string.h>

#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "camera/capture_camera_adapter.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = (size_t)kWidth * kHeight * 4;

// A converter-made BGRA frame: packed 32-bit record, pixel block twice the picture's size.
struct ConverterFrame {
  std::vector<uint8_t> block = std::vector<uint8_t>(kBytes * 2);
  FrameRecord record{};
  ConverterFrame() {
    for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)(i * 131 + 7);
    record.nFrameType = FRAME_TYPE_PICTURE;
    record.nDataKind = FRAME_DATAKIND_PICTURE;
    record.nLayout = FRAME_LAYOUT_PACKED;
    record.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    record.bmiHeader.biWidth = kWidth;
    record.bmiHeader.biHeight = kHeight;
    record.bmiHeader.biBitCount = 32;
    record.bmiHeader.biSizeImage = (DWORD)kBytes;
    record.pBits = block.data();
    record.nSequence = 1;
  }
};

void BM_CopyLumivex(benchmark::State& state) {
  ConverterFrame src;
  CameraFrameShape shape;
  FrameRecord* own = CreateCameraFrame(kWidth, kHeight, &shape);
  // The first update makes the record take the converter frame's shape; after it every
  // update is the steady-state copy of a new frame.
  if (!own || FAILED(UpdateCameraFrame(&own, &shape, src.record, true))) {
    state.SkipWithError("cannot make the adapter's frame");
    FreeCameraFrame(own);
    return;
  }
  for (auto _ : state) {
    UpdateCameraFrame(&own, &shape, src.record, true);
    benchmark::DoNotOptimize(own->pBits);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
  FreeCameraFrame(own);
}

void BM_CopyMemcpy(benchmark::State& state) {
  ConverterFrame src;
  uint8_t* dst = new (std::nothrow) uint8_t[kBytes + 1024];
  if (!dst) {
    state.SkipWithError("out of memory");
    return;
  }
  memcpy(dst, src.record.pBits, kBytes);  // fault the pages in, as the first update does
  for (auto _ : state) {
    memcpy(dst, src.record.pBits, kBytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
  delete[] dst;
}

}  // namespace

BENCHMARK(BM_CopyLumivex)->Name("copy/BGRA_1920x1080/lumivex")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyMemcpy)->Name("copy/BGRA_1920x1080/memcpy")->Unit(benchmark::kMicrosecond)->UseRealTime();
