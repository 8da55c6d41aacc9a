// The display connection that every renderer of the process shares: one connection to the X
// server and one initialised EGL display on it. Initialising an EGL display loads the driver
// (with Mesa's software renderer, also its compiler), which costs tens of milliseconds; the
// callers make renderers again whenever a frame size changes, so the display is made once and
// kept for the life of the process (the library is never unloaded). A connection that broke
// (the X server went away) is replaced for the next renderer and closed when the last
// renderer on it is gone.
//
// Threads: Acquire and Release may be called on any thread. xcb connections and EGL displays
// may be used from several threads at once; each renderer keeps its own context.
#ifndef OSTRAFEN_DISPLAY_CONNECTION_H
#define OSTRAFEN_DISPLAY_CONNECTION_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <xcb/xcb.h>

typedef struct _XDisplay Display;

namespace ostrafen {

struct DisplayConnection {
  Display* xlib = nullptr;                    // owned; null on the XCB platform
  xcb_connection_t* connection = nullptr;      // owned unless it belongs to xlib
  bool platformXcb = false;                   // the EGL display is on EGL_PLATFORM_XCB_EXT
  EGLDisplay display = EGL_NO_DISPLAY;
  // eglCreatePlatformWindowSurfaceEXT, or null (then eglCreateWindowSurface is used).
  PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC pfnCreatePlatformWindowSurface = nullptr;
  int users = 0;  // renderers holding it; guarded by the module's display lock
};

// The process's display connection, opened on first use (DISPLAY), with one more user; null
// when there is no X server or no EGL display on it.
DisplayConnection* AcquireDisplayConnection();
// Gives up one use of a connection from AcquireDisplayConnection.
void ReleaseDisplayConnection(DisplayConnection* c);

}  // namespace ostrafen

#endif  // OSTRAFEN_DISPLAY_CONNECTION_H
