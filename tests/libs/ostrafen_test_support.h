// Test support for the renderer and Direct3D view tests: BGRA test pictures, and a test window
// whose pixels are read back. On Linux that is an X11 window on a display connection of its
// own (fakes/x11_test_window.h), with a backing store, so that its pixels read back correctly
// while other test programs' windows on the same X server cover it; on Windows a window read back from the
// screen (win32_screen_window.h), where Direct3D's picture arrives shortly after the present.
// Either way, checks read the window until it shows what they expect (ReadWhen, Shows).
#ifndef TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H
#define TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// GoogleTest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <d3d9.h>
#include <stdio.h>
#include <windows.h>

#include "fakes/win32_screen_window.h"
#else
#include "fakes/x11_test_window.h"
#endif

#include "fakes/wait_until.h"
#include "lumivex/lvx_types.h"

namespace lvxtest {

// Packs a colour as the window reads it back: 0xRRGGBB.
constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}
// The colour of a BGRA pixel in memory, as Rgb gives it.
inline uint32_t RgbOfBgra(const uint8_t* p) { return Rgb(p[2], p[1], p[0]); }

// Distance of two colours: the largest difference of a channel.
inline int ColourDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    if (d < 0) d = -d;
    if (d > worst) worst = d;
  }
  return worst;
}

// A BGRA picture whose colour is a function of the pixel (0xRRGGBB), rows top to bottom in
// memory, packed. The alpha bytes are 0x80: never shown.
struct Picture {
  int width, height;
  std::vector<uint8_t> bytes;
  template <typename F>
  Picture(int w, int h, F colour) : width(w), height(h), bytes((size_t)w * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t c = colour(x, y);
        uint8_t* p = &bytes[((size_t)y * w + x) * 4];
        p[0] = c & 0xFF;
        p[1] = (c >> 8) & 0xFF;
        p[2] = (c >> 16) & 0xFF;
        p[3] = 0x80;
      }
  }
  // The colour of a pixel of the buffer (row y of memory).
  uint32_t at(int x, int y) const { return RgbOfBgra(&bytes[((size_t)y * width + x) * 4]); }
};

// The bitmap header of a picture, as the player hands it with the pixels to a view.
inline BITMAPINFOHEADER HeaderOf(const Picture& p) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = p.width;
  h.biHeight = p.height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = (DWORD)p.bytes.size();
  return h;
}

// Every pixel different: distinguishes rows, columns and channel order.
inline uint32_t Gradient(int x, int y) {
  return Rgb((uint8_t)(x * 3 + 1), (uint8_t)(y * 5 + 2), (uint8_t)(x + y));
}

// Eight colours far apart, for blocks that survive stretching.
inline uint32_t BlockColour(int column, int row) {
  static const uint32_t kColours[8] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255),
                                       Rgb(255, 255, 0), Rgb(0, 255, 255), Rgb(255, 255, 255),
                                       Rgb(40, 80, 120), Rgb(200, 100, 50)};
  return kColours[(row * 4 + column) % 8];
}

// A window's pixels as read back, top row first.
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[(size_t)y * width + x]; }
};

#ifdef _WIN32

class TestWindow {
 public:
  static constexpr uint32_t kBackground = Rgb(255, 0, 255);  // shows where nothing was drawn

  // Returns once the screen shows the window (its background), so that what is drawn into it
  // from then on reaches the screen; up to 5 s.
  TestWindow(int width, int height, int x = 0, int y = 0)
      : m_window(width, height, kBackground, x, y) {
    m_shown = m_window.ok() && WaitUntil([&] {
      return m_window.Pixel(width / 2, height / 2) == kBackground;
    });
  }

  bool ok() const { return m_window.ok() && m_shown; }
  HWND hwnd() const { return m_window.hwnd(); }

  // Resizes the window (done when the call returns).
  bool Resize(int width, int height) {
    m_window.Resize(width, height);
    return true;
  }

  void Destroy() { m_window.Destroy(); }

  // The window's pixels as the screen shows them now.
  WindowPixels Read() const {
    WindowPixels pixels;
    if (!m_window.Read(&pixels.rgb)) return WindowPixels();
    pixels.width = m_window.width();
    pixels.height = m_window.height();
    return pixels;
  }

 private:
  ScreenTestWindow m_window;
  bool m_shown = false;
};

// Why the renderer cannot draw on this machine (Direct3D 9 or a device like the renderer's is
// not available), for a skip; empty when it can.
inline std::string GpuUnavailable() {
  static const std::string reason = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return std::string("Direct3D 9 is not available here: Direct3DCreate9 gave null");
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 1;
    pp.BackBufferHeight = 1;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = GetDesktopWindow();
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    const HRESULT hr = d3d->CreateDevice(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(),
        D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE | D3DCREATE_SOFTWARE_VERTEXPROCESSING,
        &pp, &device);
    d3d->Release();
    if (SUCCEEDED(hr)) {
      device->Release();
      return std::string();
    }
    char text[96];
    snprintf(text, sizeof text, "Direct3D 9 makes no device here: CreateDevice answered 0x%08lX",
             (unsigned long)hr);
    return std::string(text);
  }();
  return reason;
}

#else

// A window on a display connection of its own (fakes/x11_test_window.h).
class TestWindow {
 public:
  static constexpr uint32_t kBackground = Rgb(255, 0, 255);  // shows where nothing was drawn

  TestWindow(int width, int height, int x = 0, int y = 0)
      : m_window(m_display, width, height, kBackground, x, y) {}
  // A window of the screen's 32-bit TrueColor visual (an alpha channel beside 24 colour bits);
  // not ok() when the screen has no such visual.
  struct Argb32 {};
  TestWindow(Argb32, int width, int height, int x = 0, int y = 0)
      : m_window(m_display, X11TestWindow::Argb32{}, width, height, kBackground, x, y) {}

  bool ok() const { return m_window.ok(); }
  HWND hwnd() const { return m_window.hwnd(); }

  // Resizes the window and returns once the X server has done it.
  bool Resize(int width, int height) {
    m_window.Resize(width, height);
    return m_window.ok();
  }
  void Destroy() { m_window.Destroy(); }

  // The window's pixels now.
  WindowPixels Read() const {
    WindowPixels pixels;
    if (!m_window.Read(&pixels.rgb)) return WindowPixels();
    pixels.width = m_window.width();
    pixels.height = m_window.height();
    return pixels;
  }

 private:
  X11TestDisplay m_display;  // before the window, which is made on it
  X11TestWindow m_window;
};

// The renderer draws wherever there is a display (Mesa's software renderer at the least).
inline std::string GpuUnavailable() { return std::string(); }

#endif  // _WIN32

// The GPU tests draw on whatever renderer the machine has, a software rasterizer included
// (Mesa's on a virtual X server), which the renderer library refuses unless
// LUMIVEX_ALLOW_SOFTWARE_RENDERER is 1: they set it for their process (child processes
// inherit it).
inline void AllowSoftwareRenderer() {
#ifdef _WIN32
  SetEnvironmentVariableA("LUMIVEX_ALLOW_SOFTWARE_RENDERER", "1");
#else
  setenv("LUMIVEX_ALLOW_SOFTWARE_RENDERER", "1", 1);
#endif
}

// Reads the window until done(pixels) holds or timeoutMs pass; returns the last read.
inline WindowPixels ReadWhen(const TestWindow& window,
                             const std::function<bool(const WindowPixels&)>& done,
                             int timeoutMs = 5000) {
  WindowPixels pixels;
  WaitUntil([&] {
    pixels = window.Read();
    return pixels.width > 0 && done(pixels);
  }, timeoutMs);
  return pixels;
}

// A point of the window and the colour it should show (0xRRGGBB).
struct Probe {
  int x, y;
  uint32_t rgb;
};

// Whether the window shows every probe's colour (each channel within tolerance), read until
// it does or 5 s pass; the failure names the probes that differ.
inline testing::AssertionResult Shows(const TestWindow& window, const std::vector<Probe>& probes,
                                      int tolerance = 0) {
  auto matches = [&](const WindowPixels& p, const Probe& probe) {
    return probe.x < p.width && probe.y < p.height &&
           ColourDistance(p.at(probe.x, probe.y), probe.rgb) <= tolerance;
  };
  const WindowPixels shown = ReadWhen(window, [&](const WindowPixels& p) {
    for (const Probe& probe : probes)
      if (!matches(p, probe)) return false;
    return true;
  });
  std::ostringstream failures;
  failures << std::hex;
  for (const Probe& probe : probes) {
    if (matches(shown, probe)) continue;
    failures << " (" << std::dec << probe.x << "," << probe.y << std::hex << ") shows ";
    if (probe.x < shown.width && probe.y < shown.height)
      failures << shown.at(probe.x, probe.y);
    else
      failures << "nothing";
    failures << ", not " << probe.rgb << ";";
  }
  if (failures.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the window of " << shown.width << " x " << shown.height
                                     << " differs:" << failures.str();
}

}  // namespace lvxtest

#endif  // TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H
