#include "stream/frame_rate.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kMsPerSecond = 1000.0;
constexpr double kIdleFraction = 0.5;  // idle wait: half a frame time

}  // namespace

PacingRate PacingRateFrom(double dFrameRate) {
  if (!isfinite(dFrameRate) || !(dFrameRate > 0.0)) return {kDefaultFrameRate, false};
  return {std::min(std::max(dFrameRate, kMinFrameRate), kMaxFrameRate), true};
}

uint64_t IdleWaitMs(double fps) {
  return std::max(TruncToU64(kMsPerSecond / fps * kIdleFraction), kMinIdleWaitMs);
}

uint64_t FrameIntervalNS(double fps) { return TruncToU64(kNsPerSecond / fps); }

uint64_t TruncToU64(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return (uint64_t)v;
}
