#include "player/player_timing.h"

#include "convert/pacing.h"

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kMsPerSecond = 1000.0;
constexpr double kIdleFraction = 0.5;  // idle sleep: half a frame time

// Truncation toward zero that saturates: a tiny rate gives quotients beyond 64 bits.
uint64_t TruncSaturated(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return (uint64_t)v;
}

}  // namespace

PlayerTimes ComputePlayerTimes(double dFrameRate) {
  PlayerTimes t;
  t.bDefaultRate = !IsUsableFrameRate(dFrameRate);
  const double fps = t.bDefaultRate ? kDefaultFrameRate : dFrameRate;
  t.nIdleSleepMs = TruncSaturated(kMsPerSecond / fps * kIdleFraction);
  t.nFrameIntervalNS = TruncSaturated(kNsPerSecond / fps);
  return t;
}

uint32_t PlayerSleepAfterFrameMs(uint64_t nFrameIntervalNS, uint64_t nElapsedNS) {
  return ClampSleepMs(SleepAfterFrameMs(nFrameIntervalNS, nElapsedNS));
}

uint32_t ClampSleepMs(uint64_t nMs) {
  return nMs < kMaxSleepMs ? (uint32_t)nMs : kMaxSleepMs;
}
