#include "convert/pacing.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr int64_t kNsPerMs = 1000000;
constexpr double kIntervalSpeedUp = 1.1;     // interval a little shorter than the frame time
constexpr double kPacedHeadroom = 3.0;       // paced mode aims up to 3 fps above its rate
constexpr double kPacedCatchUp = 10.0;       // added when the measured rate jumps by > 3 fps
constexpr double kPacedMinRate = 15.0;       // targets below this ...
constexpr double kPacedFloorRate = 18.0;     // ... become this
constexpr double kMeasuredUnset = 1e-5;      // R below this has not been measured yet
constexpr int64_t kMeasurePeriodNS = 100000000;  // measure at most every 0.1 s

}  // namespace

WorkerTimes ComputeWorkerTimes(double F, bool bPaced) {
  WorkerTimes t;
  t.nIdleSleepMs = IdleWaitMs(F);
  t.nIntervalNS = bPaced ? TruncToU64(kNsPerSecond / (F + kPacedHeadroom))
                         : TruncToU64(kNsPerSecond / (F * kIntervalSpeedUp));
  return t;
}

uint64_t SleepAfterFrameMs(uint64_t nIntervalNS, uint64_t nElapsedNS) {
  if (nElapsedNS >= nIntervalNS) return 1;
  return std::max<uint64_t>((nIntervalNS - nElapsedNS) / kNsPerMs, 1);
}

double PacedTargetRate(double M, double R, double S, double F) {
  double G;
  if (M > R + kPacedHeadroom)
    G = std::max(M, S) + kPacedCatchUp;
  else if (M > R)
    G = std::max(M, S) + kPacedHeadroom;
  else
    G = std::min(std::max(M, S), S + kPacedHeadroom);
  G = std::min(G, F + kPacedHeadroom);
  if (G < kPacedMinRate) G = kPacedFloorRate;
  return G;
}

uint64_t IntervalFromRate(double G) { return TruncToU64(kNsPerSecond / G); }

bool PacingStep(PacingState* s, int64_t nFrameIn, int64_t nNowNS, double S, double F,
                uint64_t* pIntervalNS) {
  if (nFrameIn == 1) {
    s->nFrameMark = 1;
    s->nTimeMark = nNowNS;
    return false;
  }
  const int64_t elapsed = nNowNS - s->nTimeMark;
  if (elapsed < kMeasurePeriodNS || nFrameIn <= s->nFrameMark) return false;
  const double M = (double)(nFrameIn - s->nFrameMark) / ((double)elapsed / kNsPerSecond);
  s->nFrameMark = nFrameIn;
  s->nTimeMark = nNowNS;
  if (s->dMeasured < kMeasuredUnset) s->dMeasured = M;
  const double G = PacedTargetRate(M, s->dMeasured, S, F);
  s->dMeasured = M;
  *pIntervalNS = IntervalFromRate(G);
  return true;
}
