#include "korvane/korvane.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {
[[maybe_unused]] int64_t MonotonicNS() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
}  // namespace

#ifndef KORVANE_OMIT_TIME_BASE
KORVANE_API int64_t QX_GetTimeBaseNS() { return 1000000000LL; }
#endif

#ifndef KORVANE_OMIT_GET_TIME
KORVANE_API int64_t QX_GetTimeNS() { return MonotonicNS(); }
#endif

#ifndef KORVANE_OMIT_SLEEP_TO
KORVANE_API void QX_SleepToNS(int64_t nTargetNS) {
  if (nTargetNS <= 0) return;
#ifdef _WIN32
  // Windows has no sleep to a time of the monotonic clock (winpthreads' clock_nanosleep returns
  // at once for one): sleep for what remains until the clock has reached the target.
  for (int64_t now = MonotonicNS(); now < nTargetNS; now = MonotonicNS())
    std::this_thread::sleep_for(std::chrono::nanoseconds(nTargetNS - now));
#else
  struct timespec ts;
  ts.tv_sec = (time_t)(nTargetNS / 1000000000LL);
  ts.tv_nsec = (long)(nTargetNS % 1000000000LL);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
#endif
}
#endif

#ifndef KORVANE_OMIT_SAVE_IMAGE
namespace {
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}
}  // namespace

KORVANE_API int QX_SaveImage(const char* path, const uint8_t* pBGRA, int32_t nWidth,
                             int32_t nHeight, int32_t nStride) {
  // Sizes are checked in 64 bits: a width near the 32-bit limit must not wrap the row length.
  if (!path || !pBGRA || nWidth <= 0 || nHeight <= 0 || (int64_t)nStride < (int64_t)nWidth * 4 ||
      (int64_t)nWidth * nHeight > (1 << 28))
    return -1;
  const uint32_t imageBytes = (uint32_t)nWidth * (uint32_t)nHeight * 4;
  std::vector<uint8_t> head;
  Put16(head, 0x4D42);  // "BM"
  Put32(head, 54 + imageBytes);
  Put32(head, 0);
  Put32(head, 54);
  Put32(head, 40);
  Put32(head, (uint32_t)nWidth);
  Put32(head, (uint32_t)-nHeight);  // negative height: top row first
  Put16(head, 1);
  Put16(head, 32);
  Put32(head, 0);
  Put32(head, imageBytes);
  Put32(head, 2835);
  Put32(head, 2835);
  Put32(head, 0);
  Put32(head, 0);
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
  for (int32_t y = 0; ok && y < nHeight; ++y)
    ok = fwrite(pBGRA + (size_t)y * nStride, 1, (size_t)nWidth * 4, f) == (size_t)nWidth * 4;
  ok = (fclose(f) == 0) && ok;
  return ok ? 0 : -1;
}
#endif
