// CCaptureDecoder: a filter in front of a Motion-JPEG source. Each LockFrame takes the source's
// newest coded frame, decodes it with libavcodec's MJPEG decoder and hands the picture out as a
// packed 32-bit BGRA FrameRecord (top row first) at the decoded size.
//
// Threads and locks:
// - The decoder has no thread of its own (BaseThread is never started): decoding and the
//   conversion to BGRA run on the consumer's thread, inside LockFrame.
// - m_csLock is the decoder lock: LockFrame enters it on every call, whatever it returns, and
//   only UnlockFrame leaves it; everything LockFrame touches (the codec and scaler contexts,
//   the input buffer, the stamp queue, the output record) is guarded by it. A second thread's
//   LockFrame waits until the holder's UnlockFrame. It is re-entrant for the holding thread;
//   an UnlockFrame from a thread that holds nothing does nothing.
// - m_csInfo guards m_StreamInfo only, for the span of a copy: GetStreamInfo may come from
//   another thread while a consumer decodes, and must not wait for the decoder lock.
// - Init, Start, GetStreamInfo and Control do not take the decoder lock. The creators call Init
//   once, right after construction and before any LockFrame.
// - The source's own frame lock is held only from its LockFrame until the coded bytes are
//   copied out, so the source can publish again while the picture decodes.
#ifndef DECODE_CAPTURE_DECODER_H
#define DECODE_CAPTURE_DECODER_H

#include <atomic>

#include <lumivex/lumivex.h>

#include "frame/base_thread.h"
#include "frame/unknown.h"
#include "platform/win32.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// 1 once the once-per-process codec registration step has run (on the first construction of a
// decoder, by whichever thread gets there first).
extern std::atomic<int32_t> g_bCodecsRegistered;

// Builds a decoder on pSrc (which may be null), calls its Init (whose result is not examined)
// and stores its ICaptureStreamEx, holding the only reference, in *ppOut. Returns the result of
// that query: S_OK, or E_POINTER for a null ppOut (the decoder is then destroyed again);
// E_OUTOFMEMORY when the decoder cannot be allocated.
HRESULT CreateCaptureDecoder(ICaptureStreamEx* pSrc, ICaptureStreamEx** ppOut);

class CCaptureDecoder : public scombase::CUnknown,
                        public BaseThread,
                        public ICaptureStreamEx,
                        public ICaptureStreamControl {
 public:
  // Pictures larger than this many pixels are refused: 8192 x 8192, so that every size
  // computed from a picture (4 bytes per pixel, plus slack) stays far inside 32 bits, and a
  // small coded frame cannot make the decoder allocate gigabytes.
  static constexpr int64_t kMaxPixels = 8192LL * 8192LL;
  // Coded frames larger than this are refused: 4 bytes for each pixel of the largest picture,
  // beyond anything a JPEG picture of that size needs.
  static constexpr int32_t kMaxCodedBytes = (int32_t)(4 * kMaxPixels);
  // Extra bytes behind the coded data when the input buffer grows, and behind the pixels of
  // the output block (libswscale's vector code may store up to a vector's width past the last
  // row of a narrow picture).
  static constexpr int32_t kSlackBytes = 1024;
  // Stamps of packets still waiting for a picture. A packet that yields no picture (a frame
  // the codec refuses, or the first field of an interlaced pair) leaves its stamp for the next
  // picture; when the queue is full the oldest stamp is dropped, so such packets neither grow
  // memory nor delay the stamps handed out without limit.
  static constexpr int kMaxPendingSequences = 16;

  // pSrc may be null; a reference is taken when it is not.
  explicit CCaptureDecoder(ICaptureStreamEx* pSrc);
  ~CCaptureDecoder() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ICaptureStreamEx
  // Initialises the source and opens the codec; 0, or E_FAIL on every failure.
  HRESULT STDMETHODCALLTYPE Init() override;
  // The source's Start result; 0 without a source.
  HRESULT STDMETHODCALLTYPE Start() override;
  // 0 with the decoded picture, or E_FAIL with null (no new coded frame, or one that does not
  // decode); E_POINTER for a null ppFrame. Returns with m_csLock held in every case.
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  // Leaves m_csLock when the calling thread holds it; the argument is not looked at. 0.
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  // The source's description with nFourCC set to BGRA; without a source the caller's record
  // stays untouched. 0 (E_POINTER for a null pInfo).
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureStreamControl: passes the command to the source's control interface, if any. 0.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;

 protected:
  // One coded frame, copied out of the source, through the codec into m_pOutFrame. Called
  // with m_csLock held; *ppFrame is null on entry.
  HRESULT DecodeLocked(FrameRecord** ppFrame);
  // Copies the source's description into m_StreamInfo (under m_csInfo), with nFourCC set to
  // BGRA when bAsBgra, and returns the copy. Needs a source.
  StreamInfo RefreshStreamInfo(bool bAsBgra);
  // Stamp queue, first in first out (m_csLock).
  void PushPendingSequence(int64_t nSequence);
  bool PopPendingSequence(int64_t* pSequence);
  // Frees m_pOutFrame and its block, and the scaler (m_csLock).
  void FreeOutput();

  // Members, in the order of the design; the lock that guards each is named.
  ICaptureStreamEx* m_pSrcStream = nullptr;   // one reference held; may be null
  StreamInfo m_StreamInfo;                     // m_csInfo; all zero after construction
  AVCodecContext* m_pCodecCtx = nullptr;       // open after a successful Init; m_csLock
  SwsContext* m_pSwsCtx = nullptr;             // m_csLock; made on the first picture
  AVFrame* m_pFrame = nullptr;                 // the decoded picture; m_csLock
  int64_t m_nLastSequence = 0;                 // last source stamp taken; m_csLock
  CRITICAL_SECTION m_csLock;                   // the decoder lock, LockFrame to UnlockFrame
  uint8_t* m_pInBuf = nullptr;                 // copy of the coded frame; m_csLock
  int32_t m_nInBufSize = 0;                    // capacity of m_pInBuf in bytes; m_csLock
  FrameRecord* m_pOutFrame = nullptr;          // the picture handed out; m_csLock
  int64_t m_PendingSequences[kMaxPendingSequences] = {};  // ring; m_csLock
  int m_nPendingHead = 0;                      // index of the oldest stamp; m_csLock
  int m_nPendingCount = 0;                     // stamps queued; m_csLock

  AVPacket* m_pPacket = nullptr;               // allocated once by Init; m_csLock
  int32_t m_nSwsSrcFormat = -1;                // source format m_pSwsCtx was made for; m_csLock
  int32_t m_bSwsFullRange = 0;                 // and its range; m_csLock
  CRITICAL_SECTION m_csInfo;                   // guards m_StreamInfo
  // The thread that holds m_csLock for a consumer (0: none) and how often it entered it. Only
  // the holder writes them, under m_csLock; UnlockFrame compares the owner with its own thread.
  std::atomic<DWORD> m_dwLockOwner{0};
  int32_t m_nLockDepth = 0;                    // m_csLock
};

#endif  // DECODE_CAPTURE_DECODER_H
