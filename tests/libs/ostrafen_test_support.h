// Test support for the renderer and Direct3D view tests: BGRA test pictures, and an X11 window
// on a display connection of its own whose pixels are read back. The window keeps a backing
// store, so that its pixels read back correctly while other test programs' windows on the same
// X server cover it.
#ifndef TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H
#define TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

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

class TestWindow {
 public:
  static constexpr uint32_t kBackground = Rgb(255, 0, 255);  // shows where nothing was drawn

  TestWindow(int width, int height, int x = 0, int y = 0) {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    XSetWindowAttributes attributes = {};
    attributes.backing_store = Always;
    attributes.background_pixel = kBackground;
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, (unsigned)width,
                             (unsigned)height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackingStore | CWBackPixel | CWOverrideRedirect | CWEventMask,
                             &attributes);
    XMapWindow(m_display, m_window);
    m_mapped = WaitForEvent(MapNotify);
  }
  ~TestWindow() {
    if (m_display) {
      Destroy();
      XCloseDisplay(m_display);
    }
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return m_display && m_window && m_mapped; }
  HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(m_window)); }
  Display* display() const { return m_display; }

  // Resizes the window and returns once the X server has done it.
  bool Resize(int width, int height) {
    XResizeWindow(m_display, m_window, (unsigned)width, (unsigned)height);
    return WaitForEvent(ConfigureNotify);
  }

  void Destroy() {
    if (!m_window) return;
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
  }

  // The window's pixels now.
  WindowPixels Read() const {
    WindowPixels pixels;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(m_display, m_window, &wa)) return pixels;
    XImage* image = XGetImage(m_display, m_window, 0, 0, (unsigned)wa.width, (unsigned)wa.height,
                              AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.width = wa.width;
    pixels.height = wa.height;
    pixels.rgb.resize((size_t)wa.width * wa.height);
    for (int y = 0; y < wa.height; ++y)
      for (int x = 0; x < wa.width; ++x)
        pixels.rgb[(size_t)y * wa.width + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
  }

 private:
  // Waits up to 5 s for an event of that type on the window.
  bool WaitForEvent(int type) {
    XSync(m_display, False);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      XEvent event;
      if (XCheckTypedWindowEvent(m_display, m_window, type, &event)) return true;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > 5000)
        return false;
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }

  Display* m_display = nullptr;
  Window m_window = 0;
  bool m_mapped = false;
};

}  // namespace lvxtest

#endif  // TESTS_LIBS_OSTRAFEN_TEST_SUPPORT_H
