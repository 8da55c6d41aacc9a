// The player's worker body: start the end of the chain, report an occupied camera, then take
// the newest frame at the stream's frame rate, hand it to the orig callback, draw it in every
// view and hand it to the show callback.
//
// Runs on the player's worker thread only; every callback and every DrawFrame runs there.
// Without row reversal the producer's frame lock stays held (between LockFrame and
// UnlockFrame) while the callbacks and views run; with it, only for the row copy.
#include <string.h>

#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "player/lumivex.h"
#include "player/player_timing.h"
#include "stream/scoped_frame_lock.h"
#include "view/rgb32_view.h"

bool CLumivex::EnterStateUnlessStopped() {
  // Stop, SetCaptureStream and the destructor wait for this worker while holding m_csState:
  // the worker never blocks on it, and gives up once the stop event is set.
  for (;;) {
    if (m_csState.TryEnter()) return true;
    if (IsStopSignaled()) return false;
    Sleep(1);
  }
}

bool CLumivex::RunStartStep(LoopSetup* pSetup) {
  if (!EnterStateUnlessStopped()) return false;
  if (!m_pCaptureStream) {
    m_csState.Leave();
    return false;
  }
  // The direct start made while the chain was unbuilt is stopped first and replaced by the
  // chain's own: with no filter the chain's end is that very stream, which must stay started.
  StopDirectStream();
  const HRESULT hr = m_pCaptureStream->Start();
  pSetup->pStream = m_pCaptureStream.Get();
  pSetup->nWidth = m_StreamInfo.nWidth;
  pSetup->nHeight = m_StreamInfo.nHeight;
  pSetup->dFrameRate = m_StreamInfo.dFrameRate;
  pSetup->bFlipRows = m_bFlipRows;
  m_csState.Leave();

  LumivexMessageCallback fn;
  void* pUser;
  {
    CSingleLock lock(&m_csCallbacks);
    fn = m_fnCallback;
    pUser = m_pCallbackUserData;
  }
  QX_Log(L"Info: [Lumivex] svc m_pCaptureStream->Start() ret:0x%08x m_fnCallback:%p",
         (unsigned)hr, reinterpret_cast<void*>(fn));
  if ((hr == CAPTURE_E_DEVICE_BUSY || hr == E_FAIL) && fn) {
    QX_Log(L"Info: [Lumivex] svc m_fnCallback(m_pCallbackUserData, "
           L"CAPTURE_MESSAGE_WEBCAM_OCCUPIED, 0x%08x, 0)",
           (unsigned)hr);
    fn(pUser, CAPTURE_MESSAGE_WEBCAM_OCCUPIED, (uint32_t)hr, 0);
    return false;
  }
  return hr == S_OK;
}

void CLumivex::svc() {
  LoopSetup setup;
  if (!RunStartStep(&setup)) return;
  RunPasses(setup);
}

void CLumivex::SleepUnlessStopped(uint32_t nMs) {
  // A sleep that the stop event ends early: Stop then waits for the current pass only.
  WaitForSingleObject(m_hStopEvent, nMs);
}

CLumivex::FrameCallback CLumivex::ReadFrameCallback(bool bShow) {
  CSingleLock lock(&m_csCallbacks);
  return bShow ? FrameCallback{m_fnShowCallback, m_pShowCallbackUserData}
               : FrameCallback{m_fnOrigCallback, m_pOrigCallbackUserData};
}

void CLumivex::RunPasses(const LoopSetup& setup) {
  PlayerFrameBuffer buffer(setup.nWidth, setup.nHeight, m_pfnAllocGate.load());
  const PlayerTimes times = ComputePlayerTimes(setup.dFrameRate);
  if (times.bDefaultRate)
    QX_Log(L"Warn: [Lumivex] svc dFrameRate:%f Is Invalid, Use 30", setup.dFrameRate);
  const uint32_t idleMs = ClampSleepMs(times.nIdleSleepMs);
  int64_t lastSequence = 0;
  bool warnedSkip = false;

  while (!IsStopSignaled()) {
    const uint64_t t0 = (uint64_t)NowNS();
    ScopedFrameLock lock(setup.pStream);
    FrameRecord* f = lock.Frame();
    if (!f || f->nSequence <= lastSequence) {
      lock.Unlock();
      if (IsStopSignaled()) break;
      SleepUnlessStopped(idleMs);
      continue;
    }
    const int64_t sequence = f->nSequence;
    if (!IsPresentableFrame(*f)) {
      // Sizes the loop cannot use, or fewer pixels than the header's size: given back and
      // counted, and not looked at again.
      if (!warnedSkip)
        QX_Log(L"Warn: [Lumivex] svc Skip Frame width:%d height:%d biSizeImage:%u",
               (int)f->bmiHeader.biWidth, (int)f->bmiHeader.biHeight,
               (unsigned)f->bmiHeader.biSizeImage);
      warnedSkip = true;
      ++m_nSkippedFrames;
      lastSequence = sequence;
      lock.Unlock();
      if (IsStopSignaled()) break;
      SleepUnlessStopped(idleMs);
      continue;
    }
    if (!PresentFrame(setup, &lock, &buffer)) {
      QX_Log(L"Error: [Lumivex] svc Re New Mem Out Of Memory");
      break;  // the frame goes back with the lock's scope
    }
    lock.Unlock();
    if (IsStopSignaled()) break;
    const uint64_t elapsed = (uint64_t)NowNS() - t0;
    SleepUnlessStopped(PlayerSleepAfterFrameMs(times.nFrameIntervalNS, elapsed));
    lastSequence = sequence;
  }
}

bool CLumivex::PresentFrame(const LoopSetup& setup, ScopedFrameLock* pLock,
                            PlayerFrameBuffer* pBuffer) {
  const FrameRecord* f = pLock->Frame();
  // The views get the player's own copy of the header, followed by one zero colour entry.
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  memcpy(&info.bmiHeader, &f->bmiHeader, sizeof info.bmiHeader);
  const int32_t width = info.bmiHeader.biWidth;
  const int32_t height = info.bmiHeader.biHeight;

  // A new size reallocates once, whether or not rows are reversed.
  if (!pBuffer->FollowSize(width, height)) return false;
  const uint8_t* pixels = f->pBits;
  if (setup.bFlipRows) {
    if (!pBuffer->EnsureStorage()) return false;
    pBuffer->CopyRowsReversed(f->pBits, f->bmiHeader.biSizeImage);
    pixels = pBuffer->Storage();
    pLock->Unlock();  // the copy is the player's: the producer may publish again
  }

  const FrameCallback orig = ReadFrameCallback(false);
  if (orig.fn) orig.fn(orig.pUser, width, height, pixels);
  {
    // The views draw and the show callback runs under the view lock, so AddView and
    // RemoveView wait for this frame's presentation.
    CSingleLock lock(&m_csViews);
    for (RGB32View* view : m_vecViews)
      view->DrawFrame(&info.bmiHeader, pixels, 1);
    const FrameCallback show = ReadFrameCallback(true);
    // A view may have lowered the height (an odd height on the GPU view): read it back.
    if (show.fn) show.fn(show.pUser, info.bmiHeader.biWidth, info.bmiHeader.biHeight, pixels);
  }
  return true;
}
