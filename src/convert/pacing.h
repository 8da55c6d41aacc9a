// Pure timing computations of the colour converter's worker: its idle sleep and conversion
// interval from the source frame rate, and the paced mode's adjustment of the interval to the
// measured rate of conversions. No state of their own and no clock: the worker passes the
// readings in. Times are nanoseconds (u64 or i64 readings of the base services' clock); sleeps are
// whole milliseconds.
#ifndef CONVERT_PACING_H
#define CONVERT_PACING_H

#include <stdint.h>

#include "stream/frame_rate.h"

// The worker's times for frame rate F (a PacingRate's, see stream/frame_rate.h).
struct WorkerTimes {
  uint64_t nIdleSleepMs;  // IdleWaitMs(F): half a frame time, at least 1 ms, when nothing new came
  uint64_t nIntervalNS;   // trunc(1e9 / (F x 1.1)), or in paced mode trunc(1e9 / (F + 3.0))
};
WorkerTimes ComputeWorkerTimes(double F, bool bPaced);

// The sleep after a published frame: the rest of the interval in whole milliseconds, at least 1;
// 1 when elapsedNS already reached the interval.
uint64_t SleepAfterFrameMs(uint64_t nIntervalNS, uint64_t nElapsedNS);

// The paced mode's target rate G from the measured rate M, the rate measured before R (already
// set to M when it was below 1e-5), the aimed-at rate S and the source rate F:
//   M > R + 3: max(M, S) + 10;  M > R: max(M, S) + 3;  else M clamped into [S, S + 3];
// then at most F + 3, and 18 when below 15.
double PacedTargetRate(double M, double R, double S, double F);

// trunc(1e9 / G) with G a positive rate.
uint64_t IntervalFromRate(double G);

// The paced mode's measurement state, carried by the worker from one step to the next.
struct PacingState {
  double dMeasured = 0.0;  // R: the rate measured at the last step that measured
  int64_t nFrameMark = 0;  // N: m_nFrameIn at that step
  int64_t nTimeMark = 0;   // T: the clock then, ns
};

// One pacing step after a dispatch of the worker, with the converter's frame count, the clock
// now, the aimed-at rate S and the source rate F. Returns true and stores a new interval in
// *pIntervalNS when the step measured (every 100 ms or more with new frames), else false.
bool PacingStep(PacingState* pState, int64_t nFrameIn, int64_t nNowNS, double S, double F,
                uint64_t* pIntervalNS);

#endif  // CONVERT_PACING_H
