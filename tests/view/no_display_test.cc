// Without an X display every window call fails the way Win32 fails on a bad window, and a view
// draws nothing. Runs itself again in a child process without DISPLAY (the layer opens its
// connection once per process).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "fixtures/subprocess.h"
#include "view/dib_rgb32_view.h"
#include "view/view_test_frames.h"
#include "view/window_checks.h"

namespace {

constexpr char kChildMarker[] = "LVX_VIEW_NO_DISPLAY_CHILD";

TEST(ViewNoDisplay, CallsFailAndTheViewDrawsNothing) {
  if (!getenv(kChildMarker)) {
    const std::string self = lvxtest::BinDirectory() + "/lumivex_view_tests";
    lvxtest::ProcessOptions opt;
    opt.argv = {self, "--gtest_filter=ViewNoDisplay.*"};
    opt.setEnv = {std::string(kChildMarker) + "=1"};
    opt.unsetEnv = {"DISPLAY"};
    const lvxtest::ProcessResult r = lvxtest::RunProcess(self, opt);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    return;
  }
  ASSERT_EQ(getenv("DISPLAY"), nullptr);
  EXPECT_EQ(LvxWindowShmMode(), -1);
  const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x200001));
  ExpectWindowCallsFail(h);
  EXPECT_EQ(GetDC(nullptr), nullptr);
  EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);

  DibRGB32View view;
  EXPECT_EQ(view.AttachWindow(h), h) << "without a display a window's existence can't be told";
  TestFrame f = QuadFrame(32, 16);
  EXPECT_EQ(view.DrawFrame(&f.header, f.pixels.data(), 1), 1);
  EXPECT_EQ(view.Canvas().MemoryDC(), nullptr);
  view.UpdateLayout();
  view.SetScale(1.0);
}

}  // namespace
