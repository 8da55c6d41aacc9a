#include "stream/upstream_wait.h"

#include <algorithm>

#include "stream/frame_rate.h"

UpstreamWait::UpstreamWait(ICaptureStreamEx* pModuleUpstream, HANDLE hStopEvent, double dFps)
    : m_hStop(hStopEvent),
      m_nIntervalMs(std::max<uint64_t>(FrameIntervalNS(dFps) / 1000000, 1)),
      m_phase(FrameIntervalNS(dFps), IdleWaitMs(dFps)) {
  IFrameReadySignal* signal = nullptr;
  if (!pModuleUpstream ||
      pModuleUpstream->QueryInterface(IID_IFrameReadySignal, reinterpret_cast<void**>(&signal)) !=
          S_OK ||
      !signal)
    return;
  m_signal.Attach(signal);
  m_hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_hReady)
    m_signal->SetFrameReadyEvent(m_hReady);
  else
    m_signal.Reset(nullptr);  // no event: polled like any other upstream
}

UpstreamWait::~UpstreamWait() {
  if (!m_hReady) return;
  m_signal->SetFrameReadyEvent(nullptr);  // from here on the upstream does not set it
  CloseHandle(m_hReady);
}

void UpstreamWait::BeforeLook() {
  if (m_hReady) ResetEvent(m_hReady);
}

void UpstreamWait::OnLook(int64_t nNowNS, bool bNew, int64_t nSequence) {
  m_phase.OnLook(nNowNS, bNew, nSequence);
}

bool UpstreamWait::WaitForNext(int64_t nNowNS) {
  if (!m_hReady) return WaitForSingleObject(m_hStop, m_phase.WaitMs(nNowNS)) != WAIT_OBJECT_0;
  // The ready event, in slices that look at the stop event, for one frame interval at most.
  for (uint64_t waited = 0; waited < m_nIntervalMs;) {
    const uint32_t slice = (uint32_t)std::min<uint64_t>(kStopSliceMs, m_nIntervalMs - waited);
    if (WaitForSingleObject(m_hReady, slice) == WAIT_OBJECT_0) break;
    if (WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0) return false;
    waited += slice;
  }
  return WaitForSingleObject(m_hStop, 0) != WAIT_OBJECT_0;
}
