// The base-services library: a monotonic clock, sleeping to a time, and saving an image.
// The module loads it by name at start-up and resolves the four entry points below.
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include <stdint.h>

#ifdef _WIN32
#define KORVANE_API extern "C" __declspec(dllexport)
#else
#define KORVANE_API extern "C" __attribute__((visibility("default")))
#endif

// Nanoseconds per second of the clock below (always 1e9).
KORVANE_API int64_t QX_GetTimeBaseNS();
// A monotonic clock in nanoseconds; it never runs backwards. Its origin is unspecified.
KORVANE_API int64_t QX_GetTimeNS();
// Sleeps until QX_GetTimeNS() reaches nTargetNS (returns at once when it already has).
KORVANE_API void QX_SleepToNS(int64_t nTargetNS);
// Writes a 32-bit BGRA picture (rows nStride bytes apart, top row first) as a 32-bit BMP file.
// Returns 0 on success, -1 on a bad argument or a write failure.
KORVANE_API int QX_SaveImage(const char* path, const uint8_t* pBGRA, int32_t nWidth,
                             int32_t nHeight, int32_t nStride);

typedef int64_t (*PFN_QX_GetTimeBaseNS)();
typedef int64_t (*PFN_QX_GetTimeNS)();
typedef void (*PFN_QX_SleepToNS)(int64_t);
typedef int (*PFN_QX_SaveImage)(const char*, const uint8_t*, int32_t, int32_t, int32_t);

#endif  // KORVANE_KORVANE_H
