#include "qx_log/qx_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace {

long ThreadId() {
#ifdef _WIN32
  return (long)GetCurrentThreadId();
#else
  return (long)syscall(SYS_gettid);
#endif
}

base::Mutex g_lock;  // constant-initialised: usable from the first call on
bool g_configured GUARDED_BY(g_lock) = false;
int g_level GUARDED_BY(g_lock) = QX_LOG_LEVEL_INFO;
FILE* g_out GUARDED_BY(g_lock) = nullptr;
QX_LogCaptureFn g_capture GUARDED_BY(g_lock) = nullptr;
void* g_captureUser GUARDED_BY(g_lock) = nullptr;
// Calls of the hook that are running now, and the condition QX_LogSetCapture waits on until
// they have returned (so that a hook's user data may be freed once the hook is replaced).
int g_hookCalls GUARDED_BY(g_lock) = 0;
std::condition_variable& HookDone() {
  // Never destroyed: threads may still log while the process exits.
  static std::condition_variable* done = new std::condition_variable;
  return *done;
}
// Calls of the hook running on this thread: a hook that itself replaces the hook must not
// wait for its own return.
thread_local int t_hookCalls = 0;

int LevelOf(const wchar_t* msg) {
  if (wcsncmp(msg, L"Error:", 6) == 0) return QX_LOG_LEVEL_ERROR;
  if (wcsncmp(msg, L"Warn:", 5) == 0) return QX_LOG_LEVEL_WARN;
  return QX_LOG_LEVEL_INFO;
}

// Reads the sink's own settings once.
void ConfigureLocked() REQUIRES(g_lock) {
  if (g_configured) return;
  g_configured = true;
  if (const char* lvl = getenv("QX_LOG_LEVEL")) {
    if (strcmp(lvl, "warn") == 0) g_level = QX_LOG_LEVEL_WARN;
    else if (strcmp(lvl, "error") == 0) g_level = QX_LOG_LEVEL_ERROR;
    else if (strcmp(lvl, "none") == 0) g_level = QX_LOG_LEVEL_NONE;
  }
  if (const char* path = getenv("QX_LOG_FILE")) {
    if (*path) g_out = fopen(path, "a");
  }
}

void AppendUtf8(std::string& out, wchar_t wc) {
  uint32_t c = (uint32_t)wc;
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += '?';
  }
}

}  // namespace

QX_LOG_API int QX_LogV(const wchar_t* format, va_list args) {
  if (!format) return -1;
  // Format into a buffer that grows until the message fits. A message that does not fit gives
  // -1 (glibc) or the length it needs (mingw-w64), with the buffer cut short either way.
  std::vector<wchar_t> buf(256);
  int n;
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    n = vswprintf(buf.data(), buf.size(), format, copy);
    va_end(copy);
    if (n >= 0 && (size_t)n < buf.size()) break;
    if (buf.size() >= (1u << 20)) return -1;
    buf.resize(n > 0 ? std::max((size_t)n + 1, buf.size() * 4) : buf.size() * 4);
  }
  const wchar_t* msg = buf.data();

  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
#ifdef _WIN32
  localtime_s(&tmv, &ts.tv_sec);
#else
  localtime_r(&ts.tv_sec, &tmv);
#endif
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%06ld [%ld] ", tmv.tm_year + 1900,
           tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ts.tv_nsec / 1000,
           ThreadId());

  QX_LogCaptureFn capture;
  void* captureUser;
  {
    base::MutexLock hold(&g_lock);
    ConfigureLocked();
    capture = g_capture;
    captureUser = g_captureUser;
    if (capture) ++g_hookCalls;
    if (LevelOf(msg) >= g_level) {
      std::string line(stamp);
      for (int i = 0; i < n; ++i) AppendUtf8(line, msg[i]);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      line += '\n';
      FILE* out = g_out ? g_out : stderr;
      fwrite(line.data(), 1, line.size(), out);
      fflush(out);
    }
  }
  // The hook runs outside the sink's lock so that it may take locks of its own; the count of
  // running calls keeps QX_LogSetCapture from returning while it runs.
  if (capture) {
    ++t_hookCalls;
    capture(captureUser, msg);
    --t_hookCalls;
    base::MutexLock hold(&g_lock);
    --g_hookCalls;
    HookDone().notify_all();
  }
  return n;
}

QX_LOG_API int QX_Log(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = QX_LogV(format, args);
  va_end(args);
  return n;
}

QX_LOG_API void QX_LogSetLevel(int level) {
  base::MutexLock hold(&g_lock);
  ConfigureLocked();
  g_level = level;
}

QX_LOG_API void QX_LogSetCapture(QX_LogCaptureFn fn, void* user) {
  base::MutexLock hold(&g_lock);
  g_capture = fn;
  g_captureUser = user;
  // Returns only once no other thread runs the previous hook any more.
  while (g_hookCalls > t_hookCalls) HookDone().wait(hold.Native());
}
