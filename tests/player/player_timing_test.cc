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
      // Rates outside 0.1 to 1000 frames per second are clamped into it; the idle sleep is
      // never shorter than 1 ms.
      {1e-300, 5000, 10000000000ULL, false}, {0.05, 5000, 10000000000ULL, false},
      {5000.0, 1, 1000000, false},           {0.1, 5000, 10000000000ULL, false},
      {1000.0, 1, 1000000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fps);
    PlayerTimes t = ComputePlayerTimes(c.fps);
    EXPECT_EQ(t.nIdleSleepMs, c.idleMs);
    EXPECT_EQ(t.nFrameIntervalNS, c.intervalNs);
    EXPECT_EQ(t.bDefaultRate, c.defaulted);
  }
  EXPECT_EQ(ClampSleepMs(UINT64_MAX), kMaxSleepMs);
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
