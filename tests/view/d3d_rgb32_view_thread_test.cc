// The Direct3D view used the way the player uses it: attached on one thread, drawn (and its
// resources made again) on a worker thread.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/ostrafen_test_support.h"
#include "view/d3d_rgb32_view.h"
#include "view/d3d_view_test_renderer.h"
#include "view/ostrafen_binding.h"

#ifndef _WIN32
#include <atomic>

#include "platform/x11_connection.h"
#endif

namespace {

using lvxtest::HeaderOf;
using lvxtest::Picture;
using lvxtest::Record;
using lvxtest::Rgb;
using lvxtest::Shows;
using lvxtest::TestWindow;

uint32_t ColourOf(int view, int frame) {
  return view == 0 ? Rgb(255, (uint8_t)(frame * 8), 0) : Rgb(0, (uint8_t)(frame * 8), 255);
}

class D3DRGB32ViewThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvxtest::ResetRecord();
    lvxtest::AllowSoftwareRenderer();
    const std::string unavailable = lvxtest::GpuUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
  void TearDown() override { EXPECT_EQ(Record().destroys, Record().obtained); }
};

// Two views on two windows, attached here and drawn from one worker thread, each with its own
// renderer: each window shows its own view's frames, and the views are destroyed here.
TEST_F(D3DRGB32ViewThreadTest, TwoViewsOnTwoWindowsFromOneWorker) {
  TestWindow windowA(320, 240), windowB(200, 150, 360, 0);
  ASSERT_TRUE(windowA.ok() && windowB.ok());
  std::unique_ptr<D3DRGB32View> views[2] = {
      std::unique_ptr<D3DRGB32View>(new D3DRGB32View(lvxtest::RecordingEntryPoints())),
      std::unique_ptr<D3DRGB32View>(new D3DRGB32View(lvxtest::RecordingEntryPoints()))};
  ASSERT_EQ(views[0]->AttachWindow(windowA.hwnd()), windowA.hwnd());
  ASSERT_EQ(views[1]->AttachWindow(windowB.hwnd()), windowB.hwnd());
  constexpr int kFrames = 30;
  int drawn[2] = {0, 0};
  std::thread worker([&] {
    for (int frame = 0; frame < kFrames; ++frame)
      for (int v = 0; v < 2; ++v) {
        // The views' frames differ in size, so each view made its own renderer again here.
        const Picture pic(v ? 64 : 160, v ? 48 : 120,
                          [&](int, int) { return ColourOf(v, frame); });
        BITMAPINFOHEADER header = HeaderOf(pic);
        drawn[v] += views[v]->DrawFrame(&header, pic.bytes.data(), 1);
      }
  });
  worker.join();
  EXPECT_EQ(drawn[0], kFrames);
  EXPECT_EQ(drawn[1], kFrames);
  EXPECT_EQ(Record().obtained, 4);
  EXPECT_TRUE(Shows(windowA, {{160, 120, ColourOf(0, kFrames - 1)}}));
  EXPECT_TRUE(Shows(windowB, {{100, 75, ColourOf(1, kFrames - 1)}}));
  views[0].reset();
  views[1].reset();
}

// A reset answered on the worker makes the resources again there, and the view keeps
// drawing; a second worker (a restarted player) draws on the same resources.
TEST_F(D3DRGB32ViewThreadTest, ResetOnTheWorker) {
  TestWindow window(120, 90);
  ASSERT_TRUE(window.ok());
  D3DRGB32View view(lvxtest::RecordingEntryPoints());
  ASSERT_EQ(view.AttachWindow(window.hwnd()), window.hwnd());
  Record().resetAnswers = 1;
  for (int round = 0; round < 2; ++round) {
    int drawn = 0;
    std::thread worker([&] {
      for (int frame = 0; frame < 10; ++frame) {
        const Picture pic(100, 100, [&](int, int) { return ColourOf(round, frame); });
        BITMAPINFOHEADER header = HeaderOf(pic);
        drawn += view.DrawFrame(&header, pic.bytes.data(), 1);
      }
    });
    worker.join();
    EXPECT_EQ(drawn, 10);
    EXPECT_TRUE(Shows(window, {{60, 45, ColourOf(round, 9)}}));
  }
  EXPECT_EQ(Record().obtained, 2);
}

#ifndef _WIN32
// The platform layer opens its connection (on its first use) while renderers of the library as
// the view loads it open and close theirs on another thread. Connecting is not safe on two
// threads at once (libXau's buffer for the authority file's name), so both hold the layer's
// opening lock; without it ThreadSanitizer reports the race on that buffer.
TEST_F(D3DRGB32ViewThreadTest, PlatformAndRendererConnectAtOnce) {
  const OstrafenEntryPoints entries = LoadOstrafenLibrary();
  ASSERT_TRUE(entries.pfnCreate && entries.pfnDestroy);
  std::atomic<bool> started{false};
  int made = 0;
  std::thread renderers([&] {
    started = true;
    for (int i = 0; i < 8; ++i) {
      OstrafenRenderer* renderer = entries.pfnCreate();  // its own connection: no other renderer
      made += renderer != nullptr;
      entries.pfnDestroy(renderer);  // closes it
    }
  });
  while (!started) std::this_thread::yield();
  bool opened = false;
  {
    lvx_x11::ConnectionLock connection;
    opened = connection.display() != nullptr;
  }
  renderers.join();
  FreeLibrary(entries.hModule);
  EXPECT_TRUE(opened);
  EXPECT_EQ(made, 8);
}
#endif

}  // namespace
