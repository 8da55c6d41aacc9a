// UpstreamWait: how a stage waits between two looks at its upstream stream. An upstream of
// the module that publishes on its own thread (IFrameReadySignal) wakes the stage as soon as
// it has published: the stage waits on its ready event, at most one frame interval. Any
// other upstream (a host's source, or a stage that converts inside LockFrame) is polled in
// phase with its frames (SourcePhase). Either wait ends early when the stop event is set.
//
// The stage calls BeforeLook before each LockFrame, OnLook after it, and WaitForNext when the
// look found nothing newer. Owned by the stage's thread; the upstream stays alive while it
// exists (the stage holds it).
#ifndef STREAM_UPSTREAM_WAIT_H
#define STREAM_UPSTREAM_WAIT_H

#include <stdint.h>

#include "base/com_ref.h"
#include "lumivex/capture_stream.h"
#include "platform/win32.h"
#include "stream/frame_ready_signal.h"
#include "stream/source_phase.h"

class UpstreamWait {
 public:
  // The longest wait on a ready event between two looks at the stop event: a Stop is seen
  // within it.
  static constexpr uint32_t kStopSliceMs = 10;

  // pModuleUpstream: the upstream when it is a stage of the module, asked for
  // IFrameReadySignal; null for a host's source, which is polled (a host's QueryInterface is
  // never asked for the module's own interfaces). hStopEvent: the stage's stop event (not
  // owned); dFps: the stage's pacing rate (a PacingRate's).
  UpstreamWait(ICaptureStreamEx* pModuleUpstream, HANDLE hStopEvent, double dFps);
  ~UpstreamWait();
  UpstreamWait(const UpstreamWait&) = delete;
  UpstreamWait& operator=(const UpstreamWait&) = delete;

  // True when the upstream wakes the stage (its ready event is registered).
  bool Signalled() const { return m_hReady != nullptr; }
  // Before a look: a publication from now on wakes the next wait.
  void BeforeLook();
  // After a look at nNowNS that found a newer frame (bNew, its nSequence) or not.
  void OnLook(int64_t nNowNS, bool bNew, int64_t nSequence);
  // Waits until the next look is due. False when the stop event ended the wait.
  bool WaitForNext(int64_t nNowNS);

 private:
  ComRef<IFrameReadySignal> m_signal;  // the upstream's, while the ready event is registered
  HANDLE m_hReady = nullptr;           // owned
  const HANDLE m_hStop;
  const uint64_t m_nIntervalMs;        // the longest wait
  SourcePhase m_phase;
};

#endif  // STREAM_UPSTREAM_WAIT_H
