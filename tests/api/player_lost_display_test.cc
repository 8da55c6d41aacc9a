// End to end: the X server goes away while the player shows a source in one of its windows.
// The host's process lives on: the player keeps calling the host's callbacks, Stop and the last
// Release return, and a player made afterwards draws on the next server that DISPLAY names
// (the module's connections are dropped and opened again). Each case runs with a copy of the
// module in a folder of its own, so that the module's connections are made in this test, on a
// private Xvfb that the test ends: with the renderer library beside it (the GPU view) and
// without it (the GDI view).
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/test_patterns.h"
#include "fakes/x11_test_window.h"
#include "module_handle.h"

namespace {

constexpr int kFrameW = 32, kFrameH = 24;
constexpr int kWinW = 96, kWinH = 72;

// An Xvfb of the test's own on a free display number, ended by Kill (or with the object).
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its display number to descriptor 3; its output goes nowhere.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",        "-displayfd", "3",       "-screen", "0",
                          "640x480x24", "-nolisten",  "tcp",     "-noreset", nullptr};
    if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (m_pid > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n')
      number += ch;
    close(fds[0]);
    if (!number.empty()) m_display = ":" + number;
  }
  ~PrivateXServer() { Kill(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return m_display; }

  // Ends the server at once, as a crash would: its clients' connections break.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// Sets DISPLAY for the module's next connection and puts the previous value back.
class DisplayVariable {
 public:
  DisplayVariable() {
    const char* old = getenv("DISPLAY");
    if (old) m_old = old;
    m_had = old != nullptr;
  }
  ~DisplayVariable() {
    if (m_had)
      setenv("DISPLAY", m_old.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  void Set(const std::string& value) { setenv("DISPLAY", value.c_str(), 1); }

 private:
  std::string m_old;
  bool m_had = false;
};

// The test's own connection and a mapped window on a given server. The connection survives
// the server's end, and is then only closed.
class Window {
 public:
  explicit Window(const std::string& display)
      : m_display(display.c_str()), m_window(m_display, kWinW, kWinH) {
    m_display.SurviveServerLoss();
  }
  bool ok() const { return m_window.ok(); }
  HWND hwnd() const { return m_window.hwnd(); }
  // The colour 0xRRGGBB at the window's centre, or 0xFFFFFFFF when it can't be read.
  uint32_t CentreColour() const {
    std::vector<uint32_t> px;
    if (!m_window.Read(&px)) return 0xFFFFFFFF;
    return px[(kWinH / 2) * kWinW + kWinW / 2];
  }

 private:
  lvxtest::X11TestDisplay m_display;
  lvxtest::X11TestWindow m_window;
};

// Whether a library whose path starts with prefix is loaded.
bool LoadedFrom(const std::string& prefix) {
  struct Match {
    const std::string* prefix;
    bool found;
  } m{&prefix, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) {
        auto* match = static_cast<Match*>(p);
        if (info->dlpi_name && strncmp(info->dlpi_name, match->prefix->c_str(),
                                       match->prefix->size()) == 0)
          match->found = true;
        return 0;
      },
      &m);
  return m.found;
}

bool NearlyRed(uint32_t c) {
  return (c >> 16) >= 0xF0 && ((c >> 8) & 0xFF) <= 0x10 && (c & 0xFF) <= 0x10;
}

struct Counts {
  std::atomic<int> orig{0};
  std::atomic<int> shown{0};
};
void CountOrig(void* p, int32_t, int32_t, const uint8_t*) { ++static_cast<Counts*>(p)->orig; }
void CountShown(void* p, int32_t, int32_t, const uint8_t*) { ++static_cast<Counts*>(p)->shown; }

FakeSourceConfig AutoAdvancing(FakeSourceConfig c) {
  c.nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  c.bAutoAdvance = true;
  return c;
}

// A player showing a red BGRA source in a window, with both callbacks counted.
struct Playing {
  Playing(const ModuleHandle& module, HWND window)
      : src(AutoAdvancing(FakeSourceConfig::Of(FOURCC_BGRA, kFrameW, kFrameH))) {
    IClassFactory* f = module.Factory(CLSID_Lumivex);
    if (!f) return;
    f->CreateInstance(nullptr, IID_ILumivex, reinterpret_cast<void**>(&player));
    f->Release();
    if (!player) return;
    ILumivexShowCallback* show = nullptr;
    ILumivexOrigCallback* orig = nullptr;
    player->QueryInterface(IID_ILumivexShowCallback, reinterpret_cast<void**>(&show));
    player->QueryInterface(IID_ILumivexOrigCallback, reinterpret_cast<void**>(&orig));
    if (show) {
      show->SetShowCallback(&CountShown, &counts);
      show->Release();
    }
    if (orig) {
      orig->SetOrigCallback(&CountOrig, &counts);
      orig->Release();
    }
    testpat::PublishFrame(src,
                          testpat::MakeFrame(FOURCC_BGRA, kFrameW, kFrameH,
                                             [](int, int) { return testpat::Rgba{255, 0, 0, 255}; },
                                             testpat::Matrix::kBT601, testpat::Layout::kPacked),
                          1);
    uint32_t number = 0;
    started = show && orig && player->AddView(window, &number) == S_OK &&
              player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&src)) == S_OK &&
              player->Start() == S_OK;
  }

  // Stop and the last Release, each bounded.
  void StopAndRelease() {
    HRESULT hr = E_FAIL;
    RunBounded("Stop", 10000, [&] { hr = player->Stop(); });
    EXPECT_EQ(hr, S_OK);
    ULONG left = 1;
    RunBounded("the last Release", 10000, [&] { left = player->Release(); });
    EXPECT_EQ(left, 0u);
    player = nullptr;
  }

  FakeSource src;
  Counts counts;
  ILumivex* player = nullptr;
  bool started = false;
};

class PlayerLostDisplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlayerLostDisplayTest, HostLivesOnAndTheNextServerIsUsed) {
  const bool withRenderer = GetParam();
  lvxtest::TempDir copy;
  ASSERT_FALSE(copy.path().empty());
  std::vector<std::string> leftOut;
  if (!withRenderer) leftOut = {"libOstrafen.so", "libOstrafenRuntime.so"};
  ASSERT_TRUE(lvxtest::CopyLibraries(lvxtest::BinDirectory(), copy.path(), leftOut));

  PrivateXServer first;
  ASSERT_FALSE(first.display().empty()) << "Xvfb did not start";
  DisplayVariable display;
  display.Set(first.display());
  Window window(first.display());
  ASSERT_TRUE(window.ok());

  ModuleHandle module(copy / "libLumivex.so");
  ASSERT_TRUE(module.ok()) << module.error();
  {
    Playing play(module, window.hwnd());
    ASSERT_TRUE(play.started);
    ASSERT_TRUE(WaitUntil([&] { return play.counts.shown.load() >= 3; }));
    // The GPU view draws where the renderer library is beside the module, the GDI view else.
    EXPECT_EQ(LoadedFrom(copy / "libOstrafen"), withRenderer);
    ASSERT_TRUE(WaitUntil([&] { return NearlyRed(window.CentreColour()); }))
        << std::hex << window.CentreColour();

    first.Kill();
    // Frames keep coming to both callbacks (more than the one in flight when the server went).
    const int orig = play.counts.orig.load(), shown = play.counts.shown.load();
    EXPECT_TRUE(WaitUntil([&] {
      return play.counts.orig.load() >= orig + 10 && play.counts.shown.load() >= shown + 10;
    }, 20000)) << "orig " << orig << " -> " << play.counts.orig.load() << ", shown " << shown
               << " -> " << play.counts.shown.load();
    play.StopAndRelease();
    EXPECT_EQ(play.src.RefCount(), 1);
  }

  // A new server: a new player of the same module draws on it.
  PrivateXServer second;
  ASSERT_FALSE(second.display().empty()) << "Xvfb did not start";
  display.Set(second.display());
  Window again(second.display());
  ASSERT_TRUE(again.ok());
  Playing play(module, again.hwnd());
  ASSERT_TRUE(play.started);
  EXPECT_TRUE(WaitUntil([&] { return NearlyRed(again.CentreColour()); }, 20000))
      << std::hex << again.CentreColour();
  play.StopAndRelease();
}

INSTANTIATE_TEST_SUITE_P(Views, PlayerLostDisplayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "gpu_view" : "gdi_view");
                         });

}  // namespace
