#include "player/player_loop.h"

#include <string.h>

#include "frame/base_services.h"
#include "stream/frame_rate.h"
#include "stream/scoped_frame_lock.h"
#include "stream/upstream_wait.h"

PlayerLoop::PlayerLoop(const PlayerLoopSetup& setup, PlayerViewList* pViews,
                       PlayerCallbacks* pCallbacks, HANDLE hStopEvent,
                       std::atomic<uint64_t>* pSkippedFrames)
    : m_setup(setup),
      m_pViews(pViews),
      m_pCallbacks(pCallbacks),
      m_hStopEvent(hStopEvent),
      m_pSkippedFrames(pSkippedFrames),
      m_buffer(setup.nWidth, setup.nHeight, setup.pfnAllocGate) {}

void PlayerLoop::Run() {
  if (RunStartStep()) {
    const PacingRate rate = PacingRateFrom(m_setup.dFrameRate);
    if (!rate.bValid)
      QX_Log(L"Warn: [Lumivex] svc dFrameRate:%f Is Invalid, Use 30", m_setup.dFrameRate);
    // Between looks the loop waits for the chain's converter to publish, or, on a source it
    // can only poll, for the next frame's expected arrival; never longer than a frame interval.
    UpstreamWait wait(m_setup.bEndSignals ? m_setup.pStream : nullptr, m_hStopEvent, rate.dFps);
    while (!IsStopSignaled() && RunPass(&wait)) {
    }
  }
  m_bEnded = true;
}

bool PlayerLoop::RunStartStep() {
  const HRESULT hr = m_setup.pStream->Start();
  const PlayerCallbacks::Message message = m_pCallbacks->ReadMessage();
  QX_Log(L"Info: [Lumivex] svc m_pCaptureStream->Start() ret:0x%08x m_fnCallback:%p",
         (unsigned)hr, reinterpret_cast<void*>(message.fn));
  if ((hr == CAPTURE_E_DEVICE_BUSY || hr == E_FAIL) && message.fn) {
    QX_Log(L"Info: [Lumivex] svc m_fnCallback(m_pCallbackUserData, "
           L"CAPTURE_MESSAGE_WEBCAM_OCCUPIED, 0x%08x, 0)",
           (unsigned)hr);
    message.fn(message.pUser, CAPTURE_MESSAGE_WEBCAM_OCCUPIED, (uint32_t)hr, 0);
    return false;
  }
  return hr == S_OK;
}

bool PlayerLoop::RunPass(UpstreamWait* pWait) {
  pWait->BeforeLook();
  const int64_t t0 = NowNS();
  ScopedFrameLock lock(m_setup.pStream);
  FrameRecord* f = lock.Frame();
  const bool bNew = f && f->nSequence > m_nLastSequence;
  pWait->OnLook(t0, bNew, bNew ? f->nSequence : 0);
  if (!bNew) {
    lock.Unlock();
    if (IsStopSignaled()) return false;
    return pWait->WaitForNext(NowNS());
  }
  const int64_t sequence = f->nSequence;
  if (!IsPresentableFrame(*f)) {
    // Sizes the loop cannot use, or fewer pixels than the header's size: given back and
    // counted, and not looked at again.
    if (!m_bWarnedSkip)
      QX_Log(L"Warn: [Lumivex] svc Skip Frame width:%d height:%d biSizeImage:%u",
             (int)f->bmiHeader.biWidth, (int)f->bmiHeader.biHeight,
             (unsigned)f->bmiHeader.biSizeImage);
    m_bWarnedSkip = true;
    ++*m_pSkippedFrames;
    m_nLastSequence = sequence;
    lock.Unlock();
    if (IsStopSignaled()) return false;
    return pWait->WaitForNext(NowNS());
  }
  if (!PresentFrame(&lock)) {
    QX_Log(L"Error: [Lumivex] svc Re New Mem Out Of Memory");
    return false;  // the frame goes back with the lock's scope
  }
  lock.Unlock();
  m_nLastSequence = sequence;
  // A newer frame is presented as soon as it is there: the next look comes at once, and the
  // loop waits only when that look finds none.
  return !IsStopSignaled();
}

bool PlayerLoop::PresentFrame(ScopedFrameLock* pLock) {
  const FrameRecord* f = pLock->Frame();
  // The views get the loop's own copy of the header, followed by one zero colour entry.
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  memcpy(&info.bmiHeader, &f->bmiHeader, sizeof info.bmiHeader);
  const int32_t width = info.bmiHeader.biWidth;
  const int32_t height = info.bmiHeader.biHeight;

  // A new size reallocates once, whether or not rows are reversed.
  if (!m_buffer.FollowSize(width, height)) return false;
  const uint8_t* pixels = f->pBits;
  if (m_setup.bFlipRows) {
    if (!m_buffer.EnsureStorage()) return false;
    m_buffer.CopyRowsReversed(f->pBits);
    pixels = m_buffer.Storage();
    pLock->Unlock();  // the copy is the loop's: the producer may publish again
  }

  const PlayerCallbacks::Frame orig = m_pCallbacks->ReadOrig();
  if (orig.fn) orig.fn(orig.pUser, width, height, pixels);
  // The player's last reference went on this thread (in the orig callback or the source's
  // LockFrame): the host may already have freed its windows, so nothing more is presented.
  if (m_pCallbacks->IsClosed()) return true;
  m_pViews->Present(&info.bmiHeader, pixels, *m_pCallbacks);
  return true;
}

bool PlayerLoop::IsStopSignaled() const {
  return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}
