// The plan of a stage's looks at a source it can only poll, driven by a simulated source and
// a simulated clock: each look sees the newest frame published by then; the stage waits what
// the plan says, plus the wake-up delay of a real wait and its own work.
#include "stream/source_phase.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "stream/frame_rate.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

struct SimCase {
  const char* name;
  double describedFps;  // the rate the source describes
  int64_t periodNS;     // the time between its frames (0: it stops after the first second)
  int64_t phaseNS;      // when its first frame comes
  int64_t maxDelayNS;   // the latest a frame may be found after its arrival, once learned
  bool everyFrame;      // no frame may be missed
  int maxLooksPerSecond;
};

struct SimResult {
  int64_t worstDelayNS = 0;
  int64_t missed = 0;  // frames the looks skipped
  int64_t looks = 0;   // in the judged part
  uint32_t shortestWaitMs = UINT32_MAX, longestWaitMs = 0;
};

// Runs 10 s of looks; judges the last 9 s (the first second learns the phase).
SimResult Simulate(const SimCase& c) {
  const double fps = PacingRateFrom(c.describedFps).dFps;
  SourcePhase phase(FrameIntervalNS(fps), IdleWaitMs(fps));
  const int64_t kWakeLateNS = 120000, kWorkNS = 700000;
  const auto newest = [&](int64_t t) -> int64_t {
    if (t < c.phaseNS) return 0;
    if (c.periodNS == 0) return 1;
    return (t - c.phaseNS) / c.periodNS + 1;
  };
  const auto arrival = [&](int64_t n) { return c.phaseNS + (n - 1) * c.periodNS; };
  SimResult r;
  int64_t last = 0;
  for (int64_t t = 0; t < 10 * kSecond;) {
    const int64_t n = newest(t);
    const bool bNew = n > last;
    phase.OnLook(t, bNew, n);
    if (t >= kSecond) {
      ++r.looks;
      if (bNew) {
        r.worstDelayNS = std::max(r.worstDelayNS, t - arrival(n));
        r.missed += n - last - 1;
      }
    }
    if (bNew) last = n;
    const int64_t worked = t + (bNew ? kWorkNS : 0);
    const uint32_t wait = phase.WaitMs(worked);
    r.shortestWaitMs = std::min(r.shortestWaitMs, wait);
    r.longestWaitMs = std::max(r.longestWaitMs, wait);
    t = worked + wait * kMs + kWakeLateNS;
  }
  return r;
}

TEST(SourcePhaseTest, LooksFollowTheSourcesArrivals) {
  const SimCase kCases[] = {
      {"30 fps", 30.0, 33333333, 7300000, 2 * kMs, true, 90},
      {"30 fps, other phase", 30.0, 33333333, 31900000, 2 * kMs, true, 90},
      {"25 fps", 25.0, 40000000, 500000, 2 * kMs, true, 75},
      {"60 fps", 60.0, 16666666, 3000000, 2 * kMs, true, 180},
      {"29.97 fps", 29.97, 33366700, 12000000, 2 * kMs, true, 90},
      // A source slower than it says: its period is learned; the frame interval stays the
      // longest wait.
      {"15 fps described as 30", 30.0, 66666666, 5000000, 2 * kMs, true, 60},
      // A source faster than it says: the frame interval stays the longest wait.
      {"60 fps described as 30", 30.0, 16666666, 2000000, 3 * kMs, true, 180},
      // 1000 fps: a look every millisecond at most, frames may be skipped.
      {"1000 fps", 1000.0, 1000000, 0, 2 * kMs, false, 1000},
      // A source that stops: looked at every half frame interval.
      {"stopped", 30.0, 0, 1000000, 0, false, 70},
  };
  for (const SimCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const SimResult r = Simulate(c);
    EXPECT_LE(r.worstDelayNS, c.maxDelayNS);
    if (c.everyFrame) {
      EXPECT_EQ(0, r.missed);
    }
    EXPECT_LE(r.looks, 9 * c.maxLooksPerSecond);
    EXPECT_GE(r.shortestWaitMs, SourcePhase::kReLookMs);
    const double fps = PacingRateFrom(c.describedFps).dFps;
    EXPECT_LE(r.longestWaitMs, std::max<uint64_t>(FrameIntervalNS(fps) / kMs, 1));
  }
}

// Before any frame the plan is the idle wait. A frame found after a miss: the next look is
// 1 ms before the frame after it is due; once that time has passed, a look every millisecond
// first, then less often, never beyond the idle wait. A frame found at the first look: the
// plan aims twice as early.
TEST(SourcePhaseTest, PlanAroundTheExpectedArrival) {
  SourcePhase phase(33333333, 16);
  EXPECT_EQ(16u, phase.WaitMs(0));
  phase.OnLook(66666667, true, 1);
  EXPECT_EQ(30u, phase.WaitMs(68 * kMs));   // found at the first look: to 98 ms
  phase.OnLook(67 * kMs, false, 1);         // right after the frame: not a miss
  phase.OnLook(99 * kMs, false, 1);         // at the planned time: a miss
  phase.OnLook(100 * kMs, true, 2);
  EXPECT_EQ(33333333, phase.PeriodNS());
  EXPECT_EQ(32u, phase.WaitMs(100 * kMs));  // to 132.33 ms
  EXPECT_EQ(2u, phase.WaitMs(130 * kMs));
  EXPECT_EQ(1u, phase.WaitMs(133 * kMs));
  EXPECT_EQ(1u, phase.WaitMs(136 * kMs));
  EXPECT_EQ(4u, phase.WaitMs(149 * kMs));
  EXPECT_EQ(16u, phase.WaitMs(400 * kMs));
  // 33.5 ms after the last: the period moves an eighth of the way; 2 ms early now.
  phase.OnLook(133500000, true, 3);
  EXPECT_EQ(33354166, phase.PeriodNS());
  EXPECT_EQ(31u, phase.WaitMs(133500000));  // to 164.85 ms
  // Two frames since the last one found, 66.6 ms later: one period each.
  phase.OnLook(133500000 + 66666666, false, 3);
  phase.OnLook(133500000 + 66708332, true, 5);
  EXPECT_EQ(33354166, phase.PeriodNS());
}

// Rates at the ends of the usable range give sane plans: never below 1 ms, never beyond
// the frame interval.
TEST(SourcePhaseTest, ExtremeRatesGiveBoundedWaits) {
  for (double fps : {0.1, 1000.0}) {
    SCOPED_TRACE(fps);
    SourcePhase phase(FrameIntervalNS(fps), IdleWaitMs(fps));
    for (int64_t t : {int64_t{0}, kMs, kSecond, 100 * kSecond}) {
      const uint32_t w = phase.WaitMs(t);
      EXPECT_GE(w, 1u);
      EXPECT_LE(w, std::max<uint64_t>(FrameIntervalNS(fps) / kMs, 1));
      phase.OnLook(t, true, t / kMs + 1);
    }
  }
}

}  // namespace
