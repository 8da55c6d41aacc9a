// CCaptureDecoder: a filter in front of a Motion-JPEG source. Each LockFrame takes the source's
// newest coded frame, decodes it and hands the picture out as a packed 32-bit BGRA FrameRecord
// (top row first) at the decoded size.
//
// Decoding: libjpeg-turbo's TurboJPEG API decodes every picture it takes (8-bit sequential and
// progressive DCT, Huffman or arithmetic coded, YCbCr, RGB-coded, greyscale): 4:2:0 and 4:2:2
// pictures to planes that libyuv converts to BGRA, every other one straight to BGRA. What it
// refuses (lossless and 12-bit pictures, pictures beyond the size limit, the fields of
// interlaced frames, frames it gives up on) goes to libavcodec's MJPEG decoder, as do frames
// whose header cannot be read. Every frame is decoded from its own bytes: one without Huffman
// tables is given the standard ones before it is decoded, whatever earlier frames carried.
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
// - Init holds the decoder lock while it (re)opens the codec, so it never replaces the codec
//   under a decode; the creators call it once, right after construction and before any
//   LockFrame, so it never waits there. Start, GetStreamInfo and Control do not take it.
// - The source's own frame lock is held only from its LockFrame until the coded bytes are
//   copied out, so the source can publish again while the picture decodes.
#ifndef DECODE_CAPTURE_DECODER_H
#define DECODE_CAPTURE_DECODER_H

#include <atomic>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <lumivex/lumivex.h>

#include "base/com_ref.h"
#include "base/thread_annotations.h"
#include "decode/jpeg_header.h"
#include "decode/turbo_jpeg_decoder.h"
#include "frame/base_thread.h"
#include "frame/crit_sec.h"
#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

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
  HRESULT STDMETHODCALLTYPE Init() override EXCLUDES(m_csInfo);
  // The source's Start result; 0 without a source.
  HRESULT STDMETHODCALLTYPE Start() override;
  // 0 with the decoded picture, or E_FAIL with null (no new coded frame, or one that does not
  // decode); E_POINTER for a null ppFrame. Returns with m_csLock held in every case.
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  // Leaves m_csLock when the calling thread holds it; the argument is not looked at. 0.
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  // The source's description with nFourCC set to BGRA; without a source the caller's record
  // stays untouched. 0 (E_POINTER for a null pInfo).
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override EXCLUDES(m_csInfo);
  // ICaptureStreamControl: passes the command to the source's control interface, if any. 0.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;

  // A decoded picture's planes, as libavcodec or TurboJPEG left them, for the conversion to
  // BGRA. format is an AVPixelFormat value (the plain YUV forms, with bFullRange for JPEG's).
  static constexpr int kMaxViewPlanes = 4;
  struct PlaneView {
    const uint8_t* pData[kMaxViewPlanes] = {};
    int nStride[kMaxViewPlanes] = {};
    int nWidth = 0;
    int nHeight = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool bFullRange = false;
  };

 protected:
  // One coded frame, copied out of the source, through the codec into m_pOutFrame. *ppFrame
  // is null on entry.
  HRESULT DecodeLocked(FrameRecord** ppFrame) REQUIRES(m_csLock) EXCLUDES(m_csInfo);
  // Copies the source's description into m_StreamInfo, with nFourCC set to BGRA when bAsBgra,
  // and returns the copy. Needs a source.
  StreamInfo RefreshStreamInfo(bool bAsBgra) EXCLUDES(m_csInfo);
  // Stamp queue, first in first out.
  void PushPendingSequence(int64_t nSequence) REQUIRES(m_csLock);
  bool PopPendingSequence(int64_t* pSequence) REQUIRES(m_csLock);
  // Frees m_pOutFrame and its block, and the scaler.
  void FreeOutput() REQUIRES(m_csLock);
  // Opens the codec for the description info (Init's work after the source answered).
  HRESULT OpenCodec(const StreamInfo& info) REQUIRES(m_csLock);
  // Makes m_pOutFrame for a picture of width x height; false when the memory cannot be had.
  bool CreateOutFrame(int nWidth, int nHeight) REQUIRES(m_csLock);
  // Makes room in m_pInBuf for nDataSize coded bytes and the codec's padding behind them;
  // false when the memory cannot be had.
  bool ReserveInput(const StreamInfo& info, int32_t nDataSize) REQUIRES(m_csLock);
  // True when TurboJPEG is to decode the picture of this header.
  bool TakesTurboJpeg(const JpegHeader& header) REQUIRES(m_csLock);
  // Puts the standard Huffman tables into the nDataSize bytes of m_pInBuf where the header
  // says (growing the buffer, contents kept, when needed); false without memory.
  bool InsertStandardTables(const JpegHeader& header, int32_t* pnDataSize) REQUIRES(m_csLock);
  // Decodes m_pInBuf with TurboJPEG into m_pOutFrame and stamps the picture (nSequence when no
  // stamp is queued). False when TurboJPEG does not take the frame; otherwise *phr is the
  // result.
  bool DecodeWithTurboJpeg(const JpegHeader& header, int32_t nDataSize, int64_t nSequence,
                           HRESULT* phr) REQUIRES(m_csLock);
  // Decodes m_pInBuf with libavcodec and converts its picture, if one comes out.
  HRESULT DecodeWithLibavcodec(int32_t nDataSize, int64_t nSequence) REQUIRES(m_csLock);
  // Keeps m_pOutFrame at width x height, re-making it (and freeing the scaler) for a new size;
  // false, with the log line, when the memory cannot be had.
  bool EnsureOutFrame(int nWidth, int nHeight) REQUIRES(m_csLock);
  // Converts the picture in m_pFrame into m_pOutFrame (re-making the record and the scaler
  // when its size or format changed) and stamps it with the oldest queued stamp.
  HRESULT ConvertPicture(int64_t nSequence) REQUIRES(m_csLock);
  // Converts the planes into m_pOutFrame, which has their size: libyuv where it has the
  // conversion, libswscale (m_pSwsCtx, re-made for a new format or range) otherwise.
  HRESULT ConvertPlanes(const PlaneView& view) REQUIRES(m_csLock);

  // Members: the source, the description and the decoding state, each with its lock.
  // m_csLock is the decoder lock, entered by LockFrame and left by UnlockFrame; m_csInfo
  // guards the description only, for the span of a copy.
  CCritSec m_csLock;
  CCritSec m_csInfo;
  ComRef<ICaptureStreamEx> m_pSrcStream;      // one reference held; may be empty
  StreamInfo m_StreamInfo GUARDED_BY(m_csInfo);  // all zero after construction
  AVCodecContext* m_pCodecCtx GUARDED_BY(m_csLock) = nullptr;  // open after a successful Init
  SwsContext* m_pSwsCtx GUARDED_BY(m_csLock) = nullptr;        // made on the first picture
  AVFrame* m_pFrame GUARDED_BY(m_csLock) = nullptr;            // the decoded picture
  int64_t m_nLastSequence GUARDED_BY(m_csLock) = 0;            // last source stamp taken
  uint8_t* m_pInBuf GUARDED_BY(m_csLock) = nullptr;            // copy of the coded frame
  int32_t m_nInBufSize GUARDED_BY(m_csLock) = 0;               // capacity of m_pInBuf, bytes
  FrameRecord* m_pOutFrame GUARDED_BY(m_csLock) = nullptr;     // the picture handed out
  int64_t m_PendingSequences[kMaxPendingSequences] GUARDED_BY(m_csLock) = {};  // ring
  int m_nPendingHead GUARDED_BY(m_csLock) = 0;   // index of the oldest stamp
  int m_nPendingCount GUARDED_BY(m_csLock) = 0;  // stamps queued
  AVPacket* m_pPacket GUARDED_BY(m_csLock) = nullptr;  // allocated once by Init
  TurboJpegDecoder m_turbo GUARDED_BY(m_csLock);       // its handle made by Init
  int32_t m_nDeclaredHeight GUARDED_BY(m_csLock) = 0;  // the height given to the codec
  int32_t m_nSwsSrcFormat GUARDED_BY(m_csLock) = -1;   // source format m_pSwsCtx was made for
  int32_t m_bSwsFullRange GUARDED_BY(m_csLock) = 0;    // and its range
  // libyuv converts the 4:2:0 and 4:2:2 planes (libswscale every other format); cleared
  // only by tests, to compare with libswscale's result.
  bool m_bLibyuvConversion GUARDED_BY(m_csLock) = true;
  // The thread that holds m_csLock for a consumer (0: none) and how often it entered it. Only
  // the holder writes them, under m_csLock; UnlockFrame compares the owner with its own thread.
  std::atomic<DWORD> m_dwLockOwner{0};
  int32_t m_nLockDepth GUARDED_BY(m_csLock) = 0;
  LiveObject m_live{kLiveDecoder};
};

#endif  // DECODE_CAPTURE_DECODER_H
