// The player loop's pacing as pure computations: no clock and no state; the loop passes its
// clock readings in. Times are nanoseconds, sleeps whole milliseconds.
#ifndef PLAYER_PLAYER_TIMING_H
#define PLAYER_PLAYER_TIMING_H

#include <stdint.h>

// The loop's times for a frame rate: the idle sleep after an empty poll and the frame
// interval, at the rate PacingRateFrom makes of it (stream/frame_rate.h): finite positive
// rates clamped into 0.1 to 1000 frames per second; 0, negative, not a number and infinite
// ones give those of 30 frames per second, with bDefaultRate set.
struct PlayerTimes {
  uint64_t nIdleSleepMs;      // trunc(1000 / fps x 0.5), at least 1
  uint64_t nFrameIntervalNS;  // trunc(1e9 / fps)
  bool bDefaultRate;
};
PlayerTimes ComputePlayerTimes(double dFrameRate);

// The sleep after a presented frame whose work took nElapsedNS: the rest of the interval in
// whole milliseconds, at least 1; 1 when the work took the whole interval or longer.
uint32_t PlayerSleepAfterFrameMs(uint64_t nFrameIntervalNS, uint64_t nElapsedNS);

// A sleep as the 32-bit millisecond count the kernel's waits take, at most kMaxSleepMs (one
// below the count that means "no time limit").
constexpr uint32_t kMaxSleepMs = 0xFFFFFFFEu;
uint32_t ClampSleepMs(uint64_t nMs);

#endif  // PLAYER_PLAYER_TIMING_H
