// PlayerLoop: one run of the player's worker body. It starts the end of the chain, reports an
// occupied camera, then takes each new frame as soon as it is there (woken by the chain's
// converter when it publishes, or looking in phase with a source it can only poll; at most
// one frame interval between looks), hands it to the orig callback, draws it in every view
// and hands it to the show callback.
//
// The player makes a loop under its state lock, with a snapshot of what the body needs, right
// before it starts the worker; the loop is then used on the worker thread only and never
// reaches back into the player: views and callbacks come through their holders, the stop
// signal through the worker's stop event. It owns the private frame buffer and the sequence
// state. Every callback and every DrawFrame runs on the worker thread. Without row reversal
// the producer's frame lock stays held (between LockFrame and UnlockFrame) while the callbacks
// and views run; with it, only for the row copy.
#ifndef PLAYER_PLAYER_LOOP_H
#define PLAYER_PLAYER_LOOP_H

#include <stdint.h>

#include <atomic>

#include <lumivex/capture_stream.h>

#include "platform/win32.h"
#include "player/player_callbacks.h"
#include "player/player_frame_buffer.h"
#include "player/player_view_list.h"

class ScopedFrameLock;
class UpstreamWait;

// What the loop takes from the player when it is made.
struct PlayerLoopSetup {
  // The end of the chain. No reference of its own: the player releases the chain only after
  // the worker running this loop has ended.
  ICaptureStreamEx* pStream = nullptr;
  int32_t nWidth = 0, nHeight = 0;  // the source's size
  double dFrameRate = 0.0;
  bool bFlipRows = false;
  bool bEndSignals = false;  // the end is the module's converter (IFrameReadySignal)
  PFN_PlayerAllocGate pfnAllocGate = nullptr;
};

class PlayerLoop {
 public:
  // The holders and the counter belong to the player and outlive the loop's run; hStopEvent is
  // the worker's stop event.
  PlayerLoop(const PlayerLoopSetup& setup, PlayerViewList* pViews, PlayerCallbacks* pCallbacks,
             HANDLE hStopEvent, std::atomic<uint64_t>* pSkippedFrames);
  PlayerLoop(const PlayerLoop&) = delete;
  PlayerLoop& operator=(const PlayerLoop&) = delete;

  // The body: the start step, then the passes until the stop event is set, the start fails or
  // an allocation fails.
  void Run();
  // True once Run has returned: the worker is then only finishing its thread.
  bool HasEnded() const { return m_bEnded.load(); }

 private:
  // Starts the end of the chain and reports an occupied camera. False when the body ends here.
  bool RunStartStep();
  // One pass; false when the loop is left.
  bool RunPass(UpstreamWait* pWait);
  // Presents one new, presentable frame; false when an allocation failed.
  bool PresentFrame(ScopedFrameLock* pLock);
  bool IsStopSignaled() const;

  const PlayerLoopSetup m_setup;
  PlayerViewList* const m_pViews;
  PlayerCallbacks* const m_pCallbacks;
  const HANDLE m_hStopEvent;
  std::atomic<uint64_t>* const m_pSkippedFrames;
  PlayerFrameBuffer m_buffer;
  int64_t m_nLastSequence = 0;  // the stamp of the last frame presented or skipped
  bool m_bWarnedSkip = false;
  std::atomic<bool> m_bEnded{false};
};

#endif  // PLAYER_PLAYER_LOOP_H
