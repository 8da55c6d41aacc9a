// The log sink: a wide-character printf-style function, one line per call. Each message
// starts with its level ("Info: ", "Warn: ", "Error: "); the sink writes it with a time stamp
// and the thread id to standard error, or to a file, filtered by a level threshold. Its own
// settings (environment): QX_LOG_LEVEL = info | warn | error | none (default info),
// QX_LOG_FILE = path of a file to append to instead of standard error.
#ifndef QX_LOG_QX_LOG_H
#define QX_LOG_QX_LOG_H

#include <stdarg.h>
#include <wchar.h>

#ifdef _WIN32
#define QX_LOG_API extern "C" __declspec(dllexport)
#else
#define QX_LOG_API extern "C" __attribute__((visibility("default")))
#endif

// Formats and writes one line. Conversions: those of swprintf (%d, %lld, %ls, %p, 0x%08x, ...).
// Returns the number of characters of the message, or -1 when it could not be formatted.
QX_LOG_API int QX_Log(const wchar_t* format, ...);
QX_LOG_API int QX_LogV(const wchar_t* format, va_list args);

// Levels for the threshold.
#define QX_LOG_LEVEL_INFO 1
#define QX_LOG_LEVEL_WARN 2
#define QX_LOG_LEVEL_ERROR 3
#define QX_LOG_LEVEL_NONE 4

// Sets the threshold (overrides QX_LOG_LEVEL); lines below it are not written.
QX_LOG_API void QX_LogSetLevel(int level);

// Capture hook: when set, every message (whatever the threshold) is also passed, exactly as
// formatted and without time stamp, to fn on the logging thread. Null removes the hook.
// QX_LogSetCapture returns only after every call of the previous hook on other threads has
// returned, so its user data may be freed then.
typedef void (*QX_LogCaptureFn)(void* user, const wchar_t* message);
QX_LOG_API void QX_LogSetCapture(QX_LogCaptureFn fn, void* user);

#endif  // QX_LOG_QX_LOG_H
