#include "camera/capture_camera_adapter.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "convert/color_converter.h"
#include "decode/capture_decoder.h"
#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "stream/frame_record.h"
#include "stream/pixel_format_table.h"
#include "stream/stream_info.h"

namespace {

// Bytes of slack after the pixels of every frame the adapter allocates.
constexpr int64_t kFrameSlack = 1024;
// Largest pixel block the adapter makes: byte counts stay within 32 bits.
constexpr int64_t kMaxFrameBytes = 0x7FFFFFFF - kFrameSlack;
// Planes of a planar record that the adapter copies and hands out.
constexpr int kPicturePlanes = 3;

// Bytes of a 32-bit picture of width x |height|.
int64_t PackedBlockBytes(int32_t width, int32_t height) {
  return (int64_t)width * std::abs((int64_t)height) * 4;
}

// Copies rows of a plane between two strides: the shorter stride's bytes of each row (the
// picture's row lies within both).
void CopyPlaneRows(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                   int64_t rows) {
  if (dstStride == srcStride) {
    memcpy(dst, src, (size_t)(rows * dstStride));
    return;
  }
  const size_t rowBytes = (size_t)std::min(dstStride, srcStride);
  for (int64_t y = 0; y < rows; ++y)
    memcpy(dst + y * dstStride, src + y * srcStride, rowBytes);
}

}  // namespace

bool CameraFrameShape::operator==(const CameraFrameShape& o) const {
  if (nLayout != o.nLayout || nWidth != o.nWidth || nHeight != o.nHeight ||
      nBitCount != o.nBitCount || nChromaMode != o.nChromaMode)
    return false;
  for (int i = 0; i < 4; ++i) {
    if ((nBytes[i] > 0) != (o.nBytes[i] > 0)) return false;  // the same planes
    // Packed records copy their one block whole: its size and strides are part of the shape.
    if (nLayout == FRAME_LAYOUT_PACKED && (nStride[i] != o.nStride[i] || nBytes[i] != o.nBytes[i]))
      return false;
  }
  return true;
}

bool DescribeCameraFrame(const FrameRecord& f, CameraFrameShape* pShape) {
  if (f.nDataKind != FRAME_DATAKIND_PICTURE) return false;
  CameraFrameShape s;
  s.nLayout = f.nLayout;
  if (f.nLayout == FRAME_LAYOUT_PACKED) {
    const BITMAPINFOHEADER& bh = f.bmiHeader;
    if (!f.pBits || bh.biWidth <= 0 || bh.biHeight == 0 || bh.biHeight == INT32_MIN) return false;
    if (bh.biSizeImage == 0 || (int64_t)bh.biSizeImage > kMaxFrameBytes) return false;
    s.nWidth = bh.biWidth;
    s.nHeight = bh.biHeight;
    s.nBitCount = bh.biBitCount;
    s.nOffset[0] = 0;
    s.nBytes[0] = bh.biSizeImage;
    // Packed records of formats with more than one plane (NV12) give the plane strides after
    // pBits, clear of the bitmap header; they are part of the shape.
    for (int i = 0; i < 4; ++i) s.nStride[i] = f.nStride[i];
  } else if (f.nLayout == FRAME_LAYOUT_PLANAR) {
    if (!f.pPlane[0] || f.nPlaneWidth <= 0 || f.nPlaneHeight <= 0) return false;
    s.nWidth = f.nPlaneWidth;
    s.nHeight = f.nPlaneHeight;
    s.nChromaMode = f.nChromaMode;
    // Chroma planes of 4:2:0 records have (height + 1) / 2 rows (bits 4 to 7 of the chroma
    // mode clear), the luma and alpha planes height rows.
    const int64_t chromaRows = (f.nChromaMode & 0xF0u) ? f.nPlaneHeight : (f.nPlaneHeight + 1) / 2;
    int64_t total = 0;
    // Planes 0 to 2 are the picture; a fourth plane (the opaque alpha plane that 4:2:0 records
    // of the planar path carry) is not handed out.
    for (int i = 0; i < kPicturePlanes; ++i) {
      if (!f.pPlane[i]) continue;
      if (f.nStride[i] <= 0) return false;
      const int64_t rows = (i == 1 || i == 2) ? chromaRows : f.nPlaneHeight;
      s.nStride[i] = f.nStride[i];
      s.nBytes[i] = (int64_t)f.nStride[i] * rows;
      s.nOffset[i] = (int64_t)((intptr_t)f.pPlane[i] - (intptr_t)f.pPlane[0]);
      total += s.nBytes[i];
      if (total > kMaxFrameBytes) return false;
    }
  } else {
    return false;
  }
  *pShape = s;
  return true;
}

FrameRecord* CreateCameraFrame(int32_t width, int32_t height, CameraFrameShape* pShape) {
  if (width <= 0 || height <= 0) width = height = 0;
  const int64_t bytes = PackedBlockBytes(width, height);
  if (bytes > kMaxFrameBytes) return nullptr;
  FrameRecord* f = CreateFrameWithBlock(FRAME_LAYOUT_PACKED, (size_t)(bytes + kFrameSlack));
  if (!f) return nullptr;
  f->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  f->bmiHeader.biWidth = width;
  f->bmiHeader.biHeight = height;
  f->bmiHeader.biPlanes = 1;
  f->bmiHeader.biBitCount = 32;
  f->bmiHeader.biCompression = BI_RGB;
  f->bmiHeader.biSizeImage = (DWORD)bytes;
  CameraFrameShape s;
  s.nWidth = width;
  s.nHeight = height;
  s.nBitCount = 32;
  s.nOffset[0] = 0;
  s.nBytes[0] = bytes;
  *pShape = s;
  return f;
}

void FreeCameraFrame(FrameRecord* f) { FreeFrame(f); }

HRESULT UpdateCameraFrame(FrameRecord** ppFrame, CameraFrameShape* pShape, const FrameRecord& src,
                          bool bCopy) {
  CameraFrameShape s;
  if (!DescribeCameraFrame(src, &s)) return E_FAIL;

  if (!*ppFrame || s != *pShape) {
    // Where each plane goes in the new block: at its offset in src's block when src's planes
    // lie in one block without overlapping (the producer's own arrangement, so a consumer that
    // knows it finds the planes where it expects them), else one after another.
    int64_t offset[4] = {-1, -1, -1, -1};
    int64_t total = 0, lo = 0, hi = 0;
    bool keep = true;
    for (int i = 0; i < 4; ++i) {
      if (s.nBytes[i] <= 0) continue;  // a plane the record lacks
      total += s.nBytes[i];
      lo = std::min(lo, s.nOffset[i]);
      hi = std::max(hi, s.nOffset[i] + s.nBytes[i]);
      for (int j = 0; j < i; ++j)
        if (s.nBytes[j] > 0 && s.nOffset[i] < s.nOffset[j] + s.nBytes[j] &&
            s.nOffset[j] < s.nOffset[i] + s.nBytes[i])
          keep = false;
    }
    // Plane 0 starts the block, so no plane may lie before it; gaps between planes (alignment)
    // are kept only while they are small.
    if (lo < 0 || hi > 2 * total + kFrameSlack || hi > kMaxFrameBytes) keep = false;
    int64_t span = 0;
    for (int i = 0; i < 4; ++i) {
      if (s.nBytes[i] <= 0) continue;
      offset[i] = keep ? s.nOffset[i] : span;
      span = keep ? hi : span + s.nBytes[i];
    }

    // A packed block holds at least a 32-bit picture of the record's size, as the first
    // frame's does, whatever fewer bytes the format's pixels take (NV12, 24-bit RGB).
    if (s.nLayout == FRAME_LAYOUT_PACKED)
      span = std::max(span, std::min(PackedBlockBytes(s.nWidth, s.nHeight), kMaxFrameBytes));
    FrameRecord* f = CreateFrameWithBlock(s.nLayout, (size_t)(span + kFrameSlack));
    if (!f) return E_OUTOFMEMORY;
    uint8_t* const block = s.nLayout == FRAME_LAYOUT_PACKED ? f->pBits : f->pPlane[0];
    *f = src;  // src's description; the pointers are set to the new block below
    f->nFrameType = FRAME_TYPE_PICTURE;
    f->nSequence = 0;
    if (s.nLayout == FRAME_LAYOUT_PACKED) {
      f->pBits = block;
      f->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      f->bmiHeader.biPlanes = 1;
    } else {
      for (int i = 0; i < 4; ++i) {
        f->pPlane[i] = offset[i] >= 0 ? block + offset[i] : nullptr;
        if (!f->pPlane[i]) f->nStride[i] = 0;
      }
    }
    FreeCameraFrame(*ppFrame);
    *ppFrame = f;
    *pShape = s;
    bCopy = true;  // the new block holds nothing yet
  }

  if (bCopy) {
    FrameRecord* f = *ppFrame;
    if (s.nLayout == FRAME_LAYOUT_PACKED) {
      memcpy(f->pBits, src.pBits, (size_t)s.nBytes[0]);
    } else {
      // The record keeps the strides it was made with; a source of the same shape whose
      // strides differ (an aligned record after a plain one) is copied row by row.
      for (int i = 0; i < kPicturePlanes; ++i) {
        if (s.nBytes[i] <= 0) continue;
        CopyPlaneRows(f->pPlane[i], f->nStride[i], src.pPlane[i], src.nStride[i],
                      s.nBytes[i] / s.nStride[i]);
      }
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------

CCaptureCamera::CCaptureCamera() { QX_Log(L"Info: [Capture-Camera] Create ..."); }

// No other thread holds a reference while the object is destroyed.
CCaptureCamera::~CCaptureCamera() NO_THREAD_SAFETY_ANALYSIS {
  QX_Log(L"Info: [Capture-Camera] Destroy ...");
  FreeCameraFrame(m_pCopyFrame);
  m_pCopyFrame = nullptr;
  // Releasing the converter's stream destroys the converter (the adapter holds its only
  // reference), which stops its worker and drops its reference on the source.
  m_pConvStream.Release();
  m_pSrcStream.Release();
}

HRESULT CCaptureCamera::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_CCaptureCamera))
    return scombase::GetInterface(static_cast<scombase::INonDelegatingUnknown*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamEx))
    return scombase::GetInterface(static_cast<ICaptureStreamEx*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamProperty))
    return scombase::GetInterface(static_cast<ICaptureStreamProperty*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureStreamControl))
    return scombase::GetInterface(static_cast<ICaptureStreamControl*>(this), ppv);
  if (IsEqualGUID(riid, IID_ICaptureCamera))
    return scombase::GetInterface(static_cast<ICaptureCamera*>(this), ppv);
  return scombase::CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaptureCamera::Init() {
  QX_Log(L"Info: [Capture-Camera] Init Run ...");
  if (!g_IsInitBaseOk.load()) {
    QX_Log(L"Error: [Capture-Camera] Init Failed g_IsInitBaseOk Is FALSE");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CCaptureCamera::SetOutInfo(uint32_t nFourCC, int32_t nWidth, int32_t nHeight) {
  QX_Log(L"Info: [Capture-Camera] SetOutInfo Run, Width:%d, Height:%d", nWidth, nHeight);
  if (!IsOutputMade(nFourCC, nWidth, nHeight)) {
    wchar_t name[5];
    FourCCToWideChars(nFourCC, name);
    QX_Log(L"Error: [Capture-Camera] SetOutInfo Failed to Unsupported Output FourCC:%ls (0x%08X), "
           L"Width:%d, Height:%d",
           name, (unsigned)nFourCC, nWidth, nHeight);
    return E_INVALIDARG;
  }
  CSingleLock lock(&m_csState);
  m_nOutFourCC = nFourCC;
  m_nOutWidth = nWidth;
  m_nOutHeight = nHeight;
  return S_OK;
}

bool CCaptureCamera::IsOutputMade(uint32_t nFourCC, int32_t nWidth, int32_t nHeight) {
  if (nWidth < 0 || nHeight < 0) return false;
  // A size with a zero in it leaves the size to the source (Start gives the converter the
  // source's size): only the code is asked about.
  if (nWidth == 0 || nHeight == 0) nWidth = nHeight = 1;
  return ColorConverterMakesOutput(nFourCC, nWidth, nHeight);
}

HRESULT CCaptureCamera::SetCaptureStream(IUnknown* pStream) {
  QX_Log(L"Info: [Capture-Camera] SetCaptureStream Run ...");
  if (!pStream) {
    QX_Log(L"Error: [Capture-Camera] SetCaptureStream Failed to pCaptureStream Is NULL");
    return E_FAIL;
  }
  CSingleLock lock(&m_csState);
  if (m_bStarted) {
    QX_Log(L"Error: [Capture-Camera] SetCaptureStream Failed to Is Already Start");
    return E_FAIL;
  }
  m_pSrcStream.Release();
  const HRESULT hrQuery = pStream->QueryInterface(IID_ICaptureStreamEx, m_pSrcStream.PutVoid());
  if (FAILED(hrQuery) || !m_pSrcStream) {
    m_pSrcStream.Release();
    QX_Log(L"Error: [Capture-Camera] SetCaptureStream Failed to Query ICaptureStreamEx ret:0x%08x",
           (unsigned)hrQuery);
    return E_FAIL;
  }
  m_pSrcStream->Init();  // result not looked at: the chain's Start reports a source that fails

  StreamInfo info;
  InitStreamInfo(&info);
  m_pSrcStream->GetStreamInfo(&info);
  if (info.nFourCC == FOURCC_MJPG) {
    // The decoder holds its own reference on the host's stream; the adapter keeps the
    // decoder's stream in place of the host's.
    ComRef<ICaptureStreamEx> dec;
    HRESULT hr = CreateCaptureDecoder(m_pSrcStream.Get(), dec.Put());
    m_pSrcStream.Release();
    if (FAILED(hr) || !dec) return FAILED(hr) ? hr : E_FAIL;
    m_pSrcStream = std::move(dec);
  }
  return S_OK;
}

HRESULT CCaptureCamera::Start() {
  // Start's own lines name Init; the line after each says what happens.
  QX_Log(L"Info: [Capture-Camera] Init Run ...");
  QX_Log(L"Info: [Capture-Camera] Start Run ...");
  CSingleLock lock(&m_csState);
  if (!m_pSrcStream) {
    QX_Log(L"Error: [Capture-Camera] Init Failed to pCaptureStream Is NULL");
    QX_Log(L"Error: [Capture-Camera] Start Failed to No Capture Stream Set");
    return E_FAIL;
  }
  if (m_bStarted) {
    QX_Log(L"Info: [Capture-Camera] Init Is Already Start");
    return S_OK;
  }

  // Without an output size (none set, or one that is not positive) the converter works at the
  // source's size: a converter told 0 x 0 would fail every frame and hand out nothing.
  StreamInfo info;
  InitStreamInfo(&info);
  const bool described = m_pSrcStream->GetStreamInfo(&info) == S_OK;
  int32_t width = m_nOutWidth, height = m_nOutHeight;
  if (width <= 0 || height <= 0) {
    width = info.nWidth;
    height = info.nHeight;
  }
  // A chain that would never hand out a frame is refused before anything starts, so the
  // adapter stays unstarted and takes another source. A source that cannot describe itself
  // is left to the converter's Start, which reports it.
  if (described && (!ColorConverterReadsSource(info.nFourCC) ||
                    !ColorConverterMakesOutput(m_nOutFourCC, width, height))) {
    wchar_t name[5];
    FourCCToWideChars(info.nFourCC, name);
    QX_Log(L"Error: [Capture-Camera] Start Failed to Unsupported Source FourCC:%ls (0x%08X), "
           L"Width:%d, Height:%d",
           name, (unsigned)info.nFourCC, info.nWidth, info.nHeight);
    return E_FAIL;
  }

  // The set-up reference; the converter lives on through the stream that GetOutStream gives.
  ComRef<ICaptureStreamEx> setup;
  HRESULT hr = CreateConverter(setup.Put());
  if (FAILED(hr)) return hr;
  ComRef<ICaptureFilterEx> filter = setup.As<ICaptureFilterEx>(IID_ICaptureFilterEx);
  ComRef<IColorConverterFilter> config = setup.As<IColorConverterFilter>(IID_IColorConverterFilter);
  if (!filter || !config) return E_FAIL;
  // Results are not looked at: GetOutStream below tells whether the converter has its source.
  filter->SetSrcStream(m_pSrcStream.Get());
  config->SetOutFourCC(m_nOutFourCC);
  config->SetOutSize(width, height);

  m_pConvStream.Release();
  filter->GetOutStream(m_pConvStream.Put());
  // Dropping the set-up references destroys the converter when GetOutStream gave nothing.
  config.Release();
  filter.Release();
  setup.Release();
  if (!m_pConvStream) return E_FAIL;

  hr = m_pConvStream->Start();
  if (hr == CAPTURE_E_DEVICE_BUSY || hr == E_FAIL) {
    // The converter stays; a later Start builds a new one.
    QX_Log(L"Error: [Capture-Camera] Start Failed converter stream start:0x%08x", (unsigned)hr);
    return E_FAIL;
  }
  m_bStarted = 1;
  return S_OK;
}

HRESULT CCaptureCamera::CreateConverter(ICaptureStreamEx** ppStream) {
  // The converter's construction may allocate through the standard library: no exception
  // leaves this interface method.
  CColorConverterSourceEx* conv = nullptr;
  try {
    conv = new (std::nothrow) CColorConverterSourceEx();
  } catch (...) {
    conv = nullptr;
  }
  if (!conv) return E_OUTOFMEMORY;
  return conv->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(ppStream));
}

ComRef<ICaptureStreamEx> CCaptureCamera::ConvStream() {
  CSingleLock lock(&m_csState);
  return m_pConvStream;
}

HRESULT CCaptureCamera::LockFrame(FrameRecord** ppFrame) {
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  ComRef<ICaptureStreamEx> conv;
  int32_t width, height;
  {
    CSingleLock lock(&m_csState);
    conv = m_pConvStream;
    width = m_nOutWidth;
    height = m_nOutHeight;
  }
  if (!conv) return E_FAIL;

  CSingleLock lock(&m_csCopy);
  const DWORD self = GetCurrentThreadId();
  // Another thread reads the adapter's frame: it is neither rewritten nor replaced meanwhile.
  if (m_nCopyHolder && m_nCopyHolder != self) return E_FAIL;

  // When the converter gives a frame it keeps its frame lock held until UnlockFrame.
  // Not a ScopedFrameLock: the converter's frame stays locked until the adapter's own
  // UnlockFrame, which gives it back.
  FrameRecord* f = nullptr;
  conv->LockFrame(&f);

  if (!m_pCopyFrame) {
    m_pCopyFrame = CreateCameraFrame(width, height, &m_CopyShape);
    if (!m_pCopyFrame) return E_FAIL;
  }
  if (f) {
    // A stamp not above the last one is not copied; the last stamp follows it all the same.
    if (FAILED(UpdateCameraFrame(&m_pCopyFrame, &m_CopyShape, *f, f->nSequence > m_nLastSeq)))
      return E_FAIL;
    m_nLastSeq = f->nSequence;
  }
  *ppFrame = m_nLastSeq >= 1 ? m_pCopyFrame : nullptr;
  if (*ppFrame) m_nCopyHolder = self;
  return S_OK;
}

HRESULT CCaptureCamera::UnlockFrame(FrameRecord*) {
  ComRef<ICaptureStreamEx> conv = ConvStream();
  CSingleLock lock(&m_csCopy);
  // A thread other than the holder has nothing to give back: the converter's frame lock, if
  // held, is the holder's.
  if (m_nCopyHolder && m_nCopyHolder != GetCurrentThreadId()) return S_OK;
  m_nCopyHolder = 0;
  if (conv) conv->UnlockFrame(nullptr);
  return S_OK;
}

HRESULT CCaptureCamera::GetStreamInfo(StreamInfo* pInfo) {
  if (!pInfo) return E_POINTER;
  // Without a source, or when the source cannot describe itself, there is nothing to tell:
  // success, and the caller's record stays as it was.
  ComRef<ICaptureStreamEx> src;
  uint32_t fourcc;
  int32_t width, height;
  {
    CSingleLock lock(&m_csState);
    src = m_pSrcStream;
    fourcc = m_nOutFourCC;
    width = m_nOutWidth;
    height = m_nOutHeight;
  }
  if (!src) return S_OK;
  StreamInfo info;
  InitStreamInfo(&info);
  if (src->GetStreamInfo(&info) != S_OK) return S_OK;
  // What the converter makes: the output code, and the output size where one is set (Start
  // gives the converter the source's size otherwise).
  if (fourcc) info.nFourCC = fourcc;
  if (width > 0 && height > 0) {
    info.nWidth = width;
    info.nHeight = height;
  }
  memcpy(pInfo, &info, sizeof info);
  return S_OK;
}

HRESULT CCaptureCamera::GetProperty(uint32_t, void*) { return S_OK; }

HRESULT CCaptureCamera::Control(uint32_t nCommand, void* pArg) {
  ComRef<ICaptureStreamEx> conv = ConvStream();
  if (!conv) return E_FAIL;
  ComRef<ICaptureStreamControl> control = conv.As<ICaptureStreamControl>(IID_ICaptureStreamControl);
  if (control) control->Control(nCommand, pArg);  // the converter's answer is not passed back
  return S_OK;
}

// ---------------------------------------------------------------------------------------------

scombase::INonDelegatingUnknown* CreateCaptureCameraInstance(IUnknown*, HRESULT* phr) {
  CCaptureCamera* camera = new (std::nothrow) CCaptureCamera();
  if (!camera) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  static_cast<ICaptureStreamEx*>(camera)->AddRef();
  *phr = S_OK;
  return static_cast<scombase::INonDelegatingUnknown*>(camera);
}
