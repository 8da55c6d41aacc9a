// CColorConverterSourceEx: a filter that takes each new frame of its upstream stream, converts
// it to a target four-character format at a target size, and hands the result out through its
// own ICaptureStreamEx.
//
// Threads and locks:
// - Host (or player/adapter) threads call the interface methods; in worker mode the worker
//   thread (svc) converts; in pull mode (command 0x30000) the consumer's LockFrame converts.
// - m_csState serialises Init, Start and the stop commands. Command 1 waits for the worker
//   while holding it, so the worker never takes m_csState.
// - m_csConvert lets one conversion run at a time (the worker, the one inside Start, a pull
//   LockFrame): the paths share the scaler and the work frames.
// - m_csCrop guards m_rcCrop; a path takes it only to copy the rectangle.
// - m_csFrame is the frame lock: a path takes it only to publish (exchange or copy into
//   m_pOutFrame and stamp it); a consumer holds it from a LockFrame that gave a frame until
//   UnlockFrame, in pull mode as well (so that a worker still running after command 0x30000
//   cannot publish over a frame handed out). m_pOutFrame is never written outside m_csFrame.
// - Every use of the upstream's frames (the conversions and the worker's and pull mode's first
//   look at the source) happens under m_csConvert, so the upstream sees one consumer.
// Order: m_csState, then m_csConvert, then m_csCrop or m_csFrame (never both at once).
#ifndef CONVERT_COLOR_CONVERTER_H
#define CONVERT_COLOR_CONVERTER_H

#include <atomic>

#include <lumivex/lumivex.h>

#include "frame/base_thread.h"
#include "frame/unknown.h"
#include "platform/win32.h"

struct SwsContext;

// The class's own lookup GUIDs, both answered with the object's identity.
// {CEE4A03C-42CA-4ED2-AAFC-2C8F0ADA920F}
inline constexpr GUID IID_CColorConverterSourceEx = {
    0xcee4a03c, 0x42ca, 0x4ed2, {0xaa, 0xfc, 0x2c, 0x8f, 0x0a, 0xda, 0x92, 0x0f}};
// {D830841F-AD93-4DAC-83E1-0C40D34861C6}
inline constexpr GUID IID_CColorConverterSourceEx2 = {
    0xd830841f, 0xad93, 0x4dac, {0x83, 0xe1, 0x0c, 0x40, 0xd3, 0x48, 0x61, 0xc6}};

class CColorConverterSourceEx : public scombase::CUnknown,
                                public BaseThread,
                                public ICaptureStreamEx,
                                public ICaptureFilterEx,
                                public IColorConverterFilter,
                                public ICaptureStreamControl,
                                public ICaptureStreamProperty {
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

 protected:
  void svc() override;

  // Chooses the path for the next frame; each path returns 1 when it published a new frame.
  // Called with m_csConvert held.
  int ConvertDispatch();
  int ConvertFrameNormal();  // scaling path on libswscale (scaling_path.cc)
  int ConvertFrameIPP();     // planar 4:2:0 path (planar_path.cc)
  int ConvertFrameCopy();    // RB10 to ARGB repacking (copy_path.cc)

  // The two hand-outs of LockFrame: worker mode (the published frame, m_csFrame kept) and pull
  // mode (a conversion on the caller's thread first).
  HRESULT LockFrameWorker(FrameRecord** ppFrame);
  HRESULT LockFramePull(FrameRecord** ppFrame);
  // Passes a command to the upstream's ICaptureStreamControl; E_FAIL without one.
  HRESULT PassOnControl(uint32_t nCommand, void* pArg);
  // Makes m_pWorkFrame and m_pOutFrame when they do not exist yet and records their shape
  // (m_nFramePixFmt, m_nFrameLayout, m_nFrameWidth x m_nFrameHeight): the current target's, or
  // the shape recorded before when one of them is kept. A frame of another shape (one that the
  // planar path made) is replaced. Returns false when either could not be made. m_csConvert
  // held.
  bool EnsureOutFrames();
  // Whether f has the recorded shape of this object's CreateFrame records.
  bool FrameHasRecordedShape(const FrameRecord* f) const;
  // The scaling path's scaler for a region of cw x ch towards dstFmt at dstW x dstH, with its
  // log lines and colour details; records its destination. False (logged) when it cannot be
  // made. m_csConvert held.
  bool MakeScaler(int cw, int ch, int32_t dstFmt, int dstW, int dstH);
  // Publication of a frame just written into m_pWorkFrame: under m_csFrame, exchanges it with
  // m_pOutFrame, stamps the output with nSequence and publishes it. m_csConvert held.
  void PublishWorkFrame(int64_t nSequence);

  // Members, in the order of the design; the lock that guards each is named.
  CRITICAL_SECTION m_csState;
  ICaptureStreamEx* m_pSrcStream = nullptr;  // one reference held
  uint8_t m_Property[CAPTURE_PROPERTY_BLOCK_SIZE];  // m_csState
  StreamInfo m_SrcInfo;                              // written by Start (m_csState + m_csConvert)
  StreamInfo m_OutInfo;                              // rebuilt by every GetStreamInfo (m_csInfo)
  uint32_t m_nOutFourCC = 0;                         // set before Start
  int32_t m_nSrcWidth = -1, m_nSrcHeight = -1;       // m_csConvert
  int32_t m_nOutWidth = -1, m_nOutHeight = -1;       // set before Start
  uint32_t m_bSrcFlip = 0;                           // m_csConvert (written by Start)
  uint32_t m_bOutFlip = 0;                           // set before Start
  CRITICAL_SECTION m_csCrop;
  RECT m_rcCrop = {0, 0, 0, 0};                      // m_csCrop
  uint32_t m_bCrop = 0;                              // m_csConvert (written by Start)
  int32_t m_nSrcPixFmt = -1, m_nOutPixFmt = -1;      // m_csConvert
  uint32_t m_nOutLayout = 1;                         // m_csConvert
  int64_t m_nLastSrcSeq = 0;                         // m_csConvert
  SwsContext* m_pSwsCtx = nullptr;                   // m_csConvert
  FrameRecord* m_pWorkFrame = nullptr;               // m_csConvert
  FrameRecord* m_pScaledFrame = nullptr;             // m_csConvert
  CRITICAL_SECTION m_csFrame;
  FrameRecord* m_pOutFrame = nullptr;                // m_csFrame
  FrameRecord* m_pPubFrame = nullptr;                // m_csFrame
  uint8_t m_bFrameLocked = 0;                        // m_csFrame (set while a consumer holds it)
  int64_t m_nLastOutSeq = -1;                        // m_csFrame
  std::atomic<int64_t> m_nFrameIn{0};
  std::atomic<int64_t> m_nFrameOut{0};
  std::atomic<uint32_t> m_bStop{0};
  std::atomic<uint8_t> m_bPaced{0};
  std::atomic<uint8_t> m_bUseThread{1};
  uint8_t m_bSrcReady = 0;                           // m_csConvert
  std::atomic<uint64_t> m_nIntervalNS{0};
  std::atomic<double> m_dFrameRate{30.0};

  CRITICAL_SECTION m_csConvert;  // one conversion at a time

  // Additions of this implementation.
  CRITICAL_SECTION m_csInfo;         // guards m_OutInfo (GetStreamInfo may come from any thread)
  int32_t m_nFramePixFmt = -1;       // m_csConvert: shape m_pWorkFrame/m_pOutFrame were made in
  uint32_t m_nFrameLayout = 0;       // m_csConvert
  int32_t m_nFrameWidth = 0, m_nFrameHeight = 0;  // m_csConvert
  int32_t m_nScalerDstFmt = -1;      // m_csConvert: destination of m_pSwsCtx
  int32_t m_nScalerDstW = 0, m_nScalerDstH = 0;
  uint8_t* m_pScratch = nullptr;     // m_csConvert: the scaling path's copies of edge rows
  size_t m_nScratchBytes = 0;        // m_csConvert: capacity of m_pScratch
};

#endif  // CONVERT_COLOR_CONVERTER_H
