// End to end: the module's player shows a source in a real X11 window, and the window is read
// back (XGetImage) to check that the picture has the right colours and the right way up. Each
// case runs with the module as built (the GPU view where the renderer library works) and with a
// copy of the module in a folder without the renderer library, where the player falls back to
// the GDI view. Needs an X server (scripts/test starts a private Xvfb when DISPLAY is unset).
#include <dirent.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"
#include "fakes/test_patterns.h"
#include "module_handle.h"

// Xlib last: its macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace {

constexpr int kFrameW = 64, kFrameH = 32;  // the source's picture
constexpr int kWinW = 160, kWinH = 120;    // the window: the picture stretched over it

// A mapped top-level window on the test's own display connection. It is redirected to a pixmap
// of its own (Composite), so that its contents read back whole even while the windows of tests
// running at the same time cover it.
class TestWindow {
 public:
  TestWindow() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    const int screen = DefaultScreen(m_display);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(m_display, screen);
    attrs.event_mask = StructureNotifyMask;
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, kWinW, kWinH, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                             &attrs);
    int event = 0, error = 0;
    if (XCompositeQueryExtension(m_display, &event, &error))
      XCompositeRedirectWindow(m_display, m_window, CompositeRedirectAutomatic);
    XMapWindow(m_display, m_window);
    XFlush(m_display);
    m_mapped = WaitUntil([&] {
      while (XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type == MapNotify) return true;
      }
      return false;
    });
  }
  ~TestWindow() {
    if (!m_display) return;
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
  }
  bool ok() const { return m_display && m_mapped; }
  HWND hwnd() const { return reinterpret_cast<HWND>(m_window); }
  // The colour at (x, y) of the client area, as the screen shows it.
  bool Read(std::vector<testpat::Rgba>* px) {
    XImage* img = XGetImage(m_display, m_window, 0, 0, kWinW, kWinH, AllPlanes, ZPixmap);
    if (!img) return false;
    px->resize(kWinW * kWinH);
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        (*px)[y * kWinW + x] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p, 255};
      }
    XDestroyImage(img);
    return true;
  }

 private:
  Display* m_display = nullptr;
  ::Window m_window = 0;
  bool m_mapped = false;
};

// A folder with copies of every library beside the test program except the renderer's, so
// that a module loaded from there cannot find it.
std::string ModuleCopyWithoutRenderer() {
  const std::string bin = lvxtest::BinDirectory();
  char tmpl[] = "/tmp/lumivex-norenderer-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  DIR* d = opendir(bin.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind("lib", 0) != 0 || name.find(".so") == std::string::npos) continue;
    if (name.rfind("libOstrafen", 0) == 0) continue;
    std::ifstream in(bin + "/" + name, std::ios::binary);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << in.rdbuf();
  }
  if (d) closedir(d);
  return dir;
}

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
  ASSERT_TRUE(window.ok()) << "the window tests need an X server (DISPLAY)";
  ModuleHandle module(p.withRenderer ? lvxtest::BinDirectory() + "/libLumivex.so"
                                     : ModuleCopyWithoutRenderer() + "/libLumivex.so");
  ASSERT_TRUE(module.ok()) << dlerror();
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
  // module as built, the GDI view with the copy.
  EXPECT_EQ(RendererLoaded(), p.withRenderer);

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
  EXPECT_EQ(player->Release(), 0u);
  EXPECT_EQ(src.RefCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerWindowTest, ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace
