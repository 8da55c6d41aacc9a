// End to end: the module's player shows a source in a real window, and the window is read
// back to check that the picture has the right colours and the right way up. Each case runs
// with the module as built (the GPU view where the renderer library is built and can draw) and
// with a copy of the module in a folder without the renderer library, where the player falls
// back to the GDI view. On Linux the window is an X11 window read back with XGetImage (an X
// server is needed: scripts/test starts a private Xvfb when DISPLAY is unset); on Windows a
// Win32 window read back from the screen, which shows what Direct3D and GDI drew alike.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"
#include "fakes/test_patterns.h"
#include "module_handle.h"

#ifdef _WIN32
#include "fakes/win32_screen_window.h"
#else
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include "fakes/x11_test_window.h"
#endif

namespace {

constexpr int kFrameW = 64, kFrameH = 32;  // the source's picture
constexpr int kWinW = 160, kWinH = 120;    // the window: the picture stretched over it

// ---- what differs between the platforms: the window, the module's files --------------------
#ifdef _WIN32
const char kModuleFile[] = "Lumivex.dll";
const char kRendererFile[] = "Ostrafen.dll";
// What the module loads beside itself, the renderer library left out.
const char* const kModuleFilesWithoutRenderer[] = {"Lumivex.dll", "Korvane.dll", "QX_Log.DLL",
                                                   "QX_Image.dll"};

// A shown window read back from the screen; while it exists no other screen-read window of
// the run does (ScreenTestWindow).
class TestWindow {
 public:
  TestWindow() = default;
  bool ok() const { return m_window.ok(); }
  void Destroy() { m_window.Destroy(); }
  HWND hwnd() const { return m_window.hwnd(); }
  // The client area as the screen shows it, top row first.
  bool Read(std::vector<testpat::Rgba>* px) {
    std::vector<uint32_t> raw;
    if (!m_window.Read(&raw)) return false;
    px->resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
      (*px)[i] = {(uint8_t)(raw[i] >> 16), (uint8_t)(raw[i] >> 8), (uint8_t)raw[i], 255};
    return true;
  }

 private:
  ScreenTestWindow m_window{kWinW, kWinH};
};

bool CopyModuleWithoutRenderer(const std::string& to) {
  const std::string bin = lvxtest::BinDirectory();
  for (const char* name : kModuleFilesWithoutRenderer)
    if (!lvxtest::CopyFileTo(bin + "/" + name, to + "/" + name)) return false;
  return true;
}

// Unloads what was loaded from the copy's folder (the module and the libraries it loaded
// beside itself), so that the folder can be removed: Windows keeps a loaded library's file.
// Only for a test whose objects of the module are all released.
void UnloadCopy(const std::string& dir) {
  for (const char* name : kModuleFilesWithoutRenderer) {
    const std::wstring path = (std::filesystem::path(dir) / name).make_preferred().wstring();
    for (int i = 0; i < 16; ++i) {
      HMODULE h = GetModuleHandleW(path.c_str());
      if (!h) break;
      FreeLibrary(h);
    }
  }
}

bool RendererLoaded() { return GetModuleHandleW(L"Ostrafen.dll") != nullptr; }
#else
const char kModuleFile[] = "libLumivex.so";
const char kRendererFile[] = "libOstrafen.so";

// A mapped top-level window on the test's own display connection (fakes/x11_test_window.h).
// It is redirected to a pixmap of its own (Composite), so that its contents read back whole
// even while the windows of tests running at the same time cover it.
class TestWindow {
 public:
  // argb32: a window of the screen's 32-bit TrueColor visual (with alpha), which the GPU
  // renderer has no configuration for; not ok() where the screen has none.
  explicit TestWindow(bool argb32 = false)
      : m_window(argb32 ? new lvxtest::X11TestWindow(m_display, lvxtest::X11TestWindow::Argb32{},
                                                     kWinW, kWinH)
                        : new lvxtest::X11TestWindow(m_display, kWinW, kWinH)) {
    m_window->RedirectToPixmap();
  }
  bool ok() const { return m_window->ok(); }
  HWND hwnd() const { return m_window->hwnd(); }
  // Destroys the window and keeps the connection, so that the server gives its id to no other
  // client's window while this object lives.
  void Destroy() { m_window->Destroy(); }
  // The client area as the screen shows it, top row first.
  bool Read(std::vector<testpat::Rgba>* px) {
    std::vector<uint32_t> raw;
    if (!m_window->Read(&raw)) return false;
    px->resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
      (*px)[i] = {(uint8_t)(raw[i] >> 16), (uint8_t)(raw[i] >> 8), (uint8_t)raw[i], 255};
    return true;
  }

 private:
  lvxtest::X11TestDisplay m_display;  // before the window, which is made on it
  std::unique_ptr<lvxtest::X11TestWindow> m_window;
};

bool CopyModuleWithoutRenderer(const std::string& to) {
  return lvxtest::CopyLibraries(lvxtest::BinDirectory(), to,
                                {"libOstrafen.so", "libOstrafenRuntime.so"});
}

// A loaded library's files can be removed: nothing to do.
void UnloadCopy(const std::string&) {}

bool RendererLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) {
        if (info->dlpi_name && strstr(info->dlpi_name, "libOstrafen"))
          *static_cast<bool*>(p) = true;
        return 0;
      },
      &found);
  return found;
}
#endif

// The renderer library refuses a software rasterizer unless this variable is 1; the tests of
// the GPU view set it, so that they draw on Mesa's software renderer too.
const char kAllowSoftware[] = "LUMIVEX_ALLOW_SOFTWARE_RENDERER";
void AllowSoftwareRenderer(bool allow) {
#ifdef _WIN32
  SetEnvironmentVariableA(kAllowSoftware, allow ? "1" : nullptr);
#else
  if (allow)
    setenv(kAllowSoftware, "1", 1);
  else
    unsetenv(kAllowSoftware);
#endif
}

// The log lines of the module, through the capture hook of the log sink that the module
// loaded (made after the module is loaded, given up before the test ends).
class ModuleLog {
 public:
  ModuleLog() {
#ifdef _WIN32
    HMODULE sink = GetModuleHandleW(L"QX_Log.DLL");
    if (sink) m_set = reinterpret_cast<SetCapture>((void*)GetProcAddress(sink, "QX_LogSetCapture"));
#else
    m_sink = dlopen((lvxtest::BinDirectory() + "/libQX_Log.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m_sink) m_set = reinterpret_cast<SetCapture>(dlsym(m_sink, "QX_LogSetCapture"));
#endif
    if (m_set) m_set(&OnMessage, this);
  }
  ~ModuleLog() {
    if (m_set) m_set(nullptr, nullptr);
#ifndef _WIN32
    if (m_sink) dlclose(m_sink);
#endif
  }
  ModuleLog(const ModuleLog&) = delete;
  ModuleLog& operator=(const ModuleLog&) = delete;

  bool ok() const { return m_set != nullptr; }
  // The lines that start with prefix.
  std::vector<std::wstring> Starting(const std::wstring& prefix) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::wstring> out;
    for (const std::wstring& line : m_lines)
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

 private:
  typedef void (*CaptureFn)(void*, const wchar_t*);
  typedef void (*SetCapture)(CaptureFn, void*);
  static void OnMessage(void* self, const wchar_t* message) {
    ModuleLog* log = static_cast<ModuleLog*>(self);
    std::lock_guard<std::mutex> g(log->m_lock);
    log->m_lines.push_back(message);
  }
  SetCapture m_set = nullptr;
#ifndef _WIN32
  void* m_sink = nullptr;
#endif
  mutable std::mutex m_lock;  // guards m_lines
  std::vector<std::wstring> m_lines;
};

struct Case {
  const char* name;
  uint32_t fourcc;
  bool bottomUp;  // BGRA rows stored bottom row first
  int tolerance;
};

const Case kCases[] = {
    {"YUY2", FOURCC_YUY2, false, 12},
    {"NV12", FOURCC_NV12, false, 12},
    {"MJPG", FOURCC_MJPG, false, 24},
    {"BGRA_bottom_up", FOURCC_BGRA, true, 2},
};

struct Param {
  Case c;
  bool withRenderer;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(info.param.c.name) + (info.param.withRenderer ? "_as_built" : "_no_renderer");
}

std::vector<Param> AllParams() {
  std::vector<Param> out;
  for (bool r : {true, false})
    for (const Case& c : kCases) out.push_back({c, r});
  return out;
}

// Publishes the standard 4 x 2 colour blocks in the case's code.
void PublishBlocks(FakeSource& src, const Case& c) {
  const testpat::ColourFn colours = testpat::StandardBlocks().Fn(kFrameW, kFrameH);
  if (c.fourcc == FOURCC_MJPG) {
    testpat::TestFrame bgra = testpat::MakeFrame(FOURCC_BGRA, kFrameW, kFrameH, colours);
    src.PublishCoded(EncodeTestJpeg(bgra.record.pBits, kFrameW, kFrameH, kFrameW * 4,
                                    AV_PIX_FMT_BGRA, JpegChroma::k422, 2),
                     1);
    return;
  }
  const testpat::Layout layout = c.fourcc == FOURCC_BGRA ? testpat::Layout::kPacked
                                                          : testpat::Layout::kNatural;
  testpat::PublishFrame(src,
                        testpat::MakeFrame(c.fourcc, kFrameW, kFrameH, colours,
                                           testpat::Matrix::kBT601, layout, c.bottomUp),
                        1);
}

// Whether the window comes to show the blocks at their places, each within tolerance (a
// bounded wait). Block i covers a quarter of the width and half of the height; its centre is
// checked.
::testing::AssertionResult ShowsBlocks(TestWindow& window, const testpat::BlockGrid& grid,
                                       int tolerance) {
  std::vector<testpat::Rgba> px;
  std::string report;
  const bool matched = WaitUntil([&] {
    if (!window.Read(&px)) return false;
    report.clear();
    for (int i = 0; i < grid.Count(); ++i) {
      const int x = (grid.Left(i, kWinW) + grid.Right(i, kWinW)) / 2;
      const int y = (grid.Top(i, kWinH) + grid.Bottom(i, kWinH)) / 2;
      const testpat::Rgba got = px[y * kWinW + x];
      if (testpat::MaxDiff(got, grid.colours[i]) > tolerance)
        report += "block " + std::to_string(i) + ": " + testpat::ToString(got) + " expected " +
                  testpat::ToString(grid.colours[i]) + "\n";
    }
    return report.empty();
  });
  if (matched) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

std::atomic<int> g_shown{0};
void CountShown(void*, int32_t, int32_t, const uint8_t*) { ++g_shown; }

class PlayerWindowTest : public ::testing::TestWithParam<Param> {};

// The window shows the eight blocks in their places (top row black, white, grey, red; bottom
// row green, blue, yellow, orange): the right colours, neither turned over nor mirrored.
TEST_P(PlayerWindowTest, ShowsTheSourceInTheWindow) {
  const Param& p = GetParam();
  if (!p.withRenderer && RendererLoaded())
    GTEST_SKIP() << "an earlier test of this process loaded the renderer library; each case "
                    "needs a process of its own (as ctest runs them)";
  AllowSoftwareRenderer(true);  // the GPU view wherever the renderer can draw
  TestWindow window;
  ASSERT_TRUE(window.ok()) << "the window tests need a display (DISPLAY)";
  const std::string bin = lvxtest::BinDirectory();
  lvxtest::TempDir copy;
  if (!p.withRenderer) {
    ASSERT_TRUE(!copy.path().empty() && CopyModuleWithoutRenderer(copy.path()));
  }
  ModuleHandle module((p.withRenderer ? bin : copy.path()) + "/" + kModuleFile);
  ASSERT_TRUE(module.ok()) << module.error();
  IClassFactory* f = module.Factory(CLSID_Lumivex);
  ASSERT_NE(f, nullptr);
  ILumivex* player = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ILumivex, reinterpret_cast<void**>(&player)), S_OK);
  f->Release();
  ILumivexShowCallback* show = nullptr;
  ASSERT_EQ(player->QueryInterface(IID_ILumivexShowCallback, reinterpret_cast<void**>(&show)), S_OK);
  show->SetShowCallback(&CountShown, nullptr);
  show->Release();

  FakeSourceConfig cfg = FakeSourceConfig::Of(p.c.fourcc, kFrameW, kFrameH);
  cfg.nTopDownMark = p.c.bottomUp ? 0 : STREAMINFO_TOPDOWN_MARK;
  cfg.bAutoAdvance = true;
  FakeSource src(cfg);
  PublishBlocks(src, p.c);

  uint32_t number = 99;
  ASSERT_EQ(player->AddView(window.hwnd(), &number), S_OK);
  EXPECT_EQ(number, 0u);
  ASSERT_EQ(player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)), S_OK);
  ASSERT_EQ(player->Start(), S_OK);
  ASSERT_TRUE(WaitUntil([] { return g_shown.load() >= 3; }));
  // The renderer library stays loaded only while a GPU view holds it: the GPU view with the
  // module as built where the build has the renderer, the GDI view with the copy.
  const bool gpuView = p.withRenderer && lvxtest::FileExists(bin + "/" + kRendererFile);
  EXPECT_EQ(RendererLoaded(), gpuView)
      << (gpuView ? "the player fell back to the GDI view although the renderer library is "
                    "beside the module"
                  : "the renderer library is loaded although no GPU view can be made");

  EXPECT_TRUE(ShowsBlocks(window, testpat::StandardBlocks(), p.c.tolerance));

  EXPECT_EQ(player->Stop(), S_OK);
  const ULONG left = player->Release();
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(src.RefCount(), 1);
  if (!p.withRenderer && left == 0) UnloadCopy(copy.path());
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerWindowTest, ::testing::ValuesIn(AllParams()), ParamName);

// ---- which view a window gets -----------------------------------------------------------------
// A player of the module as built, with the module's log, playing a top-down BGRA source of the
// standard blocks (or the same blocks in reverse order, to see that a window changes).
class PlayerViewChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module.reset(new ModuleHandle(lvxtest::BinDirectory() + "/" + kModuleFile));
    ASSERT_TRUE(m_module->ok()) << m_module->error();
    IClassFactory* f = m_module->Factory(CLSID_Lumivex);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_ILumivex, reinterpret_cast<void**>(&m_player)), S_OK);
    f->Release();
    m_log.reset(new ModuleLog);
    ASSERT_TRUE(m_log->ok()) << "no capture hook in the module's log sink";
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(m_player->Stop(), S_OK);
      EXPECT_EQ(m_player->Release(), 0u);
    }
    m_log.reset();
    AllowSoftwareRenderer(false);
  }

  static testpat::BlockGrid Blocks(bool reversed) {
    testpat::BlockGrid grid = testpat::StandardBlocks();
    if (reversed) std::reverse(grid.colours.begin(), grid.colours.end());
    return grid;
  }
  static testpat::TestFrame Picture(bool reversed) {
    return testpat::MakeFrame(FOURCC_BGRA, kFrameW, kFrameH, Blocks(reversed).Fn(kFrameW, kFrameH),
                              testpat::Matrix::kBT601, testpat::Layout::kPacked);
  }
  // A new picture while playing: the source streams (every lock is a newer stamp), so the new
  // picture's stamp goes on from the last one the loop took; a smaller stamp would be an old
  // frame, skipped until the source's stamps caught up again.
  void PublishNewPicture(bool reversed) {
    testpat::PublishFrameAfterLast(m_src, Picture(reversed));
  }
  void Play() {
    testpat::PublishFrame(m_src, Picture(false), 1);
    ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_src)), S_OK);
    ASSERT_EQ(m_player->Start(), S_OK);
  }
  // The AddView lines, in order.
  std::vector<std::wstring> AddViewLines() const {
    return m_log->Starting(L"Info: [Lumivex] AddView hWnd:");
  }
  static std::string Narrow(const std::wstring& line) {
    return std::string(line.begin(), line.end());
  }
  static bool Says(const std::wstring& line, const wchar_t* what) {
    return line.find(what) != std::wstring::npos;
  }

  std::unique_ptr<ModuleHandle> m_module;
  std::unique_ptr<ModuleLog> m_log;
  ILumivex* m_player = nullptr;
  FakeSource m_src{[] {
    FakeSourceConfig cfg = FakeSourceConfig::Of(FOURCC_BGRA, kFrameW, kFrameH);
    cfg.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
    cfg.bAutoAdvance = true;
    return cfg;
  }()};
};

// A software rasterizer is no GPU: without LUMIVEX_ALLOW_SOFTWARE_RENDERER the renderer library
// refuses it (one warning line in the process, however many views try) and the windows get the
// GDI view; with the variable set to 1 the next window gets the GPU view. Every window shows
// the picture. On a machine with a GPU nothing is refused and every window gets the GPU view.
TEST_F(PlayerViewChoiceTest, SoftwareRendererIsRefusedUnlessAllowed) {
  AllowSoftwareRenderer(false);
  TestWindow refused, again, allowed;
  ASSERT_TRUE(refused.ok() && again.ok() && allowed.ok());
  uint32_t number = 99;
  ASSERT_EQ(m_player->AddView(refused.hwnd(), &number), S_OK);
  const auto refusals = [&] {
    return m_log->Starting(L"Warn: [Ostrafen] Ostrafen_Create refused the software rasterizer");
  };
  const bool software = refusals().size() == 1;
  ASSERT_EQ(m_player->AddView(again.hwnd(), &number), S_OK);
  EXPECT_EQ(refusals().size(), software ? 1u : 0u) << "the refusal is said once per process";
  AllowSoftwareRenderer(true);
  ASSERT_EQ(m_player->AddView(allowed.hwnd(), &number), S_OK);
  EXPECT_EQ(refusals().size(), software ? 1u : 0u);
  const std::vector<std::wstring> lines = AddViewLines();
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(Says(lines[i], software ? L"GDI view" : L"GPU view")) << Narrow(lines[i]);
  EXPECT_TRUE(Says(lines[2], L"GPU view")) << Narrow(lines[2]);
  Play();
  EXPECT_TRUE(ShowsBlocks(refused, Blocks(false), 2));
  EXPECT_TRUE(ShowsBlocks(again, Blocks(false), 2));
  EXPECT_TRUE(ShowsBlocks(allowed, Blocks(false), 2));
}

#ifndef _WIN32
// A window of a 32-bit visual with alpha: the GPU renderer has no configuration for it, so the
// window gets the GDI view, which draws the picture.
TEST_F(PlayerViewChoiceTest, ArgbWindowGetsTheGdiView) {
  AllowSoftwareRenderer(true);
  TestWindow window(/*argb32=*/true);
  ASSERT_TRUE(window.ok()) << "the screen has no 32-bit TrueColor visual";
  uint32_t number = 99;
  ASSERT_EQ(m_player->AddView(window.hwnd(), &number), S_OK);
  EXPECT_EQ(number, 0u);
  const std::vector<std::wstring> lines = AddViewLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Says(lines[0], L"GDI view")) << Narrow(lines[0]);
  Play();
  EXPECT_TRUE(ShowsBlocks(window, Blocks(false), 2));
}
#endif

// The same window added twice. With EGL the second view can't have a GPU target beside the
// first one's and is the GDI view; with Direct3D 9 it has a swap chain of its own. Once
// RemoveView took the first, the second one keeps the window up to date.
TEST_F(PlayerViewChoiceTest, SameWindowTwiceDrawsAfterTheFirstIsRemoved) {
  AllowSoftwareRenderer(true);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  uint32_t first = 99, second = 99;
  ASSERT_EQ(m_player->AddView(window.hwnd(), &first), S_OK);
  ASSERT_EQ(m_player->AddView(window.hwnd(), &second), S_OK);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  Play();
  EXPECT_TRUE(ShowsBlocks(window, Blocks(false), 2));
  ASSERT_EQ(m_player->RemoveView(), S_OK);
  PublishNewPicture(true);
  EXPECT_TRUE(ShowsBlocks(window, Blocks(true), 2))
      << "the window stopped changing with the first view";
  const std::vector<std::wstring> lines = AddViewLines();
  ASSERT_EQ(lines.size(), 2u);
#ifndef _WIN32
  EXPECT_TRUE(Says(lines[1], L"GDI view")) << Narrow(lines[1]);
#endif
}

// A window that does not exist on the module's display (a made-up id, a destroyed window): no
// view can attach, AddView answers 0x80004005, the view is listed and numbered all the same,
// and the line says so. A real window added after them shows the picture.
TEST_F(PlayerViewChoiceTest, WindowThatDoesNotExist) {
  AllowSoftwareRenderer(true);
  TestWindow destroyed;
  ASSERT_TRUE(destroyed.ok());
  const HWND gone = destroyed.hwnd();
  destroyed.Destroy();
  const HWND madeUp = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffff0));
  uint32_t number = 99;
  EXPECT_EQ(m_player->AddView(madeUp, &number), E_FAIL);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(m_player->AddView(gone, &number), E_FAIL);
  EXPECT_EQ(number, 1u);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(m_player->AddView(window.hwnd(), &number), S_OK);
  EXPECT_EQ(number, 2u);
  const std::vector<std::wstring> lines = AddViewLines();
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Says(lines[i], L"GDI view")) << Narrow(lines[i]);
    EXPECT_TRUE(Says(lines[i], L"ret:0x80004005")) << Narrow(lines[i]);
  }
  EXPECT_TRUE(Says(lines[2], L"ret:0x00000000")) << Narrow(lines[2]);
  Play();
  EXPECT_TRUE(ShowsBlocks(window, Blocks(false), 2));
}

}  // namespace
