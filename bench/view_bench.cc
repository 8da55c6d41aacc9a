// The GDI view's DrawFrame of a 1920x1080 BGRA frame into a 1280x720 window, against the least
// work that shows the same picture: libyuv ARGBScale of the frame straight into an MIT-SHM
// image and one XShmPutImage, waiting for its completion event. view/<case>/lumivex and
// view/<case>/reference; time per iteration = time per frame. Needs an X server (DISPLAY);
// the reference needs MIT-SHM.
//
// Both cases report allocs_per_frame: heap allocations (malloc, calloc, realloc, operator new)
// per frame in the process, counted by the allocator wrappers below.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <vector>

#include <benchmark/benchmark.h>

#include "fakes/x11_test_window.h"
#include "view/dib_rgb32_view.h"

// ---- allocation count -----------------------------------------------------------------------
// glibc's allocator is replaced by wrappers that count and forward to it (its documented
// replacement interface). Not with the sanitizers, which bring allocators of their own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LVX_NO_ALLOC_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LVX_NO_ALLOC_COUNT 1
#endif

namespace {
std::atomic<uint64_t> g_allocations{0};
}

#ifndef LVX_NO_ALLOC_COUNT
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

constexpr int kFrameW = 1920, kFrameH = 1080, kWinW = 1280, kWinH = 720;

// The host's side: a display connection and a mapped window of 1280x720.
struct HostWindow {
  lvxtest::X11TestDisplay display;
  lvxtest::X11TestWindow window{display, kWinW, kWinH, 0, 0, 0, 0, /*keepContents=*/false};
  Display* dpy = window.ok() ? display.get() : nullptr;
  Window win = window.id();
};

std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> px(static_cast<size_t>(kFrameW) * kFrameH * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return px;
}

void BM_ViewLumivex(benchmark::State& state) {
  HostWindow host;
  if (!host.dpy) {
    state.SkipWithError("no X display");
    return;
  }
  std::vector<uint8_t> frame = MakeFrame();
  DibRGB32View view;
  view.SetAspectMode(AspectStretch);  // as the player sets it
  view.AttachWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(host.win)));
  BITMAPINFOHEADER header = {40, kFrameW, kFrameH, 1, 32, BI_RGB,
                             static_cast<DWORD>(frame.size()), 0, 0, 0, 0};
  // The first frame makes the image and the back buffer.
  BITMAPINFOHEADER copy = header;
  view.DrawFrame(&copy, frame.data(), 1);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    copy = header;  // the player hands each view its own copy of the header
    benchmark::DoNotOptimize(view.DrawFrame(&copy, frame.data(), 1));
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

Bool IsCompletion(Display*, XEvent* ev, XPointer arg) {
  return ev->type == *reinterpret_cast<int*>(arg);
}

void BM_ViewReference(benchmark::State& state) {
  HostWindow host;
  if (!host.dpy || !XShmQueryExtension(host.dpy)) {
    state.SkipWithError("no X display with MIT-SHM");
    return;
  }
  std::vector<uint8_t> frame = MakeFrame();
  Display* dpy = host.dpy;
  const int screen = DefaultScreen(dpy);
  XShmSegmentInfo info = {};
  XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                  ZPixmap, nullptr, &info, kWinW, kWinH);
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kWinH,
                      IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = True;
  XShmAttach(dpy, &info);
  XSync(dpy, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  GC gc = XCreateGC(dpy, host.win, 0, nullptr);
  int completion = XShmGetEventBase(dpy) + ShmCompletion;
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    libyuv::ARGBScale(frame.data(), kFrameW * 4, kFrameW, kFrameH,
                      reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, kWinW, kWinH,
                      libyuv::kFilterBox);
    XShmPutImage(dpy, host.win, gc, image, 0, 0, 0, 0, kWinW, kWinH, True);
    XEvent ev;
    XIfEvent(dpy, &ev, &IsCompletion, reinterpret_cast<XPointer>(&completion));
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  XFreeGC(dpy, gc);
  XShmDetach(dpy, &info);
  XSync(dpy, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(info.shmaddr);
}

}  // namespace

BENCHMARK(BM_ViewLumivex)
    ->Name("view/BGRA_1920x1080_1280x720/lumivex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ViewReference)
    ->Name("view/BGRA_1920x1080_1280x720/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
