// End to end: the module's player shows a source in a real window, and the window is read
// back to check that the picture has the right colours and the right way up. Each case runs
// with the module as built (the GPU view where the renderer library is built and can draw) and
// with a copy of the module in a folder without the renderer library, where the player falls
// back to the GDI view. On Linux the window is an X11 window read back with XGetImage (an X
// server is needed: scripts/test starts a private Xvfb when DISPLAY is unset); on Windows a
// Win32 window read back from the screen, which shows what Direct3D and GDI drew alike.
#include <string.h>

#include <atomic>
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
#include <link.h>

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
  bool ok() const { return m_window.ok(); }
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
  TestWindow() { m_window.RedirectToPixmap(); }
  bool ok() const { return m_window.ok(); }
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
  lvxtest::X11TestDisplay m_display;
  lvxtest::X11TestWindow m_window{m_display, kWinW, kWinH};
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

  // Block i covers a quarter of the width and half of the height; its centre is checked.
  const testpat::BlockGrid grid = testpat::StandardBlocks();
  std::vector<testpat::Rgba> px;
  std::string report;
  const bool matched = WaitUntil([&] {
    if (!window.Read(&px)) return false;
    report.clear();
    for (int i = 0; i < grid.Count(); ++i) {
      const int x = (grid.Left(i, kWinW) + grid.Right(i, kWinW)) / 2;
      const int y = (grid.Top(i, kWinH) + grid.Bottom(i, kWinH)) / 2;
      const testpat::Rgba got = px[y * kWinW + x];
      if (testpat::MaxDiff(got, grid.colours[i]) > p.c.tolerance)
        report += "block " + std::to_string(i) + ": " + testpat::ToString(got) + " expected " +
                  testpat::ToString(grid.colours[i]) + "\n";
    }
    return report.empty();
  });
  EXPECT_TRUE(matched) << report;

  EXPECT_EQ(player->Stop(), S_OK);
  const ULONG left = player->Release();
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(src.RefCount(), 1);
  if (!p.withRenderer && left == 0) UnloadCopy(copy.path());
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerWindowTest, ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace
