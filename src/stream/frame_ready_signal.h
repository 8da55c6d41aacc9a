// IFrameReadySignal: how a stage of the module wakes the stage that takes its frames. A
// stream that publishes frames on its own thread answers a QueryInterface for it; a consumer
// in the module registers an event, which the stream sets each time it has published a frame,
// and includes that event in its wait, so it looks as soon as a frame is there instead of
// after a fixed sleep. Not a host interface: host sources are polled (see SourcePhase).
//
// The consumer owns the event: it registers it before it waits on it, and registers null
// before it closes it. Once SetFrameReadyEvent has returned, the stream sets only the event
// registered last.
#ifndef STREAM_FRAME_READY_SIGNAL_H
#define STREAM_FRAME_READY_SIGNAL_H

#include "platform/win32.h"

// {6F0B2C51-93A7-4E1D-B6C8-2D4E7A9F1B30}
inline constexpr GUID IID_IFrameReadySignal = {
    0x6f0b2c51, 0x93a7, 0x4e1d, {0xb6, 0xc8, 0x2d, 0x4e, 0x7a, 0x9f, 0x1b, 0x30}};

class IFrameReadySignal : public IUnknown {
 public:
  // hEvent: set after each publication from now on; null: no event. Returns S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetFrameReadyEvent(HANDLE hEvent) = 0;
};

#endif  // STREAM_FRAME_READY_SIGNAL_H
