// SourcePhase: when a stage looks again at a source it can only poll (LockFrame with
// nSequence, as a host's source is). It learns when new frames arrive from the looks that
// found one, and plans the next look just after the expected arrival; when the frame is not
// there yet it looks again after 1 ms, and waits longer the later the frame is, so that an
// idle source is looked at no more often than every half frame interval.
//
// The arrival of a frame is known only as "between the look before and the look that found
// it"; the plan aims a little before the expected arrival (kLeadNS, and twice as far each time
// a frame was found at the first look), so the found times move towards the real arrivals
// until a look just misses and the next one, 1 ms later, finds the frame.
//
// Pure: no clock, no lock; the stage passes its clock readings (ns) in and owns the object.
#ifndef STREAM_SOURCE_PHASE_H
#define STREAM_SOURCE_PHASE_H

#include <stdint.h>

class SourcePhase {
 public:
  // The look before the expected arrival, and the shortest wait between two looks.
  static constexpr int64_t kLeadNS = 1000000;
  static constexpr uint32_t kReLookMs = 1;

  // nFrameIntervalNS: one frame time at the source's rate, the longest wait before a look;
  // nIdleWaitMs: the wait while the source has given nothing yet, and the longest wait for a
  // late frame.
  SourcePhase(uint64_t nFrameIntervalNS, uint64_t nIdleWaitMs);

  // A look at nNowNS found a frame newer than the last one (bNew) or not; nSequence is the
  // new frame's.
  void OnLook(int64_t nNowNS, bool bNew, int64_t nSequence);
  // The wait from nNowNS to the next look, in whole milliseconds: at least kReLookMs, at most
  // the frame interval.
  uint32_t WaitMs(int64_t nNowNS) const;

  // The learned time between two frames, ns.
  int64_t PeriodNS() const { return m_nPeriodNS; }

 private:
  const int64_t m_nIntervalNS;  // from the rate: the longest wait
  const int64_t m_nIdleWaitNS;
  int64_t m_nPeriodNS;          // learned from the found frames, at most 4 m_nIntervalNS
  bool m_bFound = false;        // a frame has been found
  int64_t m_nFoundNS = 0;       // when the last frame was found
  int64_t m_nFoundSeq = 0;      // its nSequence
  int64_t m_nLeadNS = kLeadNS;  // how far before the expected arrival the plan aims
  bool m_bMissed = false;       // a look missed since the last frame was found
};

#endif  // STREAM_SOURCE_PHASE_H
