// The worker's timing computations: idle sleep and interval from the frame rate, the sleep after
// a frame, the paced mode's target rate and its measuring step.
#include <math.h>

#include <limits>

#include <gtest/gtest.h>

#include "convert/pacing.h"

namespace {

struct TimesCase {
  double fps;
  uint64_t idleMs, intervalNS, pacedIntervalNS;
};
// I = trunc(500 / F); interval trunc(1e9 / 1.1F); paced trunc(1e9 / (F + 3)).
const TimesCase kTimesCases[] = {
    {25.0, 20, 36363636, 35714285},
    {15.0, 33, 60606060, 55555555},
    {30.0, 16, 30303030, 30303030},
    {60.0, 8, 15151515, 15873015},
    {1.0, 500, 909090909, 250000000},
    // From about 600 fps half a frame time is below 1 ms: the idle sleep stays 1 ms.
    {600.0, 1, 1515151, 1658374},
    {1000.0, 1, 909090, 997008},
};

TEST(PacingTest, WorkerTimesFollowTheFrameRate) {
  for (const TimesCase& c : kTimesCases) {
    SCOPED_TRACE(c.fps);
    const WorkerTimes t = ComputeWorkerTimes(c.fps, false);
    EXPECT_EQ(c.idleMs, t.nIdleSleepMs);
    EXPECT_EQ(c.intervalNS, t.nIntervalNS);
    const WorkerTimes p = ComputeWorkerTimes(c.fps, true);
    EXPECT_EQ(c.idleMs, p.nIdleSleepMs);
    EXPECT_EQ(c.pacedIntervalNS, p.nIntervalNS);
  }
}

// Rates that are none become the default; a rate within the usable range is its own.
TEST(PacingTest, UnusableFrameRatesBecomeTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double fps : {0.0, -0.0, -1.0, -30.0, nan, inf, -inf}) {
    SCOPED_TRACE(fps);
    EXPECT_FALSE(PacingRateFrom(fps).bValid);
    EXPECT_EQ(kDefaultFrameRate, PacingRateFrom(fps).dFps);
  }
  for (double fps : {0.5, 15.0, 29.97, 240.0}) {
    EXPECT_TRUE(PacingRateFrom(fps).bValid);
    EXPECT_EQ(fps, PacingRateFrom(fps).dFps);
  }
  EXPECT_EQ(30.0, kDefaultFrameRate);
  // The default gives the usual 30 fps times: 16 ms idle, 30303030 ns.
  const WorkerTimes t = ComputeWorkerTimes(PacingRateFrom(nan).dFps, false);
  EXPECT_EQ(16u, t.nIdleSleepMs);
  EXPECT_EQ(30303030u, t.nIntervalNS);
}

TEST(PacingTest, SleepAfterAFrameIsTheRestOfTheIntervalAtLeastOneMs) {
  struct Case {
    uint64_t interval, elapsed, ms;
  };
  const Case cases[] = {
      {36363636, 0, 36},         {36363636, 10000000, 26}, {36363636, 35900000, 1},
      {36363636, 36363636, 1},   {36363636, 99000000, 1},  {0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.elapsed));
    EXPECT_EQ(c.ms, SleepAfterFrameMs(c.interval, c.elapsed));
  }
}

struct TargetCase {
  double F, S, R, M;
  double G;
  uint64_t intervalNS;
};
const TargetCase kTargetCases[] = {
    {30, 30, 40, 50, 33, 30303030},  // jump of more than 3: max(50, 30) + 10, limited to F + 3
    {30, 30, 20, 10, 30, 33333333},  // falling: M clamped into [S, S + 3]
    {12, 12, 12, 12, 18, 55555555},  // 12 is below 15: 18
    {30, 25, 27, 29, 32, 31250000},  // rising by up to 3: max(29, 25) + 3
    {30, 25, 30, 40, 33, 30303030},  // jump: 50, limited to 33
    {60, 30, 31, 31, 31, 32258064},  // steady: inside [30, 33]
    {60, 30, 50, 45, 33, 30303030},  // falling from above: clamped down to S + 3
};

TEST(PacingTest, PacedTargetFollowsTheMeasuredRate) {
  for (const TargetCase& c : kTargetCases) {
    SCOPED_TRACE("F " + std::to_string(c.F) + " S " + std::to_string(c.S) + " R " +
                 std::to_string(c.R) + " M " + std::to_string(c.M));
    const double G = PacedTargetRate(c.M, c.R, c.S, c.F);
    EXPECT_DOUBLE_EQ(c.G, G);
    EXPECT_EQ(c.intervalNS, IntervalFromRate(G));
  }
}

// The step: the first frame sets the marks; later steps measure only after 100 ms with new
// frames; the first measurement takes R = M.
TEST(PacingTest, StepMeasuresEveryTenthOfASecond) {
  const int64_t ms = 1000000;
  PacingState s;
  uint64_t interval = 777;
  EXPECT_FALSE(PacingStep(&s, 1, 1000 * ms, 30, 30, &interval));
  EXPECT_EQ(1, s.nFrameMark);
  EXPECT_EQ(1000 * ms, s.nTimeMark);
  // 99 ms later: nothing measured.
  EXPECT_FALSE(PacingStep(&s, 4, 1099 * ms, 30, 30, &interval));
  EXPECT_EQ(777u, interval);
  // 5 frames in 100 ms: M = 50, R was unset so R = 50: clamped into [30, 33] -> 33.
  ASSERT_TRUE(PacingStep(&s, 6, 1100 * ms, 30, 30, &interval));
  EXPECT_EQ(30303030u, interval);
  EXPECT_DOUBLE_EQ(50.0, s.dMeasured);
  EXPECT_EQ(6, s.nFrameMark);
  // No new frame after 150 ms: nothing measured, the marks stay.
  interval = 777;
  EXPECT_FALSE(PacingStep(&s, 6, 1250 * ms, 30, 30, &interval));
  EXPECT_EQ(777u, interval);
  EXPECT_EQ(1100 * ms, s.nTimeMark);
  // 2 frames in 200 ms: M = 10 below R: clamped up to S = 30.
  ASSERT_TRUE(PacingStep(&s, 8, 1300 * ms, 30, 30, &interval));
  EXPECT_EQ(33333333u, interval);
  EXPECT_DOUBLE_EQ(10.0, s.dMeasured);
  // 3 frames in 100 ms: M = 30 > R + 3: max(30, 20) + 10 = 40, limited to F + 3 = 33.
  ASSERT_TRUE(PacingStep(&s, 11, 1400 * ms, 20, 30, &interval));
  EXPECT_EQ(30303030u, interval);
}

TEST(PacingTest, TruncationSaturatesInsteadOfOverflowing) {
  EXPECT_EQ(0u, TruncToU64(-5.0));
  EXPECT_EQ(0u, TruncToU64(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(UINT64_MAX, TruncToU64(1e300));
  EXPECT_EQ(36363636u, TruncToU64(36363636.99));
  // A tiny rate gives long but defined times.
  const WorkerTimes t = ComputeWorkerTimes(1e-300, false);
  EXPECT_EQ(UINT64_MAX, t.nIdleSleepMs);
}

}  // namespace
