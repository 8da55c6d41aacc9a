// Direct3D view probe, run by the tests in a process of its own from a folder that holds a
// chosen set of libraries. Makes an X11 window, constructs a D3DRGB32View, attaches it and
// draws one frame. Output, one item per line:
//   attach <1|0>            AttachWindow gave the window (1) or null (0)
//   draw <result>           DrawFrame of one 64 x 64 frame
//   ostrafen <loaded|absent>, runtime <loaded|absent>
//                           whether the renderer library and its run time are in the process
//   log <message>           every message that reached the log sink
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "libs/ostrafen_test_support.h"
#include "qx_log/qx_log.h"
#include "view/d3d_rgb32_view.h"

namespace {

void PrintMessage(void*, const wchar_t* message) {
  std::string s;
  for (; *message; ++message) s += *message < 0x80 ? (char)*message : '?';
  printf("log %s\n", s.c_str());
}

bool Mapped(const char* fileName) {
  FILE* f = fopen("/proc/self/maps", "re");
  if (!f) return false;
  bool found = false;
  char line[4096];
  while (!found && fgets(line, sizeof line, f)) {
    const char* slash = strrchr(line, '/');
    found = slash && strncmp(slash + 1, fileName, strlen(fileName)) == 0 &&
            slash[1 + strlen(fileName)] == '\n';
  }
  fclose(f);
  return found;
}

}  // namespace

int main() {
  QX_LogSetCapture(PrintMessage, nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    printf("no display\n");
    return 2;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  {
    D3DRGB32View view;
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    printf("attach %d\n", view.AttachWindow(hwnd) == hwnd ? 1 : 0);
    std::vector<BYTE> pixels(64 * 64 * 4, 0x80);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = 64;
    header.biHeight = 64;
    header.biBitCount = 32;
    header.biSizeImage = (DWORD)pixels.size();
    printf("draw %d\n", view.DrawFrame(&header, pixels.data(), 1));
    printf("ostrafen %s\n", Mapped("libOstrafen.so") ? "loaded" : "absent");
    printf("runtime %s\n", Mapped("libOstrafenRuntime.so") ? "loaded" : "absent");
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  QX_LogSetCapture(nullptr, nullptr);
  return 0;
}
