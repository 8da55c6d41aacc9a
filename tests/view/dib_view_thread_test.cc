// Views drawing on their own threads while the host's thread creates, resizes and destroys the
// windows they draw into: no crash, no hang, no data race (run under ThreadSanitizer), and the
// last window shows the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/fake_source.h"
#include "view/dib_rgb32_view.h"
#include "view/view_test_frames.h"
#include "view/test_window.h"

namespace {

// The window the drawers draw into, handed over by the host's thread.
class WindowSlot {
 public:
  void Set(HWND h) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hwnd = h;
    ++m_generation;
  }
  HWND Get(int* generation) const {
    std::lock_guard<std::mutex> g(m_lock);
    *generation = m_generation;
    return m_hwnd;
  }

 private:
  mutable std::mutex m_lock;  // guards both members
  HWND m_hwnd = nullptr;
  int m_generation = 0;
};

struct Drawer {
  std::atomic<int> drawsOfGeneration{0};  // frames drawn since the window last changed
  std::atomic<int> seenGeneration{0};
  std::atomic<int> notDrawn{0};  // DrawFrame results other than 1
};

void DrawLoop(const WindowSlot& slot, Drawer& d, const std::atomic<bool>& stop, int frameW) {
  DibRGB32View view;
  view.SetAspectMode(AspectStretch);
  TestFrame f = QuadFrame(frameW, frameW * 3 / 4);
  int generation = -1;
  while (!stop.load()) {
    int g;
    HWND h = slot.Get(&g);
    if (g != generation) {
      view.AttachWindow(h);
      generation = g;
      d.drawsOfGeneration = 0;
      d.seenGeneration = g;
    }
    TestFrame copy = f;
    if (view.DrawFrame(&copy.header, copy.pixels.data(), 1) != 1) ++d.notDrawn;
    ++d.drawsOfGeneration;
  }
}

TEST(DibViewThreadTest, DrawingWhileTheHostCreatesResizesAndDestroysWindows) {
  TestDisplay display;
  ASSERT_TRUE(display.ok()) << "no X display (DISPLAY unset or unreachable)";
  WindowSlot slot;
  std::atomic<bool> stop{false};
  Drawer drawers[2];
  std::vector<std::thread> threads;
  threads.emplace_back(DrawLoop, std::cref(slot), std::ref(drawers[0]), std::cref(stop), 160);
  threads.emplace_back(DrawLoop, std::cref(slot), std::ref(drawers[1]), std::cref(stop), 96);
  // Both drawers have drawn into the window of this generation at least n times.
  auto drawnInto = [&](int generation, int n) {
    return WaitUntil([&] {
      for (Drawer& d : drawers)
        if (d.seenGeneration.load() != generation || d.drawsOfGeneration.load() < n) return false;
      return true;
    }, 20000);
  };

  int generation = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    auto w = std::make_unique<TestWindow>(display, 120 + 8 * i, 90, 0x404040, 4 * i, 4 * i);
    slot.Set(w->hwnd());
    ++generation;
    ASSERT_TRUE(drawnInto(generation, 2));
    w->Resize(200 - 6 * i, 60 + 5 * i);
    ASSERT_TRUE(drawnInto(generation, 4));
    w->Resize(90, 140);
    // Destroyed while the drawers keep drawing into it.
    w.reset();
    const int before = drawers[0].drawsOfGeneration.load();
    ASSERT_TRUE(WaitUntil([&] { return drawers[0].drawsOfGeneration.load() >= before + 3; }, 20000));
  }

  // The last window stays and shows the picture of one of the drawers.
  TestWindow last(display, 160, 120, 0x404040);
  slot.Set(last.hwnd());
  ++generation;
  ASSERT_TRUE(drawnInto(generation, 3));
  stop = true;
  for (std::thread& t : threads) t.join();
  for (Drawer& d : drawers) EXPECT_EQ(d.notDrawn.load(), 0);
  Picture p(last.ReadBack(), 160, 120);
  const Rgb corners[] = {p.at(2, 2), p.at(157, 2), p.at(2, 117), p.at(157, 117)};
  const Rgb want[] = {kQuadTL, kQuadTR, kQuadBL, kQuadBR};
  for (int i = 0; i < 4; ++i) {
    for (int shift : {0, 8, 16}) {
      const int diff = static_cast<int>((corners[i] >> shift) & 0xFF) -
                       static_cast<int>((want[i] >> shift) & 0xFF);
      EXPECT_LE(diff < 0 ? -diff : diff, 3) << "corner " << i;
    }
  }
}

}  // namespace
