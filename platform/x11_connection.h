// The platform layer's own connection to the X server, shared by the window, GDI and DrawDib
// calls (not part of win32.h). The connection is opened on first use from DISPLAY; every use
// of it happens with its lock held, so the calls may come from any thread.
//
// Errors: the layer registers an error hook on its own connection only (the process's X error
// handler is left alone). An X error of one of the layer's requests is recorded in the
// connection; a call checks for it with Sync(), which waits until the server has processed
// every request so far. Every request that can fail is followed by a Sync() (or is a
// round trip) before the lock is released, so no error of the layer's is left to be read
// later by an event call.
//
// A lost server: the connection has an I/O error exit handler of its own, so a connection
// that breaks (the server went away) never ends the process. The call that found the break
// fails, and so does every Xlib call after it in the same lock scope (Sync and HadError
// report it); the next ConnectionLock drops the broken connection and opens a new one from DISPLAY,
// at most once a second.
#ifndef PLATFORM_X11_CONNECTION_H
#define PLATFORM_X11_CONNECTION_H

#include <X11/Xlib.h>

#include "base/mutex.h"

namespace lvx_x11 {

class Connection;

// The lock of the process's connection, held by a ConnectionLock.
base::Mutex& ConnectionMutex();

// The lock held around every opening and closing of an X connection in the process, by the
// layer and by the renderer library (which the view hands LockOpening and UnlockOpening). On
// every connect libxcb asks libXau for the authority file, and libXau keeps the file's name in
// one static buffer that each call writes, and frees and allocates again when it is too small:
// two connects at once on two threads race on it. Taken with no other lock after it.
base::Mutex& OpeningMutex();
// The same lock as plain functions, for code that gets it through function pointers.
void LockOpening() ACQUIRE(OpeningMutex());
void UnlockOpening() RELEASE(OpeningMutex());

// Holds the connection's lock for a scope. display() is null when there is no display (no
// DISPLAY, the server could not be reached, or the connection broke; the display is opened
// again at most once a second).
class SCOPED_CAPABILITY ConnectionLock {
 public:
  ConnectionLock() ACQUIRE(ConnectionMutex());
  ~ConnectionLock() RELEASE();
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

  Display* display() const REQUIRES(ConnectionMutex());
  Window root() const REQUIRES(ConnectionMutex());
  // Forgets the errors recorded so far.
  void ClearErrors() REQUIRES(ConnectionMutex());
  // Waits until the server has processed every request; true when none of the requests since
  // the last ClearErrors failed and the connection did not break.
  bool Sync() REQUIRES(ConnectionMutex());
  // true when an error has been recorded since the last ClearErrors (without a round trip), or
  // the connection broke.
  bool HadError() const REQUIRES(ConnectionMutex());
  // The connection broke during this lock scope.
  bool Lost() const REQUIRES(ConnectionMutex());
  // MIT-SHM is usable: the extension is there and the attach probe succeeded.
  bool shm() const REQUIRES(ConnectionMutex());
  int shmCompletionType() const REQUIRES(ConnectionMutex());
  // A graphics context for drawables of the given depth, made on first use with drawable d
  // (which must have that depth); 0 when it can't be made.
  GC GcForDepth(int depth, Drawable d) REQUIRES(ConnectionMutex());

 private:
  Connection* m_conn;  // the process-wide connection; never freed
};

// Checks that a visual can show the layer's 32-bit BGRX pixels: TrueColor, 8 bits per channel,
// red in bits 16-23, green in 8-15, blue in 0-7, with depth 24 or 32.
bool IsBgrxVisual(const Visual* visual, int depth);

}  // namespace lvx_x11

#endif  // PLATFORM_X11_CONNECTION_H
