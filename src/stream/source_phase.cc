#include "stream/source_phase.h"

#include <algorithm>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kMinPeriodNS = kNsPerMs;  // sources are paced at 1000 fps at most
constexpr int64_t kLearnShare = 8;          // a new period sample moves the estimate by 1/8
constexpr int64_t kMaxCountedFrames = 8;    // sequence steps up to this count frames
constexpr int64_t kLateBackOff = 4;         // a frame late by t is looked for every t / 4
constexpr int64_t kMaxPeriods = 4;          // a source may be this many times slower than it says

// A wait in ns as whole milliseconds, rounded down (a look never comes after the planned
// time but for the wake-up's own delay), within [lo, hi] ms.
uint32_t WholeMs(int64_t ns, int64_t loMs, int64_t hiMs) {
  return (uint32_t)std::min(std::max(ns / kNsPerMs, loMs), std::max(loMs, hiMs));
}

}  // namespace

SourcePhase::SourcePhase(uint64_t nFrameIntervalNS, uint64_t nIdleWaitMs)
    : m_nIntervalNS(std::max<int64_t>((int64_t)std::min<uint64_t>(nFrameIntervalNS, INT64_MAX / 4),
                                      kMinPeriodNS)),
      m_nIdleWaitNS((int64_t)std::min<uint64_t>(nIdleWaitMs, INT64_MAX / 4 / kNsPerMs) * kNsPerMs),
      m_nPeriodNS(m_nIntervalNS) {}

void SourcePhase::OnLook(int64_t nNowNS, bool bNew, int64_t nSequence) {
  if (!bNew) {
    // Only a look at the planned time tells that the frame was not there yet; one right
    // after a frame (a stage looking for a second one) does not.
    if (m_bFound && nNowNS >= m_nFoundNS + m_nPeriodNS - m_nLeadNS - kNsPerMs) m_bMissed = true;
    return;
  }
  // Found at the first look: the frame may have come long before it, so the next plan aims
  // earlier, twice as early each time, until a look misses; after a miss the arrival is known
  // to within the re-look, and the plan aims kLeadNS early again.
  m_nLeadNS = m_bMissed ? kLeadNS : std::min(2 * m_nLeadNS, m_nPeriodNS / 2);
  m_bMissed = false;
  if (m_bFound && nNowNS > m_nFoundNS) {
    // Sequences that count frames tell how many came since the last found one; other
    // stamps (times, jumps) are taken as one frame.
    const int64_t step = nSequence - m_nFoundSeq;
    const int64_t frames = step >= 1 && step <= kMaxCountedFrames ? step : 1;
    const int64_t sample = (nNowNS - m_nFoundNS) / frames;
    m_nPeriodNS += (sample - m_nPeriodNS) / kLearnShare;
    m_nPeriodNS = std::min(std::max(m_nPeriodNS, kMinPeriodNS), kMaxPeriods * m_nIntervalNS);
  }
  m_bFound = true;
  m_nFoundNS = nNowNS;
  m_nFoundSeq = nSequence;
}

uint32_t SourcePhase::WaitMs(int64_t nNowNS) const {
  const int64_t maxMs = m_nIntervalNS / kNsPerMs;
  if (!m_bFound) return WholeMs(m_nIdleWaitNS, kReLookMs, maxMs);
  const int64_t expected = m_nFoundNS + m_nPeriodNS - m_nLeadNS;
  if (nNowNS < expected) return WholeMs(expected - nNowNS, kReLookMs, maxMs);
  // Late: look again soon, and less often the later the frame is, up to the idle wait.
  return WholeMs((nNowNS - expected) / kLateBackOff, kReLookMs,
                std::min(m_nIdleWaitNS / kNsPerMs, maxMs));
}
