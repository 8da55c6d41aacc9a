// The GPU renderer library against real windows: pixels read back from the window after
// PresentWindow. On Linux (X11 windows, EGL) for the library with the BGRA upload and for its
// variant that swizzles in the shader; on Windows for the Direct3D 9 library.
#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#endif

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_handle.h"
#include "fixtures/subprocess.h"
#include "libs/ostrafen_test_support.h"
#include "ostrafen/ostrafen.h"

namespace {

using lvxtest::BlockColour;
using lvxtest::Gradient;
using lvxtest::Picture;
using lvxtest::Probe;
using lvxtest::ReadWhen;
using lvxtest::Rgb;
using lvxtest::Shows;
using lvxtest::TestWindow;
using lvxtest::WindowPixels;

struct Library {
  const char* name;
  const char* path;  // relative to the test program's folder
};
#ifdef _WIN32
const Library kLibraries[] = {{"Direct3D9", "Ostrafen.dll"}};

using LibraryHandle = HMODULE;
LibraryHandle OpenLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* FindSymbol(LibraryHandle h, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(h, name));
}
void CloseLibrary(LibraryHandle h) { FreeLibrary(h); }
std::string LoadError() { return "LoadLibrary error " + std::to_string(GetLastError()); }
#else
const Library kLibraries[] = {{"BgraUpload", "libOstrafen.so"},
                              {"ShaderSwizzle", "fixtures/ostrafen-swizzle/libOstrafen.so"}};

using LibraryHandle = void*;
LibraryHandle OpenLibrary(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindSymbol(LibraryHandle h, const char* name) { return dlsym(h, name); }
void CloseLibrary(LibraryHandle h) { dlclose(h); }
std::string LoadError() {
  const char* error = dlerror();
  return error ? error : "";
}
#endif

// The library's two entry points, loaded by path.
class RendererLibrary {
 public:
  explicit RendererLibrary(const std::string& path) {
    m_handle.Reset(OpenLibrary(path));
    if (!m_handle) return;
    m_create =
        reinterpret_cast<PFN_Ostrafen_Create>(FindSymbol(m_handle.Get(), "Ostrafen_Create"));
    m_destroy =
        reinterpret_cast<PFN_Ostrafen_Destroy>(FindSymbol(m_handle.Get(), "Ostrafen_Destroy"));
  }
  bool ok() const { return m_create && m_destroy; }
  OstrafenRenderer* Create() const { return m_create(); }
  void Destroy(OstrafenRenderer* r) const { m_destroy(r); }

 private:
  struct LibraryTraits {
    using Handle = LibraryHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { CloseLibrary(h); }
  };
  base::UniqueHandle<LibraryTraits> m_handle;
  PFN_Ostrafen_Create m_create = nullptr;
  PFN_Ostrafen_Destroy m_destroy = nullptr;
};

class RendererTest : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    lvxtest::AllowSoftwareRenderer();
    const std::string unavailable = lvxtest::GpuUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    m_library.reset(new RendererLibrary(lvxtest::BinDirectory() + "/" + GetParam().path));
    ASSERT_TRUE(m_library->ok()) << LoadError();
    m_renderer = m_library->Create();
    ASSERT_NE(m_renderer, nullptr);
  }
  void TearDown() override {
    if (m_renderer) m_library->Destroy(m_renderer);
  }

  // One whole frame: upload, begin (with clear), draw, present.
  void DrawFrame(const TestWindow& window, uint64_t target, uint64_t surface, const Picture& pic,
                 RECT dst, RECT src, int32_t flipped, bool clear = true) {
    EXPECT_EQ(m_renderer->UpdateSurface(surface, pic.bytes.data()), 0);
    EXPECT_EQ(m_renderer->BeginFrame(target, clear, 0), 0);
    EXPECT_EQ(m_renderer->DrawSurface(surface, 1.0f, flipped, &dst, &src), 0);
    EXPECT_EQ(m_renderer->PresentWindow(window.hwnd()), 0);
  }

  uint64_t MakeSurface(int w, int h) {
    const RECT whole = {0, 0, w, h};
    return m_renderer->CreateSurface(w, h, kOstrafenFormatBGRA32, &whole);
  }

  std::unique_ptr<RendererLibrary> m_library;
  OstrafenRenderer* m_renderer = nullptr;
};

// Drawn at its own size, every pixel arrives unchanged; with the flip flag the first row of
// the buffer is the top row, without it the bottom row.
TEST_P(RendererTest, SameSizeIsExactInBothOrientations) {
  TestWindow window(67, 45);
  ASSERT_TRUE(window.ok());
  const Picture pic(67, 45, Gradient);
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 67, 45, kOstrafenDoubleBuffered);
  const uint64_t surface = MakeSurface(67, 45);
  ASSERT_NE(target, 0u);
  ASSERT_NE(surface, 0u);
  for (int32_t flipped : {1, 0}) {
    SCOPED_TRACE(flipped);
    DrawFrame(window, target, surface, pic, {0, 0, 67, 45}, {0, 0, 67, 45}, flipped);
    auto wrongPixels = [&](const WindowPixels& shown) {
      int wrong = 0;
      for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 67; ++x) wrong += shown.at(x, y) != pic.at(x, flipped ? y : 44 - y);
      return wrong;
    };
    const WindowPixels shown =
        ReadWhen(window, [&](const WindowPixels& p) { return wrongPixels(p) == 0; });
    ASSERT_EQ(shown.width, 67);
    EXPECT_EQ(wrongPixels(shown), 0);
  }
}

// Stretched into part of the window: each block keeps its colour inside, the cleared rest of
// the window is black.
TEST_P(RendererTest, StretchesIntoTheDestinationAndClearsTheRest) {
  TestWindow window(640, 480);
  ASSERT_TRUE(window.ok());
  const Picture pic(160, 120, [](int x, int y) { return BlockColour(x / 40, y / 60); });
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 640, 480, 2);
  const uint64_t surface = MakeSurface(160, 120);
  const RECT dst = {100, 40, 580, 400};  // 480 x 360: three times the picture
  DrawFrame(window, target, surface, pic, dst, {0, 0, 160, 120}, 1);
  std::vector<Probe> probes;
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 4; ++column) {
      // Block centre and a point 4 pixels inside its corner.
      const int cx = 100 + column * 120 + 60, cy = 40 + row * 180 + 90;
      probes.push_back({cx, cy, BlockColour(column, row)});
      probes.push_back({100 + column * 120 + 4, 40 + row * 180 + 4, BlockColour(column, row)});
    }
  for (auto [x, y] : {std::pair{0, 0}, {99, 200}, {580, 200}, {300, 39}, {300, 400}, {639, 479}})
    probes.push_back({x, y, Rgb(0, 0, 0)});
  EXPECT_TRUE(Shows(window, probes));
}

// The source rectangle selects rows of the picture: (0, 60, 640, 420) of a 640 x 480 frame in
// bands of 60 rows fills a 1280 x 720 window with bands 1 to 6, each 120 rows high.
TEST_P(RendererTest, SourceRectangleCrops) {
  TestWindow window(1280, 720);
  ASSERT_TRUE(window.ok());
  const Picture pic(640, 480, [](int, int y) { return BlockColour(y / 60 % 4, y / 240); });
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 1280, 720, 2);
  const uint64_t surface = MakeSurface(640, 480);
  for (int32_t flipped : {1, 0}) {
    SCOPED_TRACE(flipped);
    DrawFrame(window, target, surface, pic, {0, 0, 1280, 720}, {0, 60, 640, 420}, flipped);
    std::vector<Probe> probes;
    for (int band = 0; band < 6; ++band) {
      // Picture rows 60 + 60 * band ... are window rows 120 * band ...; without the flip
      // flag the picture's top row is the buffer's last.
      const int pictureRow = 60 + band * 60 + 30;
      const int bufferRow = flipped ? pictureRow : 479 - pictureRow;
      probes.push_back({640, band * 120 + 60, pic.at(0, bufferRow)});
    }
    EXPECT_TRUE(Shows(window, probes));
  }
}

// A new surface shows its fill colour; a target follows its window when that grows.
TEST_P(RendererTest, FillColourAndTargetFollowsTheWindow) {
  TestWindow window(100, 80);
  ASSERT_TRUE(window.ok());
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 100, 80, 2);
  const uint64_t surface = MakeSurface(32, 16);
  ASSERT_EQ(m_renderer->FillSurface(surface, 128, 128, 128), 0);
  ASSERT_TRUE(window.Resize(300, 200));
  const RECT dst = {0, 0, 300, 200}, src = {0, 0, 32, 16};
  ASSERT_EQ(m_renderer->BeginFrame(target, 1, 0), 0);
  ASSERT_EQ(m_renderer->DrawSurface(surface, 1.0f, 1, &dst, &src), 0);
  ASSERT_EQ(m_renderer->PresentWindow(window.hwnd()), 0);
  std::vector<Probe> probes;
  for (auto [x, y] : {std::pair{0, 0}, {150, 100}, {299, 199}, {299, 0}, {0, 199}})
    probes.push_back({x, y, Rgb(128, 128, 128)});
  EXPECT_TRUE(Shows(window, probes));
}

// Opacity below 1 blends the picture over what the frame holds (here the cleared black).
TEST_P(RendererTest, OpacityBlendsOverTheTarget) {
  TestWindow window(40, 40);
  ASSERT_TRUE(window.ok());
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 40, 40, 2);
  const uint64_t surface = MakeSurface(8, 8);
  ASSERT_EQ(m_renderer->FillSurface(surface, 200, 100, 50), 0);
  const RECT dst = {0, 0, 40, 40}, src = {0, 0, 8, 8};
  m_renderer->BeginFrame(target, 1, 0);
  m_renderer->DrawSurface(surface, 0.5f, 1, &dst, &src);
  ASSERT_EQ(m_renderer->PresentWindow(window.hwnd()), 0);
  EXPECT_TRUE(Shows(window, {{20, 20, Rgb(100, 50, 25)}}, 1));
}

// Arguments the renderer refuses, with nothing made.
TEST_P(RendererTest, RefusesBadArguments) {
  const RECT whole = {0, 0, 64, 64}, outside = {0, 0, 65, 64}, inverted = {10, 0, 5, 64};
  struct Case {
    const char* what;
    int32_t w, h, format;
    const RECT* rect;
  } const kCases[] = {
      {"other format", 64, 64, 8, &whole},    {"zero width", 0, 64, 9, nullptr},
      {"negative height", 64, -2, 9, nullptr}, {"beyond the texture limit", 1 << 20, 4, 9, nullptr},
      {"rectangle outside", 64, 64, 9, &outside}, {"inverted rectangle", 64, 64, 9, &inverted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m_renderer->CreateSurface(c.w, c.h, c.format, c.rect), 0u);
  }
  const uint64_t surface = m_renderer->CreateSurface(64, 64, 9, nullptr);
  EXPECT_NE(surface, 0u);
  EXPECT_EQ(m_renderer->UpdateSurface(surface, nullptr), -1);
  EXPECT_EQ(m_renderer->CreateTarget(nullptr, 64, 64, 2), 0u);
  EXPECT_EQ(m_renderer->CreateTarget(reinterpret_cast<HWND>(uintptr_t{0x7fffff0}), 64, 64, 2), 0u);
  EXPECT_EQ(m_renderer->ReleaseSurface(12345), -1);
  EXPECT_EQ(m_renderer->ReleaseTarget(12345), -1);
  EXPECT_EQ(m_renderer->UpdateSurface(12345, &whole), -1);
  EXPECT_EQ(m_renderer->BeginFrame(12345, 1, 0), -1);
  EXPECT_EQ(m_renderer->PresentWindow(nullptr), -1);
  // Failing to make a target for a window that does not exist is no loss of the renderer.
  EXPECT_FALSE(m_renderer->NeedsReset());
}

// A destroyed window is a lost surface: NeedsReset answers true once, and a new renderer
// draws again on a new window.
TEST_P(RendererTest, DestroyedWindowNeedsResetOnce) {
  std::unique_ptr<TestWindow> window(new TestWindow(50, 50));
  ASSERT_TRUE(window->ok());
  const HWND hwnd = window->hwnd();
  const uint64_t target = m_renderer->CreateTarget(hwnd, 50, 50, 2);
  const uint64_t surface = MakeSurface(50, 50);
  const Picture pic(50, 50, Gradient);
  DrawFrame(*window, target, surface, pic, {0, 0, 50, 50}, {0, 0, 50, 50}, 1);
  EXPECT_FALSE(m_renderer->NeedsReset());
  window->Destroy();
  m_renderer->UpdateSurface(surface, pic.bytes.data());
  m_renderer->BeginFrame(target, 1, 0);
  const RECT r = {0, 0, 50, 50};
  m_renderer->DrawSurface(surface, 1.0f, 1, &r, &r);
  EXPECT_EQ(m_renderer->PresentWindow(hwnd), -1);
  EXPECT_TRUE(m_renderer->NeedsReset());
  EXPECT_FALSE(m_renderer->NeedsReset());

  m_library->Destroy(m_renderer);
  m_renderer = m_library->Create();
  ASSERT_NE(m_renderer, nullptr);
  TestWindow again(50, 50);
  ASSERT_TRUE(again.ok());
  const uint64_t target2 = m_renderer->CreateTarget(again.hwnd(), 50, 50, 2);
  const uint64_t surface2 = MakeSurface(50, 50);
  DrawFrame(again, target2, surface2, pic, r, r, 1);
  EXPECT_TRUE(Shows(again, {{10, 20, pic.at(10, 20)}}));
}

#ifndef _WIN32
// Each operation leaves the calling thread's own EGL context current, as it was.
TEST_P(RendererTest, KeepsTheCallersContext) {
  // A context of the caller's own, on Mesa's surfaceless platform where it is offered.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display =
      getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                         : EGL_NO_DISPLAY;
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfig(display, configAttributes, &config, 1, &count) && count == 1);
  const EGLint pbufferAttributes[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  EGLSurface own = eglCreatePbufferSurface(display, config, pbufferAttributes);
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  ASSERT_TRUE(eglMakeCurrent(display, own, own, context));

  TestWindow window(30, 30);
  ASSERT_TRUE(window.ok());
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 30, 30, 2);
  const uint64_t surface = MakeSurface(30, 30);
  EXPECT_EQ(eglGetCurrentContext(), context);
  DrawFrame(window, target, surface, Picture(30, 30, Gradient), {0, 0, 30, 30}, {0, 0, 30, 30}, 1);
  EXPECT_EQ(eglGetCurrentContext(), context);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), own);

  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglDestroySurface(display, own);
  eglTerminate(display);
}
#endif  // !_WIN32

INSTANTIATE_TEST_SUITE_P(Ostrafen, RendererTest, ::testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<Library>& info) {
                           return std::string(info.param.name);
                         });

class RendererThreadTest : public RendererTest {};

// Made on this thread and drawn on another, then on a third; the context goes with the
// drawing thread each time.
TEST_P(RendererThreadTest, MadeOnOneThreadDrawnOnAnother) {
  TestWindow window(64, 48);
  ASSERT_TRUE(window.ok());
  const uint64_t target = m_renderer->CreateTarget(window.hwnd(), 64, 48, 2);
  const uint64_t surface = MakeSurface(64, 48);
  ASSERT_EQ(m_renderer->FillSurface(surface, 128, 128, 128), 0);
  for (int round = 0; round < 2; ++round) {
    const Picture pic(64, 48, [round](int x, int y) { return Gradient(x + round, y); });
    std::thread([&] { DrawFrame(window, target, surface, pic, {0, 0, 64, 48}, {0, 0, 64, 48}, 1); })
        .join();
    EXPECT_TRUE(Shows(window, {{33, 17, pic.at(33, 17)}})) << "round " << round;
  }
}

// Two renderers on two threads at once, each drawing its own window many times; each window
// ends up showing its own renderer's last frame.
TEST_P(RendererThreadTest, TwoRenderersOnTwoThreads) {
  OstrafenRenderer* second = m_library->Create();
  ASSERT_NE(second, nullptr);
  TestWindow windowA(48, 48), windowB(48, 48, 60, 0);
  ASSERT_TRUE(windowA.ok() && windowB.ok());
  struct Job {
    OstrafenRenderer* renderer;
    const TestWindow* window;
    uint32_t colour;
    std::atomic<int> failures{0};
  } jobs[2] = {{m_renderer, &windowA, Rgb(250, 10, 20)}, {second, &windowB, Rgb(5, 240, 30)}};
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&job] {
      const uint64_t target = job.renderer->CreateTarget(job.window->hwnd(), 48, 48, 2);
      const uint64_t surface = job.renderer->CreateSurface(48, 48, 9, nullptr);
      const Picture pic(48, 48, [&job](int, int) { return job.colour; });
      const RECT r = {0, 0, 48, 48};
      for (int frame = 0; frame < 40; ++frame) {
        int bad = job.renderer->UpdateSurface(surface, pic.bytes.data()) != 0;
        bad += job.renderer->BeginFrame(target, frame & 1, 0) != 0;
        bad += job.renderer->DrawSurface(surface, 1.0f, 1, &r, &r) != 0;
        bad += job.renderer->PresentWindow(job.window->hwnd()) != 0;
        job.failures += bad;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (Job& job : jobs) {
    EXPECT_EQ(job.failures.load(), 0);
    EXPECT_TRUE(Shows(*job.window, {{24, 24, job.colour}}));
  }
  m_library->Destroy(second);
}

INSTANTIATE_TEST_SUITE_P(Ostrafen, RendererThreadTest, ::testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<Library>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
