// CColorConverterSourceEx: the object, its interfaces, Start, the choice of path, the worker,
// pull mode, the hand-out of frames, Control and destruction. The paths live in
// scaling_path.cc, copy_path.cc and planar_path.cc.
#include "convert/color_converter.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "convert/frame_buffers.h"
#include "convert/pacing.h"
#include "convert/yuv_tables.h"
#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "stream/pixel_format_table.h"
#include "stream/stream_info.h"

namespace {

// Sleep takes whole milliseconds; INFINITE (all bits set) must never be passed by accident.
void SleepMs(uint64_t ms) { Sleep((DWORD)std::min<uint64_t>(ms, INFINITE - 1)); }

// A single-precision crop coordinate truncated toward zero into the 64-bit range.
int64_t TruncCoord(float v) {
  if (isnan(v)) return 0;
  if (v >= 9.2e18f) return INT64_MAX;
  if (v <= -9.2e18f) return INT64_MIN;
  return (int64_t)v;
}

}  // namespace

CColorConverterSourceEx::CColorConverterSourceEx() {
  InitializeCriticalSection(&m_csState);
  InitializeCriticalSection(&m_csCrop);
  InitializeCriticalSection(&m_csFrame);
  InitializeCriticalSection(&m_csConvert);
  InitializeCriticalSection(&m_csInfo);
  memset(m_Property, 0, sizeof m_Property);
  memset(&m_SrcInfo, 0, sizeof m_SrcInfo);
  memset(&m_OutInfo, 0, sizeof m_OutInfo);
  // The BaseThread base has made its two events manual-reset and signalled.
  // The planar path's RB10 tables: built once per process, complete when this returns.
  InitYUVTables();
}

CColorConverterSourceEx::~CColorConverterSourceEx() {
  if (!m_bUseThread)
    QX_Log(L"Info: [Color-Converter] stop ColorConverter Frame In:%lld, Out:%lld ==========",
           (long long)m_nFrameIn.load(), (long long)m_nFrameOut.load());
  // The worker uses every member below: it ends first.
  SignalStop();
  WaitForExit();
  sws_freeContext(m_pSwsCtx);
  m_pSwsCtx = nullptr;
  FreeFrame(m_pWorkFrame);
  FreeFrame(m_pOutFrame);
  m_pWorkFrame = m_pOutFrame = m_pPubFrame = nullptr;
  if (m_pScaledFrame) {
    if (m_pScaledFrame->nDataKind == FRAME_DATAKIND_CODED)
      FreeFrameBlock(m_pScaledFrame->pData);
    else if (m_pScaledFrame->nDataKind == FRAME_DATAKIND_PICTURE)
      FreeFrameBlock(m_pScaledFrame->pPlane[0]);
    delete m_pScaledFrame;
    m_pScaledFrame = nullptr;
  }
  FreeFrameBlock(m_pScratch);
  m_pScratch = nullptr;
  if (m_pSrcStream) {
    m_pSrcStream->Release();
    m_pSrcStream = nullptr;
  }
  DeleteCriticalSection(&m_csInfo);
  DeleteCriticalSection(&m_csConvert);
  DeleteCriticalSection(&m_csFrame);
  DeleteCriticalSection(&m_csCrop);
  DeleteCriticalSection(&m_csState);
}

HRESULT CColorConverterSourceEx::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_ICaptureStreamEx))
    return scombase::GetInterface(static_cast<ICaptureStreamEx*>(this), ppv);
  if (IsEqualGUID(riid, IID_CColorConverterSourceEx))
    return scombase::GetInterface(static_cast<scombase::INonDelegatingUnknown*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureFilterEx))
    return scombase::GetInterface(static_cast<ICaptureFilterEx*>(this), ppv);
  if (IsEqualGUID(riid, IID_IColorConverterFilter))
    return scombase::GetInterface(static_cast<IColorConverterFilter*>(this), ppv);
  if (IsEqualGUID(riid, IID_CColorConverterSourceEx2))
    return scombase::GetInterface(static_cast<scombase::INonDelegatingUnknown*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamControl))
    return scombase::GetInterface(static_cast<ICaptureStreamControl*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamProperty))
    return scombase::GetInterface(static_cast<ICaptureStreamProperty*>(this), ppv);
  return scombase::CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- ICaptureStreamEx -------------------------------------------------------------------------

HRESULT CColorConverterSourceEx::Init() {
  CSingleLock lock(&m_csState);
  if (!g_IsInitBaseOk.load()) {
    QX_Log(L"Error: [Color-Converter] Init Failed g_IsInitBaseOk Is FALSE");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CColorConverterSourceEx::Start() {
  CSingleLock lock(&m_csState);
  if (!m_pSrcStream) return E_FAIL;
  const HRESULT hr = m_pSrcStream->Start();
  if (hr != S_OK) return hr;

  StreamInfo info;
  InitStreamInfo(&info);
  if (m_pSrcStream->GetStreamInfo(&info) != S_OK) return E_FAIL;

  // The source's property block: kind 7 says that nTopDownMark tells the row order; kinds 7
  // and 2 ask for no conversion inside Start.
  memset(m_Property, 0, sizeof m_Property);
  uint32_t kind = 0;
  bool haveKind7Flip = false;
  uint32_t srcFlip = 0;
  ICaptureStreamProperty* pProp = nullptr;
  if (m_pSrcStream->QueryInterface(IID_ICaptureStreamProperty, (void**)&pProp) == S_OK && pProp) {
    pProp->GetProperty(0, m_Property);
    memcpy(&kind, m_Property, sizeof kind);
    if (kind == CAPTURE_PROPERTY_KIND_ROW_MARK) {
      haveKind7Flip = true;
      srcFlip = IsTopDownRows(info) ? 0 : 1;
    }
    pProp->Release();
  }

  QX_Log(L"Info: [Color-Converter] Start src:%ls", FourCCToWide(info.nFourCC).c_str());
  QX_Log(L"Info: [Color-Converter] Start dst:%ls", FourCCToWide(m_nOutFourCC).c_str());

  // Crop test, in the coordinates of the delivered frames: a rectangle given for a larger full
  // picture (nOrigWidth) is scaled first. Without nOrigHeight the vertical factor is the
  // horizontal one.
  RECT rc;
  {
    CSingleLock crop(&m_csCrop);
    rc = m_rcCrop;
  }
  const int32_t W = info.nWidth, H = info.nHeight;
  int64_t left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  if (info.nOrigWidth != 0 && info.nOrigWidth != W) {
    const float sx = (float)((double)W / info.nOrigWidth);
    const float sy = info.nOrigHeight > 0 ? (float)((double)H / info.nOrigHeight) : sx;
    left = TruncCoord((float)rc.left * sx);
    right = TruncCoord((float)rc.right * sx);
    top = TruncCoord((float)rc.top * sy);
    bottom = TruncCoord((float)rc.bottom * sy);
  }
  bool crops = false;
  if (right > left && bottom > top) {
    const int64_t cw = right - left + 1, ch = bottom - top + 1;
    crops = (ch != 0 && ch != H) || (cw != 0 && cw != W);
  }

  {
    // The worker may be converting (a second Start while it runs): the source description and
    // formats change only between conversions.
    CSingleLock convert(&m_csConvert);
    if (haveKind7Flip) m_bSrcFlip = srcFlip;
    m_nSrcPixFmt = LookupPixelFormat(info.nFourCC);
    m_nOutPixFmt = LookupPixelFormat(m_nOutFourCC);
    m_nOutLayout = LookupLayout(m_nOutFourCC);
    if (crops) m_bCrop = 1;
    m_SrcInfo = info;
    if (kind != CAPTURE_PROPERTY_KIND_ROW_MARK && kind != CAPTURE_PROPERTY_KIND_DEFERRED)
      ConvertDispatch();
    // A worker about to be started counts from 0. The counters are reset here, before it
    // exists: a reset by the worker itself could come after conversions that another Start
    // has already counted. A running worker keeps its counts.
    if (m_bUseThread && !IsThreadAlive()) {
      m_nFrameIn = 0;
      m_nFrameOut = 0;
    }
  }

  if (m_bUseThread) {
    m_bStop = 0;
    StartThread();  // a running worker is not started twice
  }
  return S_OK;
}

HRESULT CColorConverterSourceEx::LockFrame(FrameRecord** ppFrame) {
  if (!ppFrame) return E_POINTER;
  return m_bUseThread ? LockFrameWorker(ppFrame) : LockFramePull(ppFrame);
}

HRESULT CColorConverterSourceEx::LockFrameWorker(FrameRecord** ppFrame) {
  // Entered directly: on success m_csFrame stays held until UnlockFrame.
  EnterCriticalSection(&m_csFrame);
  if (!m_bStop && m_pPubFrame && m_pPubFrame->nSequence > m_nLastOutSeq) {
    m_nFrameOut++;
    m_nLastOutSeq = m_pPubFrame->nSequence;
    m_bFrameLocked = 1;
    *ppFrame = m_pPubFrame;
    return S_OK;
  }
  *ppFrame = nullptr;
  m_bFrameLocked = 0;
  LeaveCriticalSection(&m_csFrame);
  return E_FAIL;
}

HRESULT CColorConverterSourceEx::LockFramePull(FrameRecord** ppFrame) {
  *ppFrame = nullptr;
  {
    // The conversion runs on the caller's thread, one at a time with any other (a worker that
    // still runs after command 0x30000, a Start on another thread).
    CSingleLock convert(&m_csConvert);
    if (!m_pSrcStream) return E_FAIL;
    if (!m_bSrcReady) {
      FrameRecord* pFirst = nullptr;
      m_pSrcStream->LockFrame(&pFirst);
      if (pFirst) m_bSrcReady = 1;
      m_pSrcStream->UnlockFrame(pFirst);
      if (m_bSrcReady) {
        StreamInfo info;
        memset(&info, 0, sizeof info);
        m_pSrcStream->GetStreamInfo(&info);
        m_nSrcPixFmt = LookupPixelFormat(info.nFourCC);
      }
    }
    if (m_nSrcPixFmt == -1 || m_nOutPixFmt == -1 || m_bStop) return E_FAIL;
    if (ConvertDispatch() == 0) return E_FAIL;
  }
  // The frame handed out stays the caller's until UnlockFrame: m_csFrame is kept as in worker
  // mode, so that a worker still running cannot publish over it meanwhile.
  EnterCriticalSection(&m_csFrame);
  if (m_pPubFrame && m_pPubFrame->nSequence > m_nLastOutSeq) {
    m_nFrameOut++;
    m_nLastOutSeq = m_pPubFrame->nSequence;
    m_bFrameLocked = 1;
    *ppFrame = m_pPubFrame;
    return S_OK;
  }
  LeaveCriticalSection(&m_csFrame);
  return E_FAIL;
}

HRESULT CColorConverterSourceEx::UnlockFrame(FrameRecord* /*pFrame*/) {
  // m_bFrameLocked is only written by the consumer's own LockFrame, under m_csFrame.
  if (m_bFrameLocked) {
    m_bFrameLocked = 0;
    LeaveCriticalSection(&m_csFrame);
  }
  return S_OK;
}

HRESULT CColorConverterSourceEx::GetStreamInfo(StreamInfo* pInfo) {
  if (!pInfo) return E_POINTER;
  if (!m_pSrcStream) return E_FAIL;
  StreamInfo local;
  InitStreamInfo(&local);
  if (m_pSrcStream->GetStreamInfo(&local) != S_OK) return E_FAIL;
  CSingleLock lock(&m_csInfo);
  m_OutInfo = local;
  if (m_nOutFourCC != 0) m_OutInfo.nFourCC = m_nOutFourCC;
  if (m_nOutWidth > 0) m_OutInfo.nWidth = m_nOutWidth;
  if (m_nOutHeight > 0) m_OutInfo.nHeight = m_nOutHeight;
  *pInfo = m_OutInfo;
  return S_OK;
}

// ---- ICaptureFilterEx -------------------------------------------------------------------------

HRESULT CColorConverterSourceEx::SetSrcStream(ICaptureStreamEx* pStream) {
  if (!pStream) return E_FAIL;
  CSingleLock lock(&m_csState);
  pStream->AddRef();
  ICaptureStreamEx* pOld = m_pSrcStream;
  m_pSrcStream = pStream;
  if (pOld) pOld->Release();
  StreamInfo local;
  InitStreamInfo(&local);
  return m_pSrcStream->GetStreamInfo(&local) == S_OK ? S_OK : E_FAIL;
}

HRESULT CColorConverterSourceEx::GetOutStream(ICaptureStreamEx** ppStream) {
  if (!ppStream) return E_POINTER;
  *ppStream = nullptr;
  if (!m_pSrcStream) return E_FAIL;
  return QueryInterface(IID_ICaptureStreamEx, (void**)ppStream);
}

// ---- IColorConverterFilter ----------------------------------------------------------------------

HRESULT CColorConverterSourceEx::SetOutFourCC(uint32_t nFourCC) {
  m_nOutFourCC = nFourCC;
  return S_OK;
}

HRESULT CColorConverterSourceEx::SetOutSize(int32_t nWidth, int32_t nHeight) {
  m_nOutWidth = nWidth;
  m_nOutHeight = nHeight;
  return S_OK;
}

HRESULT CColorConverterSourceEx::SetOutFlip(uint32_t bFlip) {
  m_bOutFlip = bFlip;
  return S_OK;
}

HRESULT CColorConverterSourceEx::SetCropRect(const RECT* pRect) {
  if (!pRect) return E_POINTER;
  CSingleLock lock(&m_csCrop);
  memcpy(&m_rcCrop, pRect, sizeof m_rcCrop);
  return S_OK;
}

// ---- ICaptureStreamControl ----------------------------------------------------------------------

HRESULT CColorConverterSourceEx::PassOnControl(uint32_t nCommand, void* pArg) {
  if (!m_pSrcStream) return E_FAIL;
  ICaptureStreamControl* pControl = nullptr;
  if (m_pSrcStream->QueryInterface(IID_ICaptureStreamControl, (void**)&pControl) != S_OK ||
      !pControl)
    return E_FAIL;
  const HRESULT hr = pControl->Control(nCommand, pArg);
  pControl->Release();
  return hr;
}

HRESULT CColorConverterSourceEx::Control(uint32_t nCommand, void* pArg) {
  switch (nCommand) {
    case CAPTURE_CMD_STOP: {
      {
        // The worker never takes m_csState, so waiting for it here cannot block it.
        CSingleLock lock(&m_csState);
        m_bStop = 1;
        SignalStop();
        WaitForExit();
      }
      return PassOnControl(nCommand, pArg);
    }
    case CAPTURE_CMD_STOP_SIGNAL_3:
    case CAPTURE_CMD_STOP_SIGNAL_4: {
      {
        CSingleLock lock(&m_csState);
        m_bStop = 1;
        SignalStop();
      }
      return PassOnControl(nCommand, pArg);
    }
    case CAPTURE_CMD_PROBE:
      return S_OK;
    case CAPTURE_CMD_PACED_PULL:
      // Paced first: a worker that sees pull mode already paces.
      m_bPaced = 1;
      m_bUseThread = 0;
      return S_OK;
    case CAPTURE_CMD_SET_FRAMERATE: {
      if (!m_bPaced) return S_OK;
      if (!pArg) return E_POINTER;
      double fps;
      memcpy(&fps, pArg, sizeof fps);
      if (IsUsableFrameRate(fps))
        m_dFrameRate = fps;
      else
        QX_Log(L"Warn: [Color-Converter] Control Set FrameRate Invalid, Kept FrameRate:%d",
               (int)m_dFrameRate.load());
      if (m_pSrcStream) PassOnControl(nCommand, pArg);
      return S_OK;
    }
    default:
      return PassOnControl(nCommand, pArg);
  }
}

// ---- ICaptureStreamProperty ---------------------------------------------------------------------

HRESULT CColorConverterSourceEx::GetProperty(uint32_t nId, void* pBlock) {
  if (!pBlock || !m_pSrcStream) return CAPTURE_S_NOTHING_TO_FORWARD;
  ICaptureStreamProperty* pProp = nullptr;
  if (m_pSrcStream->QueryInterface(IID_ICaptureStreamProperty, (void**)&pProp) != S_OK || !pProp)
    return CAPTURE_S_NOTHING_TO_FORWARD;
  const HRESULT hr = pProp->GetProperty(nId, pBlock);
  pProp->Release();
  return hr;
}

// ---- conversion ---------------------------------------------------------------------------------

int CColorConverterSourceEx::ConvertDispatch() {
  // A code the table does not know has no conversion (libswscale aborts the process when it
  // is asked for format -1). The worker and pull mode test this before they dispatch; the
  // conversion inside Start relies on this test.
  if (!m_pSrcStream || m_nSrcPixFmt == -1 || m_nOutPixFmt == -1) return 0;
  if (m_SrcInfo.nFourCC == FOURCC_RB10 && m_nOutFourCC == FOURCC_ARGB) return ConvertFrameCopy();
  if (m_nSrcPixFmt == AV_PIX_FMT_BGRA && m_nOutPixFmt == AV_PIX_FMT_YUV420P && !m_bSrcFlip)
    return ConvertFrameIPP();
  return ConvertFrameNormal();
}

bool CColorConverterSourceEx::FrameHasRecordedShape(const FrameRecord* f) const {
  if (!f || m_nFramePixFmt == -1 || f->nLayout != m_nFrameLayout) return false;
  if (f->nLayout == FRAME_LAYOUT_PACKED)
    return f->bmiHeader.biWidth == m_nFrameWidth && f->bmiHeader.biHeight == m_nFrameHeight;
  return f->nPlaneWidth == m_nFrameWidth && f->nPlaneHeight == m_nFrameHeight;
}

bool CColorConverterSourceEx::EnsureOutFrames() {
  // Frames of another shape (the planar path makes its own, of its own sizes) are replaced.
  if (m_pWorkFrame && !FrameHasRecordedShape(m_pWorkFrame)) {
    FreeFrame(m_pWorkFrame);
    m_pWorkFrame = nullptr;
  }
  if (m_pOutFrame && !FrameHasRecordedShape(m_pOutFrame)) {
    CSingleLock lock(&m_csFrame);  // no consumer holds the published frame meanwhile
    if (m_pPubFrame == m_pOutFrame) m_pPubFrame = nullptr;
    FreeFrame(m_pOutFrame);
    m_pOutFrame = nullptr;
  }
  if (m_pWorkFrame && m_pOutFrame) return true;
  if (!m_pWorkFrame && !m_pOutFrame) {
    // Both new: they take the target's shape, for good.
    m_nFramePixFmt = m_nOutPixFmt;
    m_nFrameLayout = m_nOutLayout;
    m_nFrameWidth = m_nOutWidth;
    m_nFrameHeight = m_nOutHeight;
  }
  if (!m_pOutFrame) {
    FrameRecord* p = nullptr;
    CreateFrame((int)m_nFrameLayout, m_nFramePixFmt, m_nFrameWidth, m_nFrameHeight, &p);
    if (!p) return false;
    CSingleLock lock(&m_csFrame);  // m_pOutFrame is the frame lock's
    m_pOutFrame = p;
  }
  if (!m_pWorkFrame) {
    CreateFrame((int)m_nFrameLayout, m_nFramePixFmt, m_nFrameWidth, m_nFrameHeight, &m_pWorkFrame);
    if (!m_pWorkFrame) return false;
  }
  return true;
}

void CColorConverterSourceEx::PublishWorkFrame(int64_t nSequence) {
  // Waits while a consumer holds the published frame (worker-mode hand-out).
  CSingleLock lock(&m_csFrame);
  std::swap(m_pWorkFrame, m_pOutFrame);
  m_pOutFrame->nSequence = nSequence;
  m_pPubFrame = m_pOutFrame;
}

// ---- worker -------------------------------------------------------------------------------------

void CColorConverterSourceEx::svc() {
  // The counters were set to 0 by the Start that started this worker.
  double F;
  {
    CSingleLock convert(&m_csConvert);  // Start writes m_SrcInfo under it
    F = m_SrcInfo.dFrameRate;
  }
  if (!IsUsableFrameRate(F)) {
    F = kDefaultFrameRate;
    QX_Log(L"Warn: [Color-Converter] svc Src FrameRate Invalid, Use Default FrameRate:%d",
           (int)kDefaultFrameRate);
  }
  const WorkerTimes times = ComputeWorkerTimes(F, m_bPaced != 0);
  const uint64_t idleMs = times.nIdleSleepMs;
  m_dFrameRate = F;
  m_nIntervalNS = times.nIntervalNS;

  PacingState pacing;
  pacing.nTimeMark = NowNS();
  int64_t loopTime = NowNS();
  bool seen = false;

  while (!IsStopSignaled()) {
    if (!seen) {
      {
        // All of the converter's use of the upstream's frames is one conversion's at a time.
        CSingleLock convert(&m_csConvert);
        FrameRecord* pFirst = nullptr;
        m_pSrcStream->LockFrame(&pFirst);
        seen = pFirst != nullptr;
        m_pSrcStream->UnlockFrame(pFirst);
        if (seen) {
          StreamInfo info;
          memset(&info, 0, sizeof info);
          m_pSrcStream->GetStreamInfo(&info);
          m_nSrcPixFmt = LookupPixelFormat(info.nFourCC);
        }
      }
      SleepMs(idleMs);
    } else {
      int published;
      {
        CSingleLock convert(&m_csConvert);
        if (m_nSrcPixFmt == -1 || m_nOutPixFmt == -1 || m_bStop) break;
        published = ConvertDispatch();
      }
      if (!published) {
        SleepMs(idleMs);
      } else {
        const int64_t elapsed = NowNS() - loopTime;
        SleepMs(SleepAfterFrameMs(m_nIntervalNS, elapsed > 0 ? (uint64_t)elapsed : 0));
      }
      if (m_bPaced) {
        uint64_t interval;
        if (PacingStep(&pacing, m_nFrameIn, NowNS(), m_dFrameRate, F, &interval))
          m_nIntervalNS = interval;
      }
    }
    loopTime = NowNS();
  }
  QX_Log(L"Info: [Color-Converter] svc ColorConverter Frame In:%lld, Out:%lld ==========",
         (long long)m_nFrameIn.load(), (long long)m_nFrameOut.load());
}
