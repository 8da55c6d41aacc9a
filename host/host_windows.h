// HostWindows: the player mode's X11 top-level windows, owned by this program on a display
// connection of its own. Only the thread that made the windows uses this object; the module
// draws into the windows over its own connection.
#ifndef HOST_HOST_WINDOWS_H
#define HOST_HOST_WINDOWS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "host_frames.h"

typedef struct _XDisplay Display;

class HostWindows {
 public:
  HostWindows() = default;
  ~HostWindows();
  HostWindows(const HostWindows&) = delete;
  HostWindows& operator=(const HostWindows&) = delete;

  // Opens the display (DISPLAY) and maps count windows of width x height; waits (at most a
  // few seconds) until each is mapped. False with the reason in *error.
  bool Open(int count, int width, int height, std::string* error);
  int Count() const { return (int)m_windows.size(); }
  // The window's X11 id, as the module takes it for a window handle.
  unsigned long Id(int i) const { return m_windows[i].id; }

  // What happened to the windows since the last call.
  struct Events {
    bool bClosed = false;  // the user closed a window (the window manager's close request)
    std::vector<std::string> resized;  // "window N: WxH" for each size change
  };
  // Handles the pending events, waiting at most timeoutMs for the first one.
  Events Poll(int timeoutMs);

  // Reads back window i's client area (XGetImage) as 32-bit pixels, blue, green, red, x in
  // memory order, top row first. False when it cannot be read.
  bool ReadBack(int i, std::vector<uint8_t>* pixels, int* width, int* height);

 private:
  struct Window {
    unsigned long id;
    int width, height;
  };
  struct DisplayTraits {
    using Handle = Display*;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle display);  // XCloseDisplay
  };
  // Closed after the destructor has destroyed the windows on it.
  base::UniqueHandle<DisplayTraits> m_display;
  unsigned long m_atomDelete = 0;
  std::vector<Window> m_windows;
};

// Writes 32-bit blue, green, red, x pixels (rows of width x 4 bytes) as a PNG file.
bool WriteBgrxPng(const std::string& path, const std::vector<uint8_t>& pixels, int width,
                  int height, std::string* error);

#endif  // HOST_HOST_WINDOWS_H
