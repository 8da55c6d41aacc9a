// libFuzzer target: the GDI view's and the GPU view's DrawFrame with any bitmap header and any
// pixels, into a real X11 window (scripts/fuzz starts a private Xvfb). A header is the caller's
// word on how much memory its pixels take (width x height x 4 bytes, the view contract); the
// harness allocates exactly that (up to 8 MiB, beyond which it draws nothing; a header that
// claims nothing gets the input's remaining bytes) so that
// AddressSanitizer sees any read past it, and fills it from the rest of the input. Every other
// field may be anything. Every input must be drawn or refused, never crash or read outside the
// buffer; the window is resized now and then, so layout changes meet frame changes.
//
// Input: flags (bit 0 the GPU view, bit 1 flip, bit 2 resize the window first), the header's
// biWidth and biHeight (i32), biPlanes and biBitCount (u16), biCompression and biSizeImage (u32),
// the window's new size (two bytes), then the pixel bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "view/test_window.h"
#include "frame/base_services.h"
#include "view/d3d_rgb32_view.h"
#include "view/dib_rgb32_view.h"

namespace {

struct Harness {
  TestDisplay display;
  TestWindow* window = nullptr;
  DibRGB32View dib;
  D3DRGB32View* gpu = nullptr;
  bool gpuAttached = false;

  Harness() {
    QX_LogSetLevel(QX_LOG_LEVEL_NONE);
    LoadBaseServices();
    if (!display.get()) {
      fprintf(stderr, "view_fuzzer needs an X server (DISPLAY)\n");
      abort();
    }
    window = new TestWindow(display, 64, 48, 0x000000);
    dib.AttachWindow(window->hwnd());
    // The GPU view on whatever renderer there is, a software rasterizer included.
    setenv("LUMIVEX_ALLOW_SOFTWARE_RENDERER", "1", 1);
    gpu = new D3DRGB32View();
    gpuAttached = gpu->AttachWindow(window->hwnd()) != nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();  // lives for the whole run
  FuzzInput in{data, size};
  const uint8_t flags = in.u8();
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = (int32_t)in.u32();
  header.biHeight = (int32_t)in.u32();
  header.biPlanes = in.u16();
  header.biBitCount = in.u16();
  header.biCompression = in.u32();
  header.biSizeImage = in.u32();
  const int winW = 1 + in.u8() % 160, winH = 1 + in.u8() % 120;
  if (flags & 4) h->window->Resize(winW, winH);

  // A header that claims no pixels (a size of 0 or below) gets the input's bytes as they are.
  const int64_t w = header.biWidth, ht = header.biHeight < 0 ? -(int64_t)header.biHeight : header.biHeight;
  if (w > (1 << 20) || ht > (1 << 20)) return 0;  // the contract's memory does not fit the harness
  const int64_t claimed = w > 0 && ht > 0 ? w * ht * 4 : (int64_t)in.n;
  if (claimed > (8 << 20)) return 0;
  std::vector<uint8_t> pixels((size_t)claimed);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.n ? in.p[i % in.n] : (uint8_t)i;
  const BYTE* px = pixels.empty() ? nullptr : pixels.data();
  RGB32View* view = (flags & 1) ? static_cast<RGB32View*>(h->gpu) : &h->dib;
  BITMAPINFOHEADER copy = header;  // the GPU view may lower biHeight
  view->DrawFrame(&copy, px, (flags >> 1) & 1);
  return 0;
}
