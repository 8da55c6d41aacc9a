// CColorConverterSourceEx: a filter that takes each new frame of its upstream stream, converts
// it to a target four-character format at a target size, and hands the result out through its
// own ICaptureStreamEx.
//
// The conversion itself is done by one of three path objects (ScalingPath, PlanarPath,
// CopyPath; see conversion_path.h), chosen per frame by the dispatch. The converter keeps what
// they share: the locks, the upstream frame and its stamp, the choice of path and the
// publication. Changing path replaces the path object, with every record it owns.
//
// Threads and locks:
// - Host (or player/adapter) threads call the interface methods; in worker mode the worker
//   thread (svc) converts; in pull mode (command CAPTURE_CMD_PACED_PULL) the consumer's
//   LockFrame converts.
// - m_csState serialises Init, Start and CAPTURE_CMD_STOP, which waits for the worker while
//   holding it, so the worker never takes m_csState.
// - m_csThread serialises starting the worker and signalling it to stop (StartThread,
//   SignalStop), the stop commands included. It is a leaf: nothing is taken while it is held,
//   and it is never held across a conversion or a wait, so a source may send
//   CAPTURE_CMD_STOP_SIGNAL_3 or _4 from inside the worker's LockFrame.
// - m_csConvert lets one conversion run at a time (the worker, the one inside Start, a pull
//   LockFrame). Every use of the upstream's frames happens under it, so the upstream sees one
//   consumer.
// - m_csCrop guards m_rcCrop; a conversion takes it only to copy the rectangle.
// - m_csReady guards the consumer's ready event (IFrameReadySignal), set after each
//   publication, so that a consumer waiting on it takes the frame at once. A leaf.
// - m_csFrame guards the frame hand-out: the published record and m_bFrameLocked, the hold of
//   a consumer from a LockFrame that gave a frame until UnlockFrame (in pull mode as well, so
//   that a worker still running after CAPTURE_CMD_PACED_PULL cannot publish over a frame
//   handed out). The hold is a flag, not the critical section: it belongs to the object, not
//   to a thread, so an UnlockFrame from another thread ends it, a second LockFrame during it
//   takes nothing, and the last Release completes during it. A conversion publishes (the
//   path's HandOver and the stamp) and replaces the path object only while no frame is held:
//   the worker waits for the hold to end, giving up when it is told to stop; other threads do
//   not wait (they may be the holder).
// Order: m_csState, then m_csConvert, then m_csCrop or m_csFrame (never both at once);
// m_csThread last, after any of them.
#ifndef CONVERT_COLOR_CONVERTER_H
#define CONVERT_COLOR_CONVERTER_H

#include <atomic>
#include <memory>

#include <lumivex/lumivex.h>

#include "base/com_ref.h"
#include "base/thread_annotations.h"
#include "convert/conversion_path.h"
#include "frame/base_thread.h"
#include "frame/crit_sec.h"
#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"
#include "stream/frame_ready_signal.h"

// The class's own lookup GUIDs, both answered with the object's identity.
// {CEE4A03C-42CA-4ED2-AAFC-2C8F0ADA920F}
inline constexpr GUID IID_CColorConverterSourceEx = {
    0xcee4a03c, 0x42ca, 0x4ed2, {0xaa, 0xfc, 0x2c, 0x8f, 0x0a, 0xda, 0x92, 0x0f}};
// {D830841F-AD93-4DAC-83E1-0C40D34861C6}
inline constexpr GUID IID_CColorConverterSourceEx2 = {
    0xd830841f, 0xad93, 0x4dac, {0x83, 0xe1, 0x0c, 0x40, 0xd3, 0x48, 0x61, 0xc6}};

// Whether a converter given that target code and size makes frames: the code has a row in the
// pixel-format table (a code without one has no conversion towards it) and the size is
// positive and within what the converter's records hold.
bool ColorConverterMakesOutput(uint32_t nFourCC, int32_t nWidth, int32_t nHeight);
// Whether a converter reads frames of that source code: the code has a row in the pixel-format
// table (frames of any other code end its worker at the first frame and are never converted).
bool ColorConverterReadsSource(uint32_t nFourCC);

class CColorConverterSourceEx : public scombase::CUnknown,
                                public BaseThread,
                                public ICaptureStreamEx,
                                public ICaptureFilterEx,
                                public IColorConverterFilter,
                                public ICaptureStreamControl,
                                public ICaptureStreamProperty,
                                public IFrameReadySignal {
 public:
  CColorConverterSourceEx();
  ~CColorConverterSourceEx() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureFilterEx
  HRESULT STDMETHODCALLTYPE SetSrcStream(ICaptureStreamEx* pStream) override;
  HRESULT STDMETHODCALLTYPE GetOutStream(ICaptureStreamEx** ppStream) override;
  // IColorConverterFilter
  HRESULT STDMETHODCALLTYPE SetOutFourCC(uint32_t nFourCC) override;
  HRESULT STDMETHODCALLTYPE SetOutSize(int32_t nWidth, int32_t nHeight) override;
  HRESULT STDMETHODCALLTYPE SetOutFlip(uint32_t bFlip) override;
  HRESULT STDMETHODCALLTYPE SetCropRect(const RECT* pRect) override;
  // ICaptureStreamControl
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;
  // ICaptureStreamProperty
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) override;
  // IFrameReadySignal: the event set after each publication (in-module consumers only)
  HRESULT STDMETHODCALLTYPE SetFrameReadyEvent(HANDLE hEvent) override;

 protected:
  void svc() override;
  // The last Release from inside a call the worker made (a source's LockFrame, a host
  // callback) leaves the destruction to the worker, once its body has returned.
  void DeleteSelf() override {
    if (!DeferDeleteToWorker()) delete this;
  }
  // The worker's sleep of ms milliseconds, cut short by a stop.
  void IdleMs(uint64_t ms);
  // Paced mode's wait after a dispatch that began at nLoopTime.
  void PacedWait(bool bPublished, uint64_t nIdleMs, int64_t nLoopTime);

  enum class PathKind { kNone, kScaling, kPlanar, kCopy };

  // Chooses the path for the next frame; each path returns 1 when it published a new frame.
  int ConvertDispatch() REQUIRES(m_csConvert);
  int ConvertFrameNormal() REQUIRES(m_csConvert);  // scaling path (ScalingPath)
  int ConvertFrameIPP() REQUIRES(m_csConvert);     // planar 4:2:0 path (PlanarPath)
  int ConvertFrameCopy() REQUIRES(m_csConvert);    // RB10 to ARGB repacking (CopyPath)
  // One frame through the path of that kind: the newest upstream frame, when it is taken and
  // newer than the last one taken, is converted by the path and published. 1 when a frame was
  // published.
  int ConvertThrough(PathKind kind) REQUIRES(m_csConvert);
  // The path object of that kind, made (replacing another kind's) when it is not the current
  // one; null when it cannot be made.
  ConversionPath* UsePath(PathKind kind) REQUIRES(m_csConvert);
  // The settings of this frame's conversion (the crop rectangle copied under m_csCrop).
  ConvertRequest Request() REQUIRES(m_csConvert) EXCLUDES(m_csCrop);
  // Under m_csFrame once no frame is held: the path's HandOver, the stamp, the publication.
  // False when it was given up (see EnterFreeFrameLock).
  bool Publish(ConversionPath* path, int64_t nSequence) EXCLUDES(m_csFrame);
  // Enters m_csFrame at a moment when no consumer holds a frame. The worker waits for that,
  // in 1 ms steps, until told to stop; any other thread tries once. False (m_csFrame not
  // held) when it gives up.
  bool EnterFreeFrameLock() TRY_ACQUIRE(true, m_csFrame);
  // The hand-out under m_csFrame: the published frame when no frame is held, bMayHandOut and
  // it is newer than the last one handed out.
  HRESULT HandOutLocked(FrameRecord** ppFrame, bool bMayHandOut) REQUIRES(m_csFrame);
  // The worker's and pull mode's first look at the source: true when the upstream gave a
  // frame, whose code is then read again into m_nSrcPixFmt.
  bool LookForFirstFrame() REQUIRES(m_csConvert);

  // The two hand-outs of LockFrame: worker mode (the published frame, m_csFrame kept) and pull
  // mode (a conversion on the caller's thread first).
  HRESULT LockFrameWorker(FrameRecord** ppFrame);
  HRESULT LockFramePull(FrameRecord** ppFrame);
  // Passes a command to the upstream's ICaptureStreamControl; E_FAIL without one.
  HRESULT PassOnControl(uint32_t nCommand, void* pArg);
  // Reads the upstream's property block into m_Property and returns its kind; with kind
  // CAPTURE_PROPERTY_KIND_ROW_MARK, *pHaveRowMark is set and *pSrcFlip takes the row order.
  uint32_t ReadPropertyKind(const StreamInfo& info, bool* pHaveRowMark, uint32_t* pSrcFlip)
      REQUIRES(m_csState);

  // The lock that guards each member is named; members set before Start and read by the
  // conversions are plain (changing them while frames are converted is outside the contract).
  CCritSec m_csState;
  ComRef<ICaptureStreamEx> m_pSrcStream;  // set by SetSrcStream (m_csState) before Start
  uint8_t m_Property[CAPTURE_PROPERTY_BLOCK_SIZE] GUARDED_BY(m_csState);
  StreamInfo m_SrcInfo GUARDED_BY(m_csConvert);  // written by Start (m_csState + m_csConvert)
  StreamInfo m_OutInfo GUARDED_BY(m_csInfo);     // rebuilt by every GetStreamInfo
  uint32_t m_nOutFourCC = 0;                     // set before Start
  int32_t m_nOutWidth = -1, m_nOutHeight = -1;   // set before Start
  uint32_t m_bSrcFlip GUARDED_BY(m_csConvert) = 0;
  uint32_t m_bOutFlip = 0;                       // set before Start
  CCritSec m_csCrop;
  RECT m_rcCrop GUARDED_BY(m_csCrop) = {0, 0, 0, 0};
  uint32_t m_bCrop GUARDED_BY(m_csConvert) = 0;
  int32_t m_nSrcPixFmt GUARDED_BY(m_csConvert) = -1;
  int32_t m_nOutPixFmt GUARDED_BY(m_csConvert) = -1;
  uint32_t m_nOutLayout GUARDED_BY(m_csConvert) = 1;
  int64_t m_nLastSrcSeq GUARDED_BY(m_csConvert) = 0;
  CCritSec m_csFrame;
  FrameRecord* m_pPubFrame GUARDED_BY(m_csFrame) = nullptr;  // the current path's output or null
  uint8_t m_bFrameLocked GUARDED_BY(m_csFrame) = 0;  // set while a consumer holds a frame
  int64_t m_nLastOutSeq GUARDED_BY(m_csFrame) = -1;
  std::atomic<int64_t> m_nFrameIn{0};
  std::atomic<int64_t> m_nFrameOut{0};
  std::atomic<uint32_t> m_bStop{0};
  std::atomic<uint8_t> m_bPaced{0};
  std::atomic<uint8_t> m_bUseThread{1};
  uint8_t m_bSrcReady GUARDED_BY(m_csConvert) = 0;
  std::atomic<uint64_t> m_nIntervalNS{0};
  std::atomic<double> m_dFrameRate{30.0};

  CCritSec m_csConvert ACQUIRED_AFTER(m_csState) ACQUIRED_BEFORE(m_csCrop, m_csFrame);
  CCritSec m_csInfo;  // GetStreamInfo may come from any thread
  // The consumer's ready event (not owned), set after each publication. A leaf: taken after
  // m_csFrame is left, nothing is taken while it is held.
  CCritSec m_csReady ACQUIRED_AFTER(m_csConvert);
  HANDLE m_hReadyEvent GUARDED_BY(m_csReady) = nullptr;
  CCritSec m_csThread ACQUIRED_AFTER(m_csState, m_csConvert);  // StartThread, SignalStop
  // The current path and its kind; replaced under m_csFrame as well (it owns the published
  // record).
  std::unique_ptr<ConversionPath> m_pPath GUARDED_BY(m_csConvert);
  PathKind m_nPathKind GUARDED_BY(m_csConvert) = PathKind::kNone;
  LiveObject m_live{kLiveConverter};
};

#endif  // CONVERT_COLOR_CONVERTER_H
