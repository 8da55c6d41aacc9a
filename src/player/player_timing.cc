#include "player/player_timing.h"

#include "convert/pacing.h"
#include "stream/frame_rate.h"

PlayerTimes ComputePlayerTimes(double dFrameRate) {
  PlayerTimes t;
  const PacingRate rate = PacingRateFrom(dFrameRate);
  t.bDefaultRate = !rate.bValid;
  t.nIdleSleepMs = IdleWaitMs(rate.dFps);
  t.nFrameIntervalNS = FrameIntervalNS(rate.dFps);
  return t;
}

uint32_t PlayerSleepAfterFrameMs(uint64_t nFrameIntervalNS, uint64_t nElapsedNS) {
  return ClampSleepMs(SleepAfterFrameMs(nFrameIntervalNS, nElapsedNS));
}

uint32_t ClampSleepMs(uint64_t nMs) {
  return nMs < kMaxSleepMs ? (uint32_t)nMs : kMaxSleepMs;
}
