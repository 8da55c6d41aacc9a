#include "platform/x11_connection.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <atomic>

namespace lvx_x11 {

// The display is opened at most once a second: a server that could not be reached, or one
// whose connection broke, is tried again a second after the last try.
constexpr int64_t kRetryOpenNs = 1000000000;

// Every member, and every use of dpy, is guarded by ConnectionMutex().
class Connection {
 public:
  base::Mutex lock;
  // Monotonic time of the last open, 0 before the first.
  int64_t lastTryNs GUARDED_BY(ConnectionMutex()) = 0;
  Display* dpy GUARDED_BY(ConnectionMutex()) = nullptr;
  // The connection broke (the server went away): Xlib's calls on dpy fail at once from then
  // on, and the next ConnectionLock drops it.
  bool broken GUARDED_BY(ConnectionMutex()) = false;
  Window root GUARDED_BY(ConnectionMutex()) = 0;
  bool shm GUARDED_BY(ConnectionMutex()) = false;
  int shmCompletionType GUARDED_BY(ConnectionMutex()) = 0;
  int errors GUARDED_BY(ConnectionMutex()) = 0;  // errors recorded since the last ClearErrors
  GC gcs[33] GUARDED_BY(ConnectionMutex()) = {};

  // Opens the display on first use, and again after its connection broke.
  void EnsureOpen() REQUIRES(ConnectionMutex());
  // Forgets a broken display.
  void Drop() REQUIRES(ConnectionMutex());
};

namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return ns != 0 ? ns : 1;
}

Connection& TheConnection() {
  // Never destroyed: threads of the host may still draw while the process exits.
  static Connection* conn = new Connection;
  return *conn;
}

}  // namespace

base::Mutex& ConnectionMutex() { return TheConnection().lock; }

base::Mutex& OpeningMutex() {
  static base::Mutex* const mutex = new base::Mutex();  // never freed: used until exit
  return *mutex;
}

void LockOpening() { OpeningMutex().Lock(); }
void UnlockOpening() { OpeningMutex().Unlock(); }

namespace {

// The layer's error hook on its own connection: records the error and suppresses it, so that
// the process's error handler never sees it. Runs inside an Xlib call of the layer, on the
// thread that holds the connection's lock (which the analysis can't follow through Xlib).
int OnError(Display* dpy, xError* /*err*/, XExtCodes* /*codes*/, int* ret)
    NO_THREAD_SAFETY_ANALYSIS {
  Connection& c = TheConnection();
  if (dpy == c.dpy) ++c.errors;
  *ret = 0;
  return 1;
}

// The layer's exit handler for a broken connection. Xlib's own ends the process; this one
// marks the connection broken and returns, and the Xlib call that found the break fails.
// Runs inside an Xlib call of the layer, on the thread that holds the connection's lock
// (which the analysis can't follow through Xlib).
//
// Before the exit handlers Xlib takes the display's user lock for the thread (as for an exit
// that now never comes) and unlocks the display, which the call it returns to unlocks again.
// The handler gives the user lock back and takes the display lock again: the call then ends
// with Xlib's locks as they were, and later calls on the display, from any thread, fail at
// once instead of waiting for the user lock.
void OnConnectionBroken(Display* dpy, void* /*data*/) NO_THREAD_SAFETY_ANALYSIS {
  XUnlockDisplay(dpy);
  LockDisplay(dpy);
  Connection& c = TheConnection();
  if (dpy == c.dpy) c.broken = true;
}

// Xlib calls the process's I/O error handler before a broken connection's exit handler, and
// its default handler ends the process itself. The layer's handler, set once for the process
// and chained to the one it replaced, lets a connection with an exit handler of its own (the
// layer's, the renderer library's, a host's) go on to that handler, and hands every other
// connection to the handler it replaced, which decides as it would without the layer.
std::atomic<XIOErrorHandler> g_previousIOErrorHandler{nullptr};

int OnIOError(Display* dpy) {
  if (dpy->exit_handler != &_XDefaultIOErrorExit) return 0;
  const XIOErrorHandler previous = g_previousIOErrorHandler.load();
  return previous ? previous(dpy) : _XDefaultIOError(dpy);
}

void InstallIOErrorHandler() {
  static const bool installed = [] {
    g_previousIOErrorHandler = XSetIOErrorHandler(&OnIOError);
    return true;
  }();
  (void)installed;
}

// When the module is unloaded, the handler it replaced is put back if the layer's is still the
// process's (a host that set its own since keeps it).
struct IOErrorHandlerRestorer {
  ~IOErrorHandlerRestorer() {
    const XIOErrorHandler previous = g_previousIOErrorHandler.load();
    if (!previous) return;
    const XIOErrorHandler current = XSetIOErrorHandler(previous);
    if (current != &OnIOError) XSetIOErrorHandler(current);
  }
} g_restoreIOErrorHandler;

// MIT-SHM works only when the server can attach a segment of ours (it can't on a remote
// server, or when the server runs in another IPC namespace).
bool ProbeShm(Connection& c) REQUIRES(ConnectionMutex()) {
  if (!XShmQueryExtension(c.dpy)) return false;
  if (ImageByteOrder(c.dpy) != LSBFirst) return false;
  XShmSegmentInfo info = {};
  info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  bool ok = false;
  if (info.shmaddr != reinterpret_cast<char*>(-1)) {
    info.readOnly = True;
    c.errors = 0;
    if (XShmAttach(c.dpy, &info)) {
      XSync(c.dpy, False);
      ok = c.errors == 0;
      if (ok) {
        XShmDetach(c.dpy, &info);
        XSync(c.dpy, False);
      }
    }
    shmdt(info.shmaddr);
  }
  shmctl(info.shmid, IPC_RMID, nullptr);
  c.errors = 0;
  return ok;
}

}  // namespace

void Connection::Drop() {
  // The display is kept, never closed: the visuals of DCs made on it point into it and stay
  // readable. Its shared segments are never used again (a bitmap tells by its attachment
  // whether it was made on the current display); its GCs are freed (Xlib sends nothing on a
  // broken connection).
  for (GC& gc : gcs) {
    if (gc) XFreeGC(dpy, gc);
    gc = 0;
  }
  dpy = nullptr;
  broken = false;
  root = 0;
  shm = false;
  shmCompletionType = 0;
}

void Connection::EnsureOpen() {
  if (dpy && broken) Drop();
  if (dpy) return;
  const int64_t now = MonotonicNs();
  if (lastTryNs != 0 && now - lastTryNs < kRetryOpenNs) return;
  lastTryNs = now;
  XInitThreads();
  InstallIOErrorHandler();
  {
    base::MutexLock opening(&OpeningMutex());
    dpy = XOpenDisplay(nullptr);
  }
  if (!dpy) return;
  XSetIOErrorExitHandler(dpy, &OnConnectionBroken, nullptr);
  // A private extension entry gives the connection its own error hook.
  XExtCodes* codes = XAddExtension(dpy);
  if (!codes) {
    base::MutexLock opening(&OpeningMutex());
    XCloseDisplay(dpy);
    dpy = nullptr;
    return;
  }
  XESetError(dpy, codes->extension, &OnError);
  root = DefaultRootWindow(dpy);
  shm = ProbeShm(*this);
  if (shm) shmCompletionType = XShmGetEventBase(dpy) + ShmCompletion;
}

ConnectionLock::ConnectionLock() : m_conn(&TheConnection()) {
  m_conn->lock.Lock();
  m_conn->EnsureOpen();
}

ConnectionLock::~ConnectionLock() { m_conn->lock.Unlock(); }

Display* ConnectionLock::display() const { return m_conn->dpy; }
Window ConnectionLock::root() const { return m_conn->root; }
void ConnectionLock::ClearErrors() { m_conn->errors = 0; }
bool ConnectionLock::HadError() const { return m_conn->errors != 0 || m_conn->broken; }
bool ConnectionLock::shm() const { return m_conn->shm; }
int ConnectionLock::shmCompletionType() const { return m_conn->shmCompletionType; }

bool ConnectionLock::Lost() const { return m_conn->broken; }

bool ConnectionLock::Sync() {
  if (!m_conn->dpy) return false;
  XSync(m_conn->dpy, False);
  return m_conn->errors == 0 && !m_conn->broken;
}

GC ConnectionLock::GcForDepth(int depth, Drawable d) {
  if (!m_conn->dpy || m_conn->broken || depth < 1 || depth > 32) return 0;
  GC& gc = m_conn->gcs[depth];
  if (!gc) {
    const int before = m_conn->errors;
    GC made = XCreateGC(m_conn->dpy, d, 0, nullptr);
    XSync(m_conn->dpy, False);
    if (m_conn->errors != before || m_conn->broken) {
      if (made) XFreeGC(m_conn->dpy, made);
      XSync(m_conn->dpy, False);
      return 0;
    }
    XSetGraphicsExposures(m_conn->dpy, made, False);
    gc = made;
  }
  return gc;
}

bool IsBgrxVisual(const Visual* visual, int depth) {
  return visual && (depth == 24 || depth == 32) && visual->c_class == TrueColor &&
         visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

}  // namespace lvx_x11
