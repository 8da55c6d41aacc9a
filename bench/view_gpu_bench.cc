// The Direct3D view's DrawFrame of a 1920x1080 BGRA frame into a 1280x720 window through the
// GPU renderer library (upload, stretch, present, wait for the X server):
// view/BGRA_1920x1080_1280x720/gpu beside the GDI view's cases. Time per iteration = time per
// frame. Needs an X server (DISPLAY) and the renderer library beside the program; with Mesa's
// software renderer the drawing runs on its own threads, so the counter cpu_ms_per_frame
// gives the whole process's CPU time per frame (the CPU column is this thread's only).
#include <time.h>

#include <stdlib.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "fakes/x11_test_window.h"
#include "view/d3d_rgb32_view.h"

namespace {

constexpr int kFrameW = 1920, kFrameH = 1080, kWinW = 1280, kWinH = 720;

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The host's side: a display connection and a mapped 1280x720 window.
struct GpuHostWindow {
  lvxtest::X11TestDisplay display;
  lvxtest::X11TestWindow window{display, kWinW, kWinH, 0, 0, 0, 0, /*keepContents=*/false};
  Display* dpy = window.ok() ? display.get() : nullptr;
  HWND hwnd() const { return window.hwnd(); }
};

void BM_ViewGpu(benchmark::State& state) {
  GpuHostWindow host;
  if (!host.dpy) {
    state.SkipWithError("no X display");
    return;
  }
  std::vector<uint8_t> frame((size_t)kFrameW * kFrameH * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint8_t)(i * 131 + (i >> 12));
  // The GPU view on whatever renderer there is, a software rasterizer included (which the
  // renderer library refuses without this variable).
  setenv("LUMIVEX_ALLOW_SOFTWARE_RENDERER", "1", 1);
  D3DRGB32View view;
  if (!view.AttachWindow(host.hwnd())) {
    state.SkipWithError("the GPU renderer cannot attach to the window");
    return;
  }
  const BITMAPINFOHEADER header = {40, kFrameW, kFrameH, 1, 32, BI_RGB, (DWORD)frame.size(),
                                   0, 0, 0, 0};
  // The first frame makes the renderer for the frame's size; the next four clear the target.
  for (int i = 0; i < 5; ++i) {
    BITMAPINFOHEADER copy = header;
    if (view.DrawFrame(&copy, frame.data(), 1) != 1) {
      state.SkipWithError("DrawFrame did not draw");
      return;
    }
  }
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    BITMAPINFOHEADER copy = header;  // the player hands each view its own copy of the header
    benchmark::DoNotOptimize(view.DrawFrame(&copy, frame.data(), 1));
  }
  state.counters["cpu_ms_per_frame"] =
      (ProcessCpuSeconds() - cpuBefore) * 1e3 / (double)state.iterations();
}

}  // namespace

BENCHMARK(BM_ViewGpu)
    ->Name("view/BGRA_1920x1080_1280x720/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
