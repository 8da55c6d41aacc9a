// CColorConverterSourceEx: the object, its interfaces, Start, the choice of path and the
// publication of its frames, the worker, pull mode, the hand-out of frames, Control and
// destruction. The conversions themselves are the path objects' (conversion_path.h).
#include "convert/color_converter.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "convert/copy_path.h"
#include "convert/pacing.h"
#include "convert/planar_path.h"
#include "convert/scaling_path.h"
#include "convert/source_picture.h"
#include "convert/yuv_tables.h"
#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "stream/frame_rate.h"
#include "stream/frame_ready_signal.h"
#include "stream/frame_record.h"
#include "stream/pixel_format_table.h"
#include "stream/scoped_frame_lock.h"
#include "stream/source_phase.h"
#include "stream/stream_info.h"

bool ColorConverterMakesOutput(uint32_t nFourCC, int32_t nWidth, int32_t nHeight) {
  return LookupPixelFormat(nFourCC) != -1 && CreateFrameFits(nWidth, nHeight);
}

bool ColorConverterReadsSource(uint32_t nFourCC) { return LookupPixelFormat(nFourCC) != -1; }

CColorConverterSourceEx::CColorConverterSourceEx() {
  memset(m_Property, 0, sizeof m_Property);
  memset(&m_SrcInfo, 0, sizeof m_SrcInfo);
  memset(&m_OutInfo, 0, sizeof m_OutInfo);
  // The BaseThread base has made its two events manual-reset and signalled.
  // The planar path's RB10 tables: built once per process, complete when this returns.
  InitYUVTables();
}

// No lock is taken: the last reference is gone, and the worker, the only other thread that
// could touch the members, has ended before the path and the upstream are released.
CColorConverterSourceEx::~CColorConverterSourceEx() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_bUseThread)
    QX_Log(L"Info: [Color-Converter] stop ColorConverter Frame In:%lld, Out:%lld ==========",
           (long long)m_nFrameIn.load(), (long long)m_nFrameOut.load());
  // The worker uses every member below: it ends first.
  SignalStop();
  WaitForExit();
  m_pPubFrame = nullptr;
  m_pPath.reset();  // its scaler and records
  m_pSrcStream.Release();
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
  if (IsEqualGUID(riid, IID_IFrameReadySignal))
    return scombase::GetInterface(static_cast<IFrameReadySignal*>(this), ppv);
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

uint32_t CColorConverterSourceEx::ReadPropertyKind(const StreamInfo& info, bool* pHaveRowMark,
                                                   uint32_t* pSrcFlip) {
  // Kind CAPTURE_PROPERTY_KIND_ROW_MARK says that nTopDownMark tells the row order; it and
  // CAPTURE_PROPERTY_KIND_DEFERRED ask for no conversion inside Start.
  memset(m_Property, 0, sizeof m_Property);
  uint32_t kind = 0;
  *pHaveRowMark = false;
  ComRef<ICaptureStreamProperty> prop =
      m_pSrcStream.As<ICaptureStreamProperty>(IID_ICaptureStreamProperty);
  if (prop) {
    prop->GetProperty(0, m_Property);
    memcpy(&kind, m_Property, sizeof kind);
    if (kind == CAPTURE_PROPERTY_KIND_ROW_MARK) {
      *pHaveRowMark = true;
      *pSrcFlip = IsTopDownRows(info) ? 0 : 1;
    }
  }
  return kind;
}

HRESULT CColorConverterSourceEx::Start() {
  CSingleLock lock(&m_csState);
  if (!m_pSrcStream) return E_FAIL;
  const HRESULT hr = m_pSrcStream->Start();
  if (hr != S_OK) return hr;

  StreamInfo info;
  InitStreamInfo(&info);
  if (m_pSrcStream->GetStreamInfo(&info) != S_OK) return E_FAIL;
  bool haveRowMark = false;
  uint32_t srcFlip = 0;
  const uint32_t kind = ReadPropertyKind(info, &haveRowMark, &srcFlip);

  wchar_t code[5];
  FourCCToWideChars(info.nFourCC, code);
  QX_Log(L"Info: [Color-Converter] Start src:%ls", code);
  FourCCToWideChars(m_nOutFourCC, code);
  QX_Log(L"Info: [Color-Converter] Start dst:%ls", code);

  RECT rc;
  {
    CSingleLock crop(&m_csCrop);
    rc = m_rcCrop;
  }
  const bool crops = RectangleCrops(rc, info);

  {
    // The worker may be converting (a second Start while it runs): the source description and
    // formats change only between conversions.
    CSingleLock convert(&m_csConvert);
    if (haveRowMark) m_bSrcFlip = srcFlip;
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
    CSingleLock thread(&m_csThread);  // not held while converting: see the lock order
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
  CSingleLock lock(&m_csFrame);
  return HandOutLocked(ppFrame, !m_bStop);
}

HRESULT CColorConverterSourceEx::HandOutLocked(FrameRecord** ppFrame, bool bMayHandOut) {
  *ppFrame = nullptr;
  // A second LockFrame while a frame is held takes nothing.
  if (m_bFrameLocked) return E_FAIL;
  if (!bMayHandOut || !m_pPubFrame || m_pPubFrame->nSequence <= m_nLastOutSeq) return E_FAIL;
  m_nFrameOut++;
  m_nLastOutSeq = m_pPubFrame->nSequence;
  m_bFrameLocked = 1;
  *ppFrame = m_pPubFrame;
  return S_OK;
}

bool CColorConverterSourceEx::EnterFreeFrameLock() {
  for (;;) {
    m_csFrame.Enter();
    if (!m_bFrameLocked) return true;
    m_csFrame.Leave();
    // Only the worker waits for the consumer; it gives up once told to stop. Any other thread
    // (a conversion inside Start or a pull LockFrame) may be the holder itself.
    if (!IsWorkerThread() || m_bStop || IsStopSignaled()) return false;
    Sleep(1);
  }
}

bool CColorConverterSourceEx::LookForFirstFrame() {
  bool given;
  {
    ScopedFrameLock first(m_pSrcStream.Get());
    given = first.Frame() != nullptr;
  }
  if (!given) return false;
  StreamInfo info;
  memset(&info, 0, sizeof info);
  m_pSrcStream->GetStreamInfo(&info);
  m_nSrcPixFmt = LookupPixelFormat(info.nFourCC);
  return true;
}

HRESULT CColorConverterSourceEx::LockFramePull(FrameRecord** ppFrame) {
  *ppFrame = nullptr;
  {
    CSingleLock frame(&m_csFrame);
    if (m_bFrameLocked) return E_FAIL;  // a frame is held: no conversion over it
  }
  {
    // The conversion runs on the caller's thread, one at a time with any other (a worker that
    // still runs after CAPTURE_CMD_PACED_PULL, a Start on another thread).
    CSingleLock convert(&m_csConvert);
    if (!m_pSrcStream) return E_FAIL;
    if (!m_bSrcReady && LookForFirstFrame()) m_bSrcReady = 1;
    if (m_nSrcPixFmt == -1 || m_nOutPixFmt == -1 || m_bStop) return E_FAIL;
    if (ConvertDispatch() == 0) return E_FAIL;
  }
  // The frame handed out stays the caller's until UnlockFrame, as in worker mode, so that a
  // worker still running cannot publish over it meanwhile.
  CSingleLock frame(&m_csFrame);
  return HandOutLocked(ppFrame, true);
}

HRESULT CColorConverterSourceEx::UnlockFrame(FrameRecord* /*pFrame*/) {
  // The hold belongs to the object: an UnlockFrame from any thread ends it.
  CSingleLock lock(&m_csFrame);
  m_bFrameLocked = 0;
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
  m_pSrcStream.Reset(pStream);  // the earlier upstream's reference is dropped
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
  ComRef<ICaptureStreamControl> control =
      m_pSrcStream.As<ICaptureStreamControl>(IID_ICaptureStreamControl);
  return control ? control->Control(nCommand, pArg) : E_FAIL;
}

HRESULT CColorConverterSourceEx::Control(uint32_t nCommand, void* pArg) {
  switch (nCommand) {
    case CAPTURE_CMD_STOP: {
      if (IsWorkerThread()) {
        // From inside a call the worker made (a source's LockFrame): the worker cannot be
        // waited for on its own thread, and m_csState comes before the m_csConvert it holds.
        // It is told to stop and ends once the call has returned to it.
        CSingleLock thread(&m_csThread);
        m_bStop = 1;
        SignalStop();
      } else {
        // The worker never takes m_csState, so waiting for it here cannot block it; m_csThread
        // is left before the wait, since the worker may take it (a source's Control from inside
        // its LockFrame).
        CSingleLock lock(&m_csState);
        m_bStop = 1;
        {
          CSingleLock thread(&m_csThread);
          SignalStop();
        }
        WaitForExit();
      }
      return PassOnControl(nCommand, pArg);
    }
    case CAPTURE_CMD_STOP_SIGNAL_3:
    case CAPTURE_CMD_STOP_SIGNAL_4: {
      {
        // Only m_csThread: these may come from the worker's own thread while it converts
        // (m_csConvert held), and m_csState comes before m_csConvert.
        CSingleLock thread(&m_csThread);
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
      const PacingRate rate = PacingRateFrom(fps);
      if (rate.bValid)
        m_dFrameRate = rate.dFps;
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
  if (!pBlock) return CAPTURE_S_NOTHING_TO_FORWARD;
  ComRef<ICaptureStreamProperty> prop =
      m_pSrcStream.As<ICaptureStreamProperty>(IID_ICaptureStreamProperty);
  return prop ? prop->GetProperty(nId, pBlock) : CAPTURE_S_NOTHING_TO_FORWARD;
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

int CColorConverterSourceEx::ConvertFrameNormal() { return ConvertThrough(PathKind::kScaling); }
int CColorConverterSourceEx::ConvertFrameIPP() { return ConvertThrough(PathKind::kPlanar); }
int CColorConverterSourceEx::ConvertFrameCopy() { return ConvertThrough(PathKind::kCopy); }

ConversionPath* CColorConverterSourceEx::UsePath(PathKind kind) {
  if (m_pPath && m_nPathKind == kind) return m_pPath.get();
  std::unique_ptr<ConversionPath> next;
  switch (kind) {
    case PathKind::kScaling:
      next.reset(new (std::nothrow) ScalingPath());
      break;
    case PathKind::kPlanar:
      next.reset(new (std::nothrow) PlanarPath());
      break;
    case PathKind::kCopy:
      next.reset(new (std::nothrow) CopyPath());
      break;
    case PathKind::kNone:
      break;
  }
  if (!next) return nullptr;
  std::unique_ptr<ConversionPath> old;
  // The published record is the old path's: it is withdrawn under the frame lock once no
  // consumer holds it, so that no consumer holds it when that path goes.
  if (!EnterFreeFrameLock()) return nullptr;
  m_pPubFrame = nullptr;
  old = std::move(m_pPath);
  m_pPath = std::move(next);
  m_csFrame.Leave();
  m_nPathKind = kind;
  return m_pPath.get();  // the old path is destroyed here, outside the frame lock
}

ConvertRequest CColorConverterSourceEx::Request() {
  ConvertRequest req;
  req.nSrcFourCC = m_SrcInfo.nFourCC;
  req.nColorSpace = m_SrcInfo.nColorSpace;
  req.nSrcPixFmt = m_nSrcPixFmt;
  req.nOutPixFmt = m_nOutPixFmt;
  req.nOutLayout = m_nOutLayout;
  req.nOutWidth = m_nOutWidth;
  req.nOutHeight = m_nOutHeight;
  {
    CSingleLock lock(&m_csCrop);  // SetCropRect may change it at any time
    req.rcCrop = m_rcCrop;
  }
  req.bCrop = m_bCrop != 0;
  req.bSrcFlip = m_bSrcFlip != 0;
  req.bOutFlip = m_bOutFlip != 0;
  req.bPaced = m_bPaced != 0;
  return req;
}

bool CColorConverterSourceEx::Publish(ConversionPath* path, int64_t nSequence) {
  // Waits while a consumer holds the published frame (see EnterFreeFrameLock).
  if (!EnterFreeFrameLock()) return false;
  FrameRecord* out = path->HandOver();
  out->nSequence = nSequence;
  m_pPubFrame = out;
  m_csFrame.Leave();
  // The consumer waiting for this frame looks now.
  CSingleLock ready(&m_csReady);
  if (m_hReadyEvent) SetEvent(m_hReadyEvent);
  return true;
}

HRESULT CColorConverterSourceEx::SetFrameReadyEvent(HANDLE hEvent) {
  CSingleLock ready(&m_csReady);
  m_hReadyEvent = hEvent;
  return S_OK;
}

int CColorConverterSourceEx::ConvertThrough(PathKind kind) {
  if (!m_pSrcStream) return 0;
  ConversionPath* path = UsePath(kind);
  if (!path) return 0;
  ScopedFrameLock src(m_pSrcStream.Get());
  const FrameRecord* f = src.Frame();
  if (!f || !path->TakesFrame(*f) || f->nSequence <= m_nLastSrcSeq) return 0;
  const int64_t seq = f->nSequence;
  m_nLastSrcSeq = seq;  // also when the frame gives no output: it is not taken again
  const FrameRecord* converted = path->Convert(*f, Request(), &src);
  src.Unlock();
  if (!converted || !Publish(path, seq)) return 0;
  m_nFrameIn++;
  if (m_bPaced && path->PacedSleepAfterPublication()) Sleep(1);
  return 1;
}

// ---- worker -------------------------------------------------------------------------------------

void CColorConverterSourceEx::IdleMs(uint64_t ms) {
  // A wait on the stop event, so that no sleep of the worker outlasts a stop. Whole
  // milliseconds; INFINITE (all bits set) is never passed by accident.
  WaitForSingleObject(m_hStopEvent, (DWORD)std::min<uint64_t>(ms, INFINITE - 1));
}

void CColorConverterSourceEx::PacedWait(bool bPublished, uint64_t nIdleMs, int64_t nLoopTime) {
  // Paced mode keeps its measured interval: the rest of it after a frame, else the idle wait.
  if (!bPublished) return IdleMs(nIdleMs);
  const int64_t elapsed = NowNS() - nLoopTime;
  IdleMs(SleepAfterFrameMs(m_nIntervalNS, elapsed > 0 ? (uint64_t)elapsed : 0));
}

void CColorConverterSourceEx::svc() {
  // The counters were set to 0 by the Start that started this worker.
  PacingRate rate;
  {
    CSingleLock convert(&m_csConvert);  // Start writes m_SrcInfo under it
    rate = PacingRateFrom(m_SrcInfo.dFrameRate);
  }
  const double F = rate.dFps;
  if (!rate.bValid) {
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
  // The upstream can only be polled: outside paced mode the worker looks just after each
  // frame's expected arrival (see SourcePhase); it waits at most one frame interval, and
  // after a conversion at least the rest of the conversion interval.
  SourcePhase phase(FrameIntervalNS(F), idleMs);

  while (!IsStopSignaled()) {
    if (!seen) {
      {
        // All of the converter's use of the upstream's frames is one conversion's at a time.
        CSingleLock convert(&m_csConvert);
        seen = LookForFirstFrame();
      }
      IdleMs(idleMs);
    } else {
      int published;
      int64_t sequence;
      const int64_t lookTime = NowNS();
      {
        CSingleLock convert(&m_csConvert);
        if (m_nSrcPixFmt == -1 || m_nOutPixFmt == -1 || m_bStop) break;
        published = ConvertDispatch();
        sequence = m_nLastSrcSeq;
      }
      if (m_bPaced) {
        PacedWait(published != 0, idleMs, loopTime);
        uint64_t interval;
        if (PacingStep(&pacing, m_nFrameIn, NowNS(), m_dFrameRate, F, &interval))
          m_nIntervalNS = interval;
      } else {
        phase.OnLook(lookTime, published != 0, sequence);
        const int64_t now = NowNS();
        uint64_t wait = phase.WaitMs(now);
        // Conversions stay at most one per interval (1 / 1.1 F) from one look to the next.
        if (published) {
          const uint64_t took = (uint64_t)std::max<int64_t>(now - lookTime, 0);
          wait = std::max(wait, SleepAfterFrameMs(m_nIntervalNS, took));
        }
        IdleMs(wait);
      }
    }
    loopTime = NowNS();
  }
  QX_Log(L"Info: [Color-Converter] svc ColorConverter Frame In:%lld, Out:%lld ==========",
         (long long)m_nFrameIn.load(), (long long)m_nFrameOut.load());
}
