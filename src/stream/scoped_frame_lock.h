// ScopedFrameLock: one LockFrame on an upstream stream and its one UnlockFrame, on every way
// out of the scope. The stream contract asks for exactly one UnlockFrame after every
// LockFrame, with what it gave (null when no frame was given); this holder keeps that promise.
//   ScopedFrameLock in(pSrc);
//   if (!in.Frame()) return E_FAIL;  // UnlockFrame(null) still runs
//   ... read in.Frame() ...          // valid until the scope ends
// Frame() is the frame LockFrame gave, whatever its result: consumers decide by the pointer,
// and a frame given with a failure result is still given back. Unlock() gives the frame back
// early (once); Frame() is null afterwards.
#ifndef STREAM_SCOPED_FRAME_LOCK_H
#define STREAM_SCOPED_FRAME_LOCK_H

#include "lumivex/capture_stream.h"

class ScopedFrameLock {
 public:
  // pStream may be null: then nothing is locked and Result() is E_POINTER.
  explicit ScopedFrameLock(ICaptureStreamEx* pStream) : m_pStream(pStream) {
    m_hr = m_pStream ? m_pStream->LockFrame(&m_pFrame) : E_POINTER;
  }
  ~ScopedFrameLock() { Unlock(); }
  ScopedFrameLock(const ScopedFrameLock&) = delete;
  ScopedFrameLock& operator=(const ScopedFrameLock&) = delete;

  void Unlock() {
    if (!m_pStream) return;
    ICaptureStreamEx* s = m_pStream;
    m_pStream = nullptr;
    s->UnlockFrame(m_pFrame);
    m_pFrame = nullptr;
  }

  HRESULT Result() const { return m_hr; }
  FrameRecord* Frame() const { return m_pFrame; }

 private:
  ICaptureStreamEx* m_pStream;  // not owned; the caller keeps it alive for the scope
  FrameRecord* m_pFrame = nullptr;
  HRESULT m_hr;
};

#endif  // STREAM_SCOPED_FRAME_LOCK_H
