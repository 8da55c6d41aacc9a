// The player's chain: the one filter that turns a source's frames into BGRA frames of the
// source's own size. "MJPG" gets a decoder, "BGRA" nothing (its rows are reversed by the loop
// unless the stream marks them top row first), every other code a colour converter to BGRA.
#ifndef PLAYER_PLAYER_CHAIN_H
#define PLAYER_PLAYER_CHAIN_H

#include <lumivex/capture_stream.h>

#include "base/com_ref.h"
#include "player/player_frame_buffer.h"

struct PlayerChain {
  // The end of the chain, holding the one reference the player keeps on it. Each filter holds
  // the one reference on its upstream source that the system keeps, so releasing the end tears
  // the chain down.
  ComRef<ICaptureStreamEx> pEnd;
  // The BGRA source delivers bottom-up rows that the loop reverses.
  bool bFlipRows = false;
  // The end is the module's converter, which wakes the loop when it publishes.
  bool bEndSignals = false;
};

// Builds the chain behind *pSource, described by info (the source's own description), asking
// pfnGate (may be null) before allocating a filter. On success the reference in *pSource moves
// into the chain: it becomes the end (BGRA), or is released once the filter holds its own.
// When a filter cannot be allocated the end is empty and *pSource keeps its reference.
PlayerChain BuildPlayerChain(ComRef<ICaptureStreamEx>* pSource, const StreamInfo& info,
                             PFN_PlayerAllocGate pfnGate);

// Whether the chain built for a source of that description turns its frames into BGRA: a
// BGRA or MJPG source always; any other needs a code the converter reads and a size to
// convert at.
bool PlayerChainConverts(const StreamInfo& info);

#endif  // PLAYER_PLAYER_CHAIN_H
