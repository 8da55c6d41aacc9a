// The exit handler of a test connection that survives its server (X11TestDisplay), in a file
// of its own: it needs Xlib's internals, whose BOOL clashes with the public headers' one.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace lvxtest {

// Before the exit handler, Xlib takes the display's user lock for the thread and unlocks the
// display, which the call it returns to unlocks again: the handler puts both back, so that the
// call ends with Xlib's locks as they were.
void OnTestConnectionBroken(Display* dpy, void*) {
  XUnlockDisplay(dpy);
  LockDisplay(dpy);
}

}  // namespace lvxtest
