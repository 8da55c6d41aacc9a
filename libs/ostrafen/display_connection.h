// The display connection that the renderers of the process share while any of them lives: one
// connection to the X server and one initialised EGL display on it, so that renderers made
// while others exist (several views) cost no new connection or driver initialisation. It is
// closed with its last renderer, so no EGL display (and none of the driver's threads) outlives
// the renderers. A connection that broke (the X server went away) is replaced for the next
// renderer and closed when the last renderer on it is gone; a break never ends the process
// (an Xlib connection has an I/O error exit handler of its own, xcb never exits).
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

// The process's lock for opening and closing X connections (Ostrafen_SetConnectLock): held
// around every opening and closing of the library's connections from then on; with a null
// function none.
typedef void (*ConnectLockFunction)();
void SetConnectLock(ConnectLockFunction pfnLock, ConnectLockFunction pfnUnlock);

}  // namespace ostrafen

#endif  // OSTRAFEN_DISPLAY_CONNECTION_H
