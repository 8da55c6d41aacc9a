#include "decode/capture_decoder.h"

#include <string.h>

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>

#include "decode/jpeg_header.h"
#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "stream/frame_record.h"
#include "stream/scoped_frame_lock.h"

namespace {

constexpr int32_t kBgraBytesPerPixel = 4;
constexpr uint16_t kBgraBitCount = 32;

// JPEG markers: a picture's pixels follow its start-of-scan segment.
constexpr uint8_t kJpegMarkerPrefix = 0xFF;
constexpr uint8_t kJpegMarkerSos = 0xDA;

// True when the bytes hold a start-of-scan marker. A picture without one has no pixels, yet
// libavcodec answers header segments closed by an end-of-image marker with an undecoded
// picture.
bool HasStartOfScan(const uint8_t* p, int32_t nSize) {
  const uint8_t* end = p + nSize;
  while (end - p >= 2) {
    const uint8_t* ff =
        static_cast<const uint8_t*>(memchr(p, kJpegMarkerPrefix, (size_t)(end - 1 - p)));
    if (!ff) return false;
    if (ff[1] == kJpegMarkerSos) return true;
    p = ff + 1;
  }
  return false;
}

// The coded frame's fields describe bytes that can be read: coded bytes (not a picture
// record), a data pointer, a size above 0 and within both the allocated size and the limit.
// A zero-length packet would also put the codec into its draining state.
bool IsReadableCodedFrame(const FrameRecord& f) {
  return f.nDataKind == FRAME_DATAKIND_CODED && f.pData != nullptr && f.nDataSize > 0 &&
         f.nDataSize <= f.nDataCapacity && f.nDataSize <= CCaptureDecoder::kMaxCodedBytes;
}

// libswscale accepts the full-range (JPEG) YUV formats only with a warning; the same
// conversion is the plain format with full range set on the scaler. Returns the format to
// give libswscale and whether the samples are full range.
AVPixelFormat ScalerSourceFormat(const AVFrame* pFrame, bool* pbFullRange) {
  *pbFullRange = pFrame->color_range == AVCOL_RANGE_JPEG;
  switch ((AVPixelFormat)pFrame->format) {
    case AV_PIX_FMT_YUVJ420P: *pbFullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *pbFullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *pbFullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *pbFullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *pbFullRange = true; return AV_PIX_FMT_YUV411P;
    default: return (AVPixelFormat)pFrame->format;
  }
}

// Converts a decoded 4:2:0 or 4:2:2 picture to BGRA with libyuv: the same BT.601 equations
// libswscale applies to it (full range for the JPEG forms, limited range otherwise), several
// times faster. False for every other format, which libswscale converts.
bool ConvertWithLibyuv(const CCaptureDecoder::PlaneView& v, uint8_t* pDst, int nDstStride) {
  const libyuv::YuvConstants* k = v.bFullRange ? &libyuv::kYuvJPEGConstants
                                               : &libyuv::kYuvI601Constants;
  auto* conv = v.format == AV_PIX_FMT_YUV420P   ? &libyuv::I420ToARGBMatrix
               : v.format == AV_PIX_FMT_YUV422P ? &libyuv::I422ToARGBMatrix
                                                : nullptr;
  if (!conv) return false;
  return conv(v.pData[0], v.nStride[0], v.pData[1], v.nStride[1], v.pData[2], v.nStride[2], pDst,
              nDstStride, k, v.nWidth, v.nHeight) == 0;
}

}  // namespace

HRESULT CreateCaptureDecoder(ICaptureStreamEx* pSrc, ICaptureStreamEx** ppOut) {
  if (!ppOut) return E_POINTER;
  *ppOut = nullptr;
  CCaptureDecoder* pDecoder = new (std::nothrow) CCaptureDecoder(pSrc);
  if (!pDecoder) return E_OUTOFMEMORY;
  pDecoder->Init();  // the creator does not look at the result
  // The query takes the only reference.
  HRESULT hr = pDecoder->NonDelegatingQueryInterface(IID_ICaptureStreamEx,
                                                     reinterpret_cast<void**>(ppOut));
  if (FAILED(hr)) delete pDecoder;
  return hr;
}

// FFmpeg 5 registers its codecs when it is built: there is no registration step to run.
CCaptureDecoder::CCaptureDecoder(ICaptureStreamEx* pSrc) : m_pSrcStream(pSrc) {
  memset(&m_StreamInfo, 0, sizeof m_StreamInfo);
}

CCaptureDecoder::~CCaptureDecoder() {
  m_pSrcStream.Release();
  avcodec_free_context(&m_pCodecCtx);
  sws_freeContext(m_pSwsCtx);
  m_pSwsCtx = nullptr;
  av_frame_free(&m_pFrame);
  av_freep(&m_pInBuf);
  m_nInBufSize = 0;
  FreeOutput();
  av_packet_free(&m_pPacket);
  m_nPendingCount = 0;
}

HRESULT CCaptureDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_ICaptureStreamEx))
    return scombase::GetInterface(static_cast<ICaptureStreamEx*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamControl))
    return scombase::GetInterface(static_cast<ICaptureStreamControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaptureDecoder::Init() {
  if (!m_pSrcStream) {
    QX_Log(L"Error: [LumivexDec] Init m_pSrcStream Is NULL");
    return E_FAIL;
  }
  // Held while the codec is replaced, so that no decode runs on the old one meanwhile.
  CSingleLock lock(&m_csLock);
  if (FAILED(m_pSrcStream->Init())) {
    QX_Log(L"Error: [LumivexDec] Init m_pSrcStream Init Failed");
    return E_FAIL;
  }
  // The description as the source gives it, format code included.
  const StreamInfo info = RefreshStreamInfo(false);
  if (info.nFourCC != FOURCC_MJPG) return E_FAIL;
  return OpenCodec(info);
}

HRESULT CCaptureDecoder::OpenCodec(const StreamInfo& info) {
  // A second Init replaces what the first one opened.
  avcodec_free_context(&m_pCodecCtx);
  av_frame_free(&m_pFrame);
  av_packet_free(&m_pPacket);

  const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!pCodec) {
    QX_Log(L"Error: [LumivexDec] Init avcodec find decoder Failed");
    return E_FAIL;
  }
  m_pCodecCtx = avcodec_alloc_context3(pCodec);
  if (!m_pCodecCtx) {
    QX_Log(L"Error: [LumivexDec] Init avcodec alloc context3 Failed");
    return E_FAIL;
  }
  // The declared size: the pictures bring their own, but a declared height well above a
  // picture's tells libavcodec that the pictures are the fields of interlaced frames. A size
  // that no picture may have is not passed on (the codec would refuse to open).
  m_nDeclaredHeight = 0;
  if (info.nWidth > 0 && info.nHeight > 0 && (int64_t)info.nWidth * info.nHeight <= kMaxPixels) {
    m_pCodecCtx->width = info.nWidth;
    m_pCodecCtx->height = info.nHeight;
    m_nDeclaredHeight = info.nHeight;
  }
  m_pCodecCtx->thread_count = 1;
  // Pictures beyond the limit are refused before the codec allocates for them.
  m_pCodecCtx->max_pixels = kMaxPixels;
  // Damage inside a scan (a flipped bit, a picture cut short) is concealed by the codec, which
  // still hands out the picture: small artefacts rather than frozen video.
  if (avcodec_open2(m_pCodecCtx, pCodec, nullptr) != 0) {
    QX_Log(L"Error: [LumivexDec] Init avcodec open2 Failed");
    avcodec_free_context(&m_pCodecCtx);
    return E_FAIL;
  }
  m_pFrame = av_frame_alloc();
  if (!m_pFrame) {
    QX_Log(L"Error: [LumivexDec] Init av frame alloc Failed");
    avcodec_free_context(&m_pCodecCtx);
    return E_FAIL;
  }
  // The one packet of the decoder, pointed at the input buffer for every frame.
  m_pPacket = av_packet_alloc();
  if (!m_pPacket) {
    QX_Log(L"Error: [LumivexDec] Init av packet alloc Failed");
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodecCtx);
    return E_FAIL;
  }
  // The decoder's one TurboJPEG handle, kept by a second Init.
  if (!m_turbo.Open()) {
    QX_Log(L"Error: [LumivexDec] Init tjInitDecompress Failed");
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodecCtx);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CCaptureDecoder::Start() { return m_pSrcStream ? m_pSrcStream->Start() : S_OK; }

// The decoder lock stays held from here to UnlockFrame, across the two calls, which the
// analysis cannot follow.
HRESULT CCaptureDecoder::LockFrame(FrameRecord** ppFrame) NO_THREAD_SAFETY_ANALYSIS {
  // Entered on every call, left only by UnlockFrame: the frame handed out stays unchanged
  // until then, and a second consumer thread waits here.
  m_csLock.Enter();
  ++m_nLockDepth;
  m_dwLockOwner.store(GetCurrentThreadId());
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  return DecodeLocked(ppFrame);
}

// Leaves the decoder lock that LockFrame left held (see there).
HRESULT CCaptureDecoder::UnlockFrame(FrameRecord* /*pFrame*/) NO_THREAD_SAFETY_ANALYSIS {
  // Only the holder stores its own id, so another thread never sees it here and leaves
  // nothing.
  if (m_dwLockOwner.load() != GetCurrentThreadId()) return S_OK;
  if (--m_nLockDepth == 0) m_dwLockOwner.store(0);
  m_csLock.Leave();
  return S_OK;
}

HRESULT CCaptureDecoder::GetStreamInfo(StreamInfo* pInfo) {
  if (!pInfo) return E_POINTER;
  if (!m_pSrcStream) return S_OK;
  *pInfo = RefreshStreamInfo(true);
  return S_OK;
}

HRESULT CCaptureDecoder::Control(uint32_t nCommand, void* pArg) {
  if (!m_pSrcStream) return S_OK;
  ComRef<ICaptureStreamControl> control =
      m_pSrcStream.As<ICaptureStreamControl>(IID_ICaptureStreamControl);
  if (control) control->Control(nCommand, pArg);  // the source's answer is not passed back
  return S_OK;
}

StreamInfo CCaptureDecoder::RefreshStreamInfo(bool bAsBgra) {
  // The source is asked outside m_csInfo (it may take its own locks); a source that writes
  // nothing leaves the previous description in place.
  StreamInfo info;
  {
    CSingleLock lock(&m_csInfo);
    info = m_StreamInfo;
  }
  m_pSrcStream->GetStreamInfo(&info);
  if (bAsBgra) info.nFourCC = FOURCC_BGRA;
  {
    CSingleLock lock(&m_csInfo);
    m_StreamInfo = info;
  }
  return info;
}

void CCaptureDecoder::PushPendingSequence(int64_t nSequence) {
  if (m_nPendingCount == kMaxPendingSequences) {
    m_nPendingHead = (m_nPendingHead + 1) % kMaxPendingSequences;
    --m_nPendingCount;
  }
  m_PendingSequences[(m_nPendingHead + m_nPendingCount) % kMaxPendingSequences] = nSequence;
  ++m_nPendingCount;
}

bool CCaptureDecoder::PopPendingSequence(int64_t* pSequence) {
  if (m_nPendingCount == 0) return false;
  *pSequence = m_PendingSequences[m_nPendingHead];
  m_nPendingHead = (m_nPendingHead + 1) % kMaxPendingSequences;
  --m_nPendingCount;
  return true;
}

void CCaptureDecoder::FreeOutput() {
  FreeFrame(m_pOutFrame);
  m_pOutFrame = nullptr;
  sws_freeContext(m_pSwsCtx);
  m_pSwsCtx = nullptr;
  m_nSwsSrcFormat = -1;
}

bool CCaptureDecoder::CreateOutFrame(int nWidth, int nHeight) {
  const int32_t nImage = nWidth * nHeight * kBgraBytesPerPixel;
  FrameRecord* pOut = CreateFrameWithBlock(FRAME_LAYOUT_PACKED, (size_t)nImage + kSlackBytes);
  if (!pOut) return false;
  pOut->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  pOut->bmiHeader.biWidth = nWidth;
  pOut->bmiHeader.biHeight = nHeight;
  pOut->bmiHeader.biPlanes = 1;
  pOut->bmiHeader.biBitCount = kBgraBitCount;
  pOut->bmiHeader.biCompression = BI_RGB;
  pOut->bmiHeader.biSizeImage = (DWORD)nImage;
  m_pOutFrame = pOut;
  return true;
}

HRESULT CCaptureDecoder::DecodeLocked(FrameRecord** ppFrame) {
  // Without an open codec (no source, a source that is not MJPG, a failed Init) no source
  // frame is taken.
  if (!m_pSrcStream || !m_pCodecCtx || !m_pFrame || !m_pPacket) return E_FAIL;

  int32_t nDataSize = 0;
  int64_t nSequence = 0;
  {
    // The source's frame lock, held only until the coded bytes are copied out.
    ScopedFrameLock in(m_pSrcStream.Get());
    const FrameRecord* pSrc = in.Frame();
    if (!pSrc) return E_FAIL;
    nSequence = pSrc->nSequence;
    if (nSequence <= m_nLastSequence) return E_FAIL;
    m_nLastSequence = nSequence;
    const StreamInfo info = RefreshStreamInfo(true);
    if (!IsReadableCodedFrame(*pSrc)) return E_FAIL;
    nDataSize = pSrc->nDataSize;
    if (!ReserveInput(info, nDataSize)) return E_FAIL;
    memcpy(m_pInBuf, pSrc->pData, (size_t)nDataSize);
  }
  // The codec may read this far past the data; zeros end any marker search there.
  memset(m_pInBuf + nDataSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  if (!HasStartOfScan(m_pInBuf, nDataSize)) return E_FAIL;

  // Every frame that reaches a decoder queues its stamp; each picture takes the oldest out.
  PushPendingSequence(nSequence);
  JpegHeader header;
  const bool bHeader = ReadJpegHeader(m_pInBuf, (size_t)nDataSize, &header);
  if (bHeader && NeedsStandardTables(header) && !InsertStandardTables(header, &nDataSize))
    return E_FAIL;
  HRESULT hr = E_FAIL;
  if (!(bHeader && TakesTurboJpeg(header) &&
        DecodeWithTurboJpeg(header, nDataSize, nSequence, &hr)))
    hr = DecodeWithLibavcodec(nDataSize, nSequence);
  if (FAILED(hr)) return hr;
  *ppFrame = m_pOutFrame;
  return S_OK;
}

bool CCaptureDecoder::TakesTurboJpeg(const JpegHeader& header) {
  // Sizes outside the limits go to libavcodec, which refuses them as it always has. A picture
  // well below the declared height is one field of an interlaced frame: libavcodec weaves the
  // two fields of each frame into one picture.
  return m_turbo.IsOpen() && IsTurboJpegCoding(header) && header.nWidth > 0 &&
         header.nHeight > 0 && (int64_t)header.nWidth * header.nHeight <= kMaxPixels &&
         !(m_nDeclaredHeight > 0 && header.nHeight < m_nDeclaredHeight * 3 / 4);
}

bool CCaptureDecoder::InsertStandardTables(const JpegHeader& header, int32_t* pnDataSize) {
  // The frame's own tables (if it has some) come after the standard ones and so replace them.
  const int32_t nOld = *pnDataSize;
  const int32_t nNew = nOld + (int32_t)kStandardHuffmanSegmentBytes;
  if (m_nInBufSize - nNew < AV_INPUT_BUFFER_PADDING_SIZE) {
    uint8_t* pGrown = static_cast<uint8_t*>(av_malloc((size_t)nNew + kSlackBytes));
    if (!pGrown) return false;
    memcpy(pGrown, m_pInBuf, (size_t)nOld);
    av_freep(&m_pInBuf);
    m_pInBuf = pGrown;
    m_nInBufSize = nNew + kSlackBytes;
  }
  uint8_t* const at = m_pInBuf + header.nTablesAt;
  memmove(at + kStandardHuffmanSegmentBytes, at, (size_t)nOld - header.nTablesAt);
  memcpy(at, kStandardHuffmanSegment, kStandardHuffmanSegmentBytes);
  memset(m_pInBuf + nNew, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  *pnDataSize = nNew;
  return true;
}

bool CCaptureDecoder::DecodeWithTurboJpeg(const JpegHeader& header, int32_t nDataSize,
                                          int64_t nSequence, HRESULT* phr) {
  // A picture whose sampling TurboJPEG's header reader does not name may still decode to BGRA.
  TurboJpegDecoder::Header th;
  const bool bPlanar = m_turbo.ReadHeader(m_pInBuf, (size_t)nDataSize, &th) && th.bPlanar &&
                       th.nWidth == header.nWidth && th.nHeight == header.nHeight;
  const int nWidth = header.nWidth, nHeight = header.nHeight;
  if (!EnsureOutFrame(nWidth, nHeight)) {
    *phr = E_FAIL;
    return true;
  }
  TurboJpegDecoder::Planes planes;
  if (bPlanar ? !m_turbo.DecodeToPlanes(m_pInBuf, (size_t)nDataSize, th, &planes)
              : !m_turbo.DecodeToBgra(m_pInBuf, (size_t)nDataSize, nWidth, nHeight,
                                      m_pOutFrame->pBits, nWidth * kBgraBytesPerPixel))
    return false;  // a fatal error: libavcodec gets the frame
  int64_t nStamp = nSequence;
  PopPendingSequence(&nStamp);
  *phr = S_OK;
  if (bPlanar) {
    PlaneView view;
    for (int i = 0; i < 3; ++i) {
      view.pData[i] = planes.pData[i];
      view.nStride[i] = planes.nStride[i];
    }
    view.nWidth = nWidth;
    view.nHeight = nHeight;
    view.format = th.bVerticalSubsampling ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
    view.bFullRange = true;
    *phr = ConvertPlanes(view);
  }
  if (SUCCEEDED(*phr)) m_pOutFrame->nSequence = nStamp;
  return true;
}

HRESULT CCaptureDecoder::DecodeWithLibavcodec(int32_t nDataSize, int64_t nSequence) {
  m_pPacket->data = m_pInBuf;
  m_pPacket->size = nDataSize;
  m_pPacket->flags = AV_PKT_FLAG_KEY;
  // The packet is not reference counted, so the codec copies what it keeps.
  const int nSent = avcodec_send_packet(m_pCodecCtx, m_pPacket);
  m_pPacket->data = nullptr;
  m_pPacket->size = 0;
  // No picture (the codec refused the packet or has none yet): the stamp stays queued for the
  // next picture.
  if (nSent < 0) return E_FAIL;
  if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return E_FAIL;
  const HRESULT hr = ConvertPicture(nSequence);
  av_frame_unref(m_pFrame);
  return hr;
}

bool CCaptureDecoder::ReserveInput(const StreamInfo& info, int32_t nDataSize) {
  // The input buffer only grows. It starts at 4 bytes per pixel of the declared size (when
  // that size is usable) and is re-made at the frame's size plus slack whenever a frame and the
  // codec's input padding behind it would not fit.
  if (!m_pInBuf && info.nWidth > 0 && info.nHeight > 0 &&
      (int64_t)info.nWidth * info.nHeight <= kMaxPixels) {
    const int32_t nInitial = info.nWidth * info.nHeight * kBgraBytesPerPixel;
    m_pInBuf = static_cast<uint8_t*>(av_malloc((size_t)nInitial));
    m_nInBufSize = m_pInBuf ? nInitial : 0;
  }
  if (m_nInBufSize - nDataSize < AV_INPUT_BUFFER_PADDING_SIZE) {
    av_freep(&m_pInBuf);
    m_nInBufSize = 0;
    m_pInBuf = static_cast<uint8_t*>(av_malloc((size_t)nDataSize + kSlackBytes));
    if (m_pInBuf) m_nInBufSize = nDataSize + kSlackBytes;
  }
  return m_pInBuf != nullptr;
}

bool CCaptureDecoder::EnsureOutFrame(int nWidth, int nHeight) {
  // A new size re-makes the record and the scaler.
  if (m_pOutFrame &&
      (m_pOutFrame->bmiHeader.biWidth != nWidth || m_pOutFrame->bmiHeader.biHeight != nHeight))
    FreeOutput();
  if (!m_pOutFrame && !CreateOutFrame(nWidth, nHeight)) {
    QX_Log(L"Error: [LumivexDec] LockFrame: Init Failed to New Mem Out Of Memory");
    return false;
  }
  return true;
}

HRESULT CCaptureDecoder::ConvertPicture(int64_t nSequence) {
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
    if (m_pFrame->linesize[i] > 0 && !m_pFrame->data[i]) return E_FAIL;
  const int nWidth = m_pFrame->width, nHeight = m_pFrame->height;
  if (nWidth <= 0 || nHeight <= 0 || (int64_t)nWidth * nHeight > kMaxPixels ||
      m_pFrame->format < 0)
    return E_FAIL;

  int64_t nStamp = nSequence;
  PopPendingSequence(&nStamp);
  if (!EnsureOutFrame(nWidth, nHeight)) return E_FAIL;
  PlaneView view;
  for (int i = 0; i < kMaxViewPlanes; ++i) {
    view.pData[i] = m_pFrame->data[i];
    view.nStride[i] = m_pFrame->linesize[i];
  }
  view.nWidth = nWidth;
  view.nHeight = nHeight;
  view.format = ScalerSourceFormat(m_pFrame, &view.bFullRange);
  const HRESULT hr = ConvertPlanes(view);
  if (SUCCEEDED(hr)) m_pOutFrame->nSequence = nStamp;
  return hr;
}

HRESULT CCaptureDecoder::ConvertPlanes(const PlaneView& view) {
  // A new pixel format or range (another chroma subsampling at the same size) re-makes the
  // scaler.
  if (m_pSwsCtx && (m_nSwsSrcFormat != (int32_t)view.format ||
                    m_bSwsFullRange != (int32_t)view.bFullRange)) {
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
    m_nSwsSrcFormat = -1;
  }
  if (!m_pSwsCtx) {
    m_pSwsCtx = sws_getContext(view.nWidth, view.nHeight, view.format, view.nWidth,
                               view.nHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                               nullptr);
    if (m_pSwsCtx && view.bFullRange) {
      const int* pCoefs = sws_getCoefficients(SWS_CS_DEFAULT);
      if (sws_setColorspaceDetails(m_pSwsCtx, pCoefs, 1, pCoefs, 1, 0, 1 << 16, 1 << 16) < 0) {
        sws_freeContext(m_pSwsCtx);
        m_pSwsCtx = nullptr;
      }
    }
    if (!m_pSwsCtx) return E_FAIL;
    m_nSwsSrcFormat = (int32_t)view.format;
    m_bSwsFullRange = view.bFullRange ? 1 : 0;
  }

  // The scaler is made for every format all the same; libyuv computes the pixels where it has
  // the same conversion.
  const int nDstStride = view.nWidth * kBgraBytesPerPixel;
  if (!m_bLibyuvConversion || !ConvertWithLibyuv(view, m_pOutFrame->pBits, nDstStride)) {
    uint8_t* const dst[4] = {m_pOutFrame->pBits, nullptr, nullptr, nullptr};
    const int dstStride[4] = {nDstStride, 0, 0, 0};
    const int nRows = sws_scale(m_pSwsCtx, view.pData, view.nStride, 0, view.nHeight, dst,
                                dstStride);
    if (nRows != view.nHeight) return E_FAIL;
  }
  return S_OK;
}
