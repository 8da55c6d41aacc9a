// The frame rate every stage of the module paces itself by (the converter's worker, the
// player's loop, and through its converter the camera adapter), from the dFrameRate a source
// describes, and the two times derived from it. Pure computations, no clock and no state.
#ifndef STREAM_FRAME_RATE_H
#define STREAM_FRAME_RATE_H

#include <stdint.h>

// The rate used when a source describes none (0, negative, not a number or infinite).
constexpr double kDefaultFrameRate = 30.0;
// The range a finite positive rate is clamped into: below 0.1 fps a stage's waits would run
// to minutes; above 1000 fps its idle wait would be shorter than a millisecond.
constexpr double kMinFrameRate = 0.1;
constexpr double kMaxFrameRate = 1000.0;
// No idle wait of a stage is shorter: a stage never polls more than 1000 times a second.
constexpr uint64_t kMinIdleWaitMs = 1;

struct PacingRate {
  double dFps;  // within [kMinFrameRate, kMaxFrameRate]
  bool bValid;  // false: the source described no rate and dFps is kDefaultFrameRate; the
                // stage logs its warning once
};
// A source's rate as the one a stage paces itself by: a finite positive rate clamped into
// [kMinFrameRate, kMaxFrameRate]; anything else invalid, kDefaultFrameRate.
PacingRate PacingRateFrom(double dFrameRate);

// Half a frame time at fps (a PacingRate's), truncated to whole milliseconds, at least
// kMinIdleWaitMs: how long a stage waits after a look that found nothing new.
uint64_t IdleWaitMs(double fps);
// One frame time at fps in nanoseconds, truncated.
uint64_t FrameIntervalNS(double fps);

// A double truncated toward zero into u64; below 0 or not a number gives 0, beyond the range
// the largest value (so no conversion of a time is undefined).
uint64_t TruncToU64(double v);

#endif  // STREAM_FRAME_RATE_H
