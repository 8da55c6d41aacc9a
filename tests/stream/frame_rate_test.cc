// The frame rate the module's stages pace themselves by, and its two times.
#include "stream/frame_rate.h"

#include <limits>

#include <gtest/gtest.h>


namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Finite positive rates are clamped into 0.1 .. 1000; 0, negative, NaN and infinite ones are
// no rate: 30, invalid.
TEST(FrameRateTest, RatesAreClampedAndNonRatesInvalid) {
  struct Case {
    double in, fps;
    bool valid;
  } kCases[] = {
      {25.0, 25.0, true},        {29.97, 29.97, true},   {0.1, 0.1, true},
      {1000.0, 1000.0, true},    {2000.0, 1000.0, true}, {1e300, 1000.0, true},
      {0.05, 0.1, true},         {1e-300, 0.1, true},
      {std::numeric_limits<double>::denorm_min(), 0.1, true},
      {0.0, 30.0, false},        {-0.0, 30.0, false},    {-30.0, 30.0, false},
      {kNaN, 30.0, false},       {kInf, 30.0, false},    {-kInf, 30.0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const PacingRate r = PacingRateFrom(c.in);
    EXPECT_EQ(c.fps, r.dFps);
    EXPECT_EQ(c.valid, r.bValid);
  }
}

// The idle wait is half a frame time and never shorter than 1 ms, whatever the rate: at
// 1000 fps (and from about 600) it would otherwise be 0 and the stage would poll without
// pause.
TEST(FrameRateTest, IdleWaitIsNeverShorterThanOneMillisecond) {
  struct Case {
    double in;
    uint64_t idleMs, intervalNS;
  } kCases[] = {
      {30.0, 16, 33333333},   {25.0, 20, 40000000},          {600.0, 1, 1666666},
      {999.0, 1, 1001001},    {1000.0, 1, 1000000},          {5000.0, 1, 1000000},
      {0.01, 5000, 10000000000ULL}, {kNaN, 16, 33333333},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const double fps = PacingRateFrom(c.in).dFps;
    EXPECT_EQ(c.idleMs, IdleWaitMs(fps));
    EXPECT_EQ(c.intervalNS, FrameIntervalNS(fps));
  }
}

TEST(FrameRateTest, TruncationSaturates) {
  EXPECT_EQ(0u, TruncToU64(kNaN));
  EXPECT_EQ(0u, TruncToU64(-1.0));
  EXPECT_EQ(7u, TruncToU64(7.9));
  EXPECT_EQ(UINT64_MAX, TruncToU64(1e30));
}

}  // namespace
