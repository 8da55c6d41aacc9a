// Direct3D view probe, run by the tests in a process of its own from a folder that holds a
// chosen set of libraries. Makes a window (X11, or Win32 on Windows), constructs a
// D3DRGB32View, attaches it and draws one frame. Output, one item per line:
//   attach <1|0>            AttachWindow gave the window (1) or null (0)
//   draw <result>           DrawFrame of one 64 x 64 frame
//   ostrafen <loaded|absent>, runtime <loaded|absent>
//                           whether the renderer library and its run time are in the process
//   log <message>           every message that reached the log sink
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qx_log/qx_log.h"
#include "view/d3d_rgb32_view.h"
#ifndef _WIN32
#include "fakes/x11_test_window.h"
#endif

namespace {

void PrintMessage(void*, const wchar_t* message) {
  std::string s;
  for (; *message; ++message) s += *message < 0x80 ? (char)*message : '?';
  printf("log %s\n", s.c_str());
}

#ifdef _WIN32
const char kRendererFile[] = "Ostrafen.dll";
const char kRuntimeFile[] = "d3dx9_43.dll";

bool Loaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }

// A popup window of w x h pixels, never shown: it covers no other test's window on the screen.
class ProbeWindow {
 public:
  ProbeWindow(int w, int h) {
    m_hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP, 0, 0,
                             w, h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~ProbeWindow() {
    if (m_hwnd) DestroyWindow(m_hwnd);
  }
  bool ok() const { return m_hwnd != nullptr; }
  HWND hwnd() const { return m_hwnd; }

 private:
  HWND m_hwnd = nullptr;
};
#else
const char kRendererFile[] = "libOstrafen.so";
const char kRuntimeFile[] = "libOstrafenRuntime.so";

bool Loaded(const char* fileName) {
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

// A mapped window of w x h pixels on a display connection of its own.
class ProbeWindow {
 public:
  ProbeWindow(int w, int h) : m_window(m_display, w, h) {}
  bool ok() const { return m_window.ok(); }
  HWND hwnd() const { return m_window.hwnd(); }

 private:
  lvxtest::X11TestDisplay m_display;
  lvxtest::X11TestWindow m_window;
};
#endif

}  // namespace

int main() {
  QX_LogSetCapture(PrintMessage, nullptr);
  {
    ProbeWindow window(64, 64);
    if (!window.ok()) {
      printf("no window\n");
      return 2;
    }
    D3DRGB32View view;
    const HWND hwnd = window.hwnd();
    printf("attach %d\n", view.AttachWindow(hwnd) == hwnd ? 1 : 0);
    std::vector<BYTE> pixels(64 * 64 * 4, 0x80);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = 64;
    header.biHeight = 64;
    header.biBitCount = 32;
    header.biSizeImage = (DWORD)pixels.size();
    printf("draw %d\n", view.DrawFrame(&header, pixels.data(), 1));
    printf("ostrafen %s\n", Loaded(kRendererFile) ? "loaded" : "absent");
    printf("runtime %s\n", Loaded(kRuntimeFile) ? "loaded" : "absent");
  }
  QX_LogSetCapture(nullptr, nullptr);
  return 0;
}
