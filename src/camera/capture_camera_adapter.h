// CCaptureCamera: the camera adapter. The host gives it a capture stream and an output format
// and size; the adapter puts an MJPEG decoder in front of an MJPEG source and a colour
// converter behind the source, and hands out its own copy of the converter's newest frame
// through its own ICaptureStreamEx, the same copy again while nothing newer has come.
//
// Threads and locks: the adapter has no thread of its own (it derives from BaseThread but
// never starts it). SetCaptureStream, SetOutInfo and Start come from the host
// before frames are taken; LockFrame and UnlockFrame come from one consumer thread at a time
// (a second thread asking while the first holds the frame gets nothing); Control may come from
// any thread once Start has run. The converter runs its own worker.
// When LockFrame took a converter frame, the converter's frame lock stays held until the
// adapter's UnlockFrame, so the converter publishes nothing while the consumer reads the
// adapter's frame; the adapter's frame is written only inside LockFrame, on the consumer's
// thread.
//
// The adapter's frame keeps the shape of the converter's frames: a packed record (bitmap
// header, biSizeImage bytes at pBits) for packed targets, a planar record with every plane and
// stride for planar targets. Its nSequence stays 0.
#ifndef CAMERA_CAPTURE_CAMERA_ADAPTER_H
#define CAMERA_CAPTURE_CAMERA_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#include <lumivex/lumivex.h>

#include "base/com_ref.h"
#include "frame/base_thread.h"
#include "frame/crit_sec.h"
#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"

// The class's own lookup GUID, answered with the object's identity.
// {3C8E0F52-9B1D-4F6A-A7E4-5D2B91C06E38}
inline constexpr GUID IID_CCaptureCamera = {
    0x3c8e0f52, 0x9b1d, 0x4f6a, {0xa7, 0xe4, 0x5d, 0x2b, 0x91, 0xc0, 0x6e, 0x38}};

// Where the pixels of a picture record lie: per plane, its offset from the start of the
// record's pixel block (pBits, or pPlane[0]) and its length in bytes (-1 and 0 for a plane the
// record lacks). Planar records have at most three planes here: a fourth (the spare alpha
// plane of aligned 4:2:0 records) is neither copied nor handed out. Two records of equal shape
// hold pictures of the same size, layout and planes, so one can be copied into the other:
// packed records also agree in their block size and strides, planar records may differ in
// strides and offsets.
struct CameraFrameShape {
  uint32_t nLayout = FRAME_LAYOUT_PACKED;
  int32_t nWidth = 0, nHeight = 0;
  uint32_t nBitCount = 0;    // packed records
  uint32_t nChromaMode = 0;  // planar records
  int32_t nStride[4] = {0, 0, 0, 0};
  int64_t nOffset[4] = {-1, -1, -1, -1};
  int64_t nBytes[4] = {0, 0, 0, 0};
  bool operator==(const CameraFrameShape& o) const;
  bool operator!=(const CameraFrameShape& o) const { return !(*this == o); }
};

// The shape of a picture record: false for coded bytes, a missing pixel pointer, a size that
// is not positive, a stride that does not hold a row, or sizes beyond 32-bit byte counts.
bool DescribeCameraFrame(const FrameRecord& frame, CameraFrameShape* pShape);

// The adapter's first frame: a packed 32-bit record of width x height (0 x 0 for sizes that
// are not positive) whose pixel block has biSizeImage + 1024 bytes. Null when the memory cannot
// be had or the size is beyond 32-bit byte counts. *pShape receives its shape.
FrameRecord* CreateCameraFrame(int32_t width, int32_t height, CameraFrameShape* pShape);
// Frees the pixel block and the record; null is ignored.
void FreeCameraFrame(FrameRecord* pFrame);
// Brings *ppFrame (of shape *pShape) to the shape of src, making a new record and block when
// the shape differs, and copies src's pixels when bCopy is set or the shape changed (a new
// block holds nothing of its own yet). A new record takes src's strides, and its planes keep
// their offsets inside the block when src's planes lie in one block; later sources of the same
// shape are copied plane by plane, row by row where the strides differ. A packed record's block
// holds at least width x height x 4 bytes and the slack, whatever fewer its pixels take. The
// record's nSequence stays 0. E_FAIL leaves everything as it was when src is no readable
// picture; E_OUTOFMEMORY when a new block cannot be had.
HRESULT UpdateCameraFrame(FrameRecord** ppFrame, CameraFrameShape* pShape, const FrameRecord& src,
                          bool bCopy);

// The class table's create function for the camera adapter: a new adapter holding one
// reference, with 0 in *phr; null with E_OUTOFMEMORY when it cannot be allocated.
scombase::INonDelegatingUnknown* CreateCaptureCameraInstance(IUnknown* pOuter, HRESULT* phr);

class CCaptureCamera : public scombase::CUnknown,
                       public BaseThread,
                       public ICaptureStreamEx,
                       public ICaptureStreamProperty,
                       public ICaptureStreamControl,
                       public ICaptureCamera {
 public:
  CCaptureCamera();
  ~CCaptureCamera() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ICaptureStreamEx
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) override;
  // The source's description with the output format and size: what the adapter hands out.
  // 0 in every case; nothing is written without a source or when the source's own call fails.
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) override;
  // ICaptureStreamProperty: answers 0 and writes nothing.
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) override;
  // ICaptureStreamControl: passed on to the converter.
  HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) override;
  // ICaptureCamera
  HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown* pStream) override;
  // The output code and size; 0 x 0 (or a size with a zero) is the source's size. An output
  // no conversion makes (a code without a row in the pixel-format table, a negative size, a
  // size whose frames cannot be held) is refused with E_INVALIDARG and an error line, and the
  // earlier settings stay.
  HRESULT STDMETHODCALLTYPE SetOutInfo(uint32_t nFourCC, int32_t nWidth, int32_t nHeight) override;

 private:
  // A new colour converter, its ICaptureStreamEx holding the one reference, in *ppStream;
  // E_OUTOFMEMORY when it cannot be made.
  static HRESULT CreateConverter(ICaptureStreamEx** ppStream);
  // Whether the converter makes frames of that code at that size (a size with a zero in it
  // being the source's).
  static bool IsOutputMade(uint32_t nFourCC, int32_t nWidth, int32_t nHeight);

  // The stream reference that LockFrame, UnlockFrame and Control use, taken under m_csState.
  ComRef<ICaptureStreamEx> ConvStream() EXCLUDES(m_csState);

  // Guards the streams, the output settings and the started flag: SetCaptureStream,
  // SetOutInfo and Start hold it for their whole span, so Starts from several host threads
  // build one converter; the frame and command calls take a reference under it and call the
  // converter outside it.
  CCritSec m_csState;
  ComRef<ICaptureStreamEx> m_pSrcStream GUARDED_BY(m_csState);   // the host's stream or the decoder in front of it
  ComRef<ICaptureStreamEx> m_pConvStream GUARDED_BY(m_csState);  // the only reference on the converter
  uint32_t m_nOutFourCC GUARDED_BY(m_csState) = FOURCC_BGRA;
  int32_t m_nOutWidth GUARDED_BY(m_csState) = 0;
  int32_t m_nOutHeight GUARDED_BY(m_csState) = 0;
  uint32_t m_bStarted GUARDED_BY(m_csState) = 0;  // set by a successful Start, never cleared

  // Guards the adapter's frame and who holds it. LockFrame and UnlockFrame hold it for their
  // span, calling the converter inside it (this lock comes before the converter's frame lock).
  CCritSec m_csCopy;
  FrameRecord* m_pCopyFrame GUARDED_BY(m_csCopy) = nullptr;  // owned
  int64_t m_nLastSeq GUARDED_BY(m_csCopy) = -1;  // nSequence of the last converter frame taken
  CameraFrameShape m_CopyShape GUARDED_BY(m_csCopy);  // shape of m_pCopyFrame
  // The thread that was handed m_pCopyFrame and has not unlocked it yet, 0 for none. While it
  // reads, another thread's LockFrame takes nothing and its UnlockFrame gives nothing back.
  DWORD m_nCopyHolder GUARDED_BY(m_csCopy) = 0;
  LiveObject m_live{kLiveCamera};
};

#endif  // CAMERA_CAPTURE_CAMERA_ADAPTER_H
