// The player loop's pacing as pure computations.
#include "player/player_timing.h"

#include <math.h>

#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(PlayerTimingTest, TimesFromTheFrameRate) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double fps;
    uint64_t idleMs, intervalNs;
    bool defaulted;
  } kCases[] = {
      {25.0, 20, 40000000, false},  {30.0, 16, 33333333, false}, {60.0, 8, 16666666, false},
      {29.97, 16, 33366700, false}, {1.0, 500, 1000000000, false},
      // Rates the times cannot be derived from: those of 30 frames per second.
      {0.0, 16, 33333333, true},    {-5.0, 16, 33333333, true},  {kNaN, 16, 33333333, true},
      {kInf, 16, 33333333, true},   {-kInf, 16, 33333333, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fps);
    PlayerTimes t = ComputePlayerTimes(c.fps);
    EXPECT_EQ(t.nIdleSleepMs, c.idleMs);
    EXPECT_EQ(t.nFrameIntervalNS, c.intervalNs);
    EXPECT_EQ(t.bDefaultRate, c.defaulted);
  }
  // Rates outside the sane range (below 0.1 or above 1000 frames a second, the smallest
  // denormal included) are taken as the unusable ones are: 30 frames a second.
  for (double fps : {1e-300, 1e-9, 5e-324, 0.09, 1000.5}) {
    SCOPED_TRACE(fps);
    PlayerTimes t = ComputePlayerTimes(fps);
    EXPECT_TRUE(t.bDefaultRate);
    EXPECT_EQ(t.nFrameIntervalNS, 33333333u);
  }
}

TEST(PlayerTimingTest, SleepAfterAFrame) {
  struct Case {
    uint64_t intervalNs, elapsedNs;
    uint32_t sleepMs;
  } kCases[] = {
      {40000000, 5000000, 35},   // 25 fps, 5 ms of work
      {40000000, 45000000, 1},   // longer than the interval
      {40000000, 40000000, 1},   // exactly the interval
      {40000000, 39500000, 1},   // less than a millisecond left
      {33333333, 0, 33},         // 30 fps, no work at all
      {33333333, 3333333, 30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.elapsedNs);
    EXPECT_EQ(PlayerSleepAfterFrameMs(c.intervalNs, c.elapsedNs), c.sleepMs);
  }
}

}  // namespace
