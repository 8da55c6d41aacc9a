#include "ostrafen/display_connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>
#include <string.h>

#include <new>

#include "base/mutex.h"
#include "ostrafen/ostrafen_runtime.h"

// Xlib's internals (the display's locks), last: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace ostrafen {

namespace {

base::Mutex g_lock;  // guards g_current and every connection's users
DisplayConnection* g_current GUARDED_BY(g_lock) = nullptr;  // the one new renderers get
// The process's lock for opening and closing X connections (Ostrafen_SetConnectLock), or null.
ConnectLockFunction g_pfnConnectLock GUARDED_BY(g_lock) = nullptr;
ConnectLockFunction g_pfnConnectUnlock GUARDED_BY(g_lock) = nullptr;

// Holds the process's connect lock, when there is one, for a scope.
class ConnectLock {
 public:
  ConnectLock() REQUIRES(g_lock) : m_pfnUnlock(g_pfnConnectUnlock) {
    if (m_pfnUnlock) g_pfnConnectLock();
  }
  ~ConnectLock() {
    if (m_pfnUnlock) m_pfnUnlock();
  }
  ConnectLock(const ConnectLock&) = delete;
  ConnectLock& operator=(const ConnectLock&) = delete;

 private:
  const ConnectLockFunction m_pfnUnlock;
};

void Close(DisplayConnection* c) REQUIRES(g_lock) {
  if (c->display != EGL_NO_DISPLAY) eglTerminate(c->display);
  ConnectLock connecting;
  if (c->xlib)
    XCloseDisplay(c->xlib);
  else if (c->connection)
    xcb_disconnect(c->connection);
  delete c;
}

// Keeps the GPU driver that EGL loaded (its vendor library, the DRI driver and the GL
// dispatch library) loaded for the rest of the process. Drivers are not made to be unloaded
// and loaded again: their allocations and helper threads outlive an unload, and loading one
// again costs tens of milliseconds for every renderer made after the last one was destroyed.
void PinDriverModules() {
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name && *name &&
            (strstr(name, "libEGL_") || strstr(name, "_dri.so") || strstr(name, "libglapi") ||
             strstr(name, "libgallium")))
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

// Xlib's exit handler for a broken connection ends the process; this one returns, the call
// that found the break fails, and the break is seen in the xcb connection's error state
// (AcquireDisplayConnection replaces the connection, its last renderer closes it). Before the
// exit handlers Xlib takes the display's user lock for the thread and unlocks the display,
// which the call it returns to unlocks again: the handler gives the user lock back and takes
// the display lock again, so that the call ends with Xlib's locks as they were and the
// connection can be closed from any thread.
void OnConnectionBroken(Display* dpy, void*) {
  XUnlockDisplay(dpy);
  LockDisplay(dpy);
}

// Connects through the XCB platform where EGL offers it, through Xlib otherwise.
DisplayConnection* Open() REQUIRES(g_lock) {
  DisplayConnection* c = new (std::nothrow) DisplayConnection();
  if (!c) return nullptr;
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay)
    c->pfnCreatePlatformWindowSurface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));

  if (getPlatformDisplay && OstrafenRT_HasExtension(clientExtensions, "EGL_EXT_platform_xcb")) {
    int screen = 0;
    {
      ConnectLock connecting;
      c->connection = xcb_connect(nullptr, &screen);
    }
    if (!xcb_connection_has_error(c->connection)) {
      const EGLint attributes[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
      c->display = getPlatformDisplay(EGL_PLATFORM_XCB_EXT, c->connection, attributes);
      c->platformXcb = true;
    }
  } else {
    {
      ConnectLock connecting;
      c->xlib = XOpenDisplay(nullptr);
    }
    if (c->xlib) {
      XSetIOErrorExitHandler(c->xlib, &OnConnectionBroken, nullptr);
      c->connection = XGetXCBConnection(c->xlib);
      if (getPlatformDisplay && OstrafenRT_HasExtension(clientExtensions, "EGL_EXT_platform_x11")) {
        c->display = getPlatformDisplay(EGL_PLATFORM_X11_EXT, c->xlib, nullptr);
      } else {
        c->pfnCreatePlatformWindowSurface = nullptr;
        c->display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(c->xlib));
      }
    }
  }
  EGLint major = 0, minor = 0;
  if (c->display != EGL_NO_DISPLAY && !eglInitialize(c->display, &major, &minor))
    c->display = EGL_NO_DISPLAY;
  if (c->display == EGL_NO_DISPLAY) {
    Close(c);
    return nullptr;
  }
  PinDriverModules();
  return c;
}

}  // namespace

DisplayConnection* AcquireDisplayConnection() {
  base::MutexLock hold(&g_lock);
  if (g_current && xcb_connection_has_error(g_current->connection)) {
    if (g_current->users == 0) Close(g_current);
    g_current = nullptr;  // a broken one still in use is closed by its last release
  }
  if (!g_current) g_current = Open();
  if (g_current) ++g_current->users;
  return g_current;
}

void ReleaseDisplayConnection(DisplayConnection* c) {
  if (!c) return;
  base::MutexLock hold(&g_lock);
  if (--c->users > 0) return;
  if (c == g_current) g_current = nullptr;
  Close(c);
}

void SetConnectLock(ConnectLockFunction pfnLock, ConnectLockFunction pfnUnlock) {
  base::MutexLock hold(&g_lock);
  const bool both = pfnLock && pfnUnlock;
  g_pfnConnectLock = both ? pfnLock : nullptr;
  g_pfnConnectUnlock = both ? pfnUnlock : nullptr;
}

}  // namespace ostrafen
