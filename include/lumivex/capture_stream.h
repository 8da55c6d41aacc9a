// The capture stream contract shared by the host's sources, the filters, the camera adapter
// and the player: the stream description, the frame record, the stream interfaces, result
// codes and control commands.
//
// Concurrency contract of every stream:
// - LockFrame, UnlockFrame and GetStreamInfo come from one consumer thread at a time; a
//   producer's own worker (if it has one) writes frames meanwhile.
// - From a LockFrame that gave a frame until the matching UnlockFrame the record and its pixels
//   stay valid and unchanged: the producer holds its frame lock for that span. A consumer
//   calls UnlockFrame exactly once after every LockFrame, with null when it got no frame.
// - A frame is new for a consumer only when its nSequence is greater than the last one that
//   consumer took (starting from 0); a producer may hand the same frame out again.
// - The producer owns every FrameRecord it hands out; consumers never free or keep them.
// - Control may come from any thread while a worker runs.
// - The colour converter's hold on a frame belongs to the object, not to the calling thread:
//   an UnlockFrame from another thread ends it; a second LockFrame while a frame is held
//   answers E_FAIL with no frame and takes nothing; Control(1) and the final Release complete
//   even while a frame is held (after the final Release the record is invalid). Control(1)
//   sent from inside a call that the converter's worker made (a source's LockFrame) returns
//   without waiting for that worker, which ends after the call has returned to it.
#ifndef LUMIVEX_CAPTURE_STREAM_H
#define LUMIVEX_CAPTURE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "lvx_types.h"

// ---------------------------------------------------------------------------------------------
// Result codes of the stream interfaces.
#define CAPTURE_S_NOTHING_TO_FORWARD ((HRESULT)1)  // GetProperty of a filter: no upstream answer
#define CAPTURE_S_NOT_READY ((HRESULT)1010)         // Init of a host source: will call back
#define CAPTURE_E_DEVICE_BUSY ((HRESULT)0x88080001) // Start of a camera: device used elsewhere

// Control command codes (argument null unless said otherwise).
#define CAPTURE_CMD_STOP 0x1u               // stop and wait for the worker, then pass on
#define CAPTURE_CMD_STOP_SIGNAL_3 0x3u      // signal the worker to stop, then pass on
#define CAPTURE_CMD_STOP_SIGNAL_4 0x4u      // the same as 3
#define CAPTURE_CMD_PROBE 0x10009u          // a converter answers 0 itself
#define CAPTURE_CMD_PACED_PULL 0x30000u     // converter: convert inside LockFrame, paced
#define CAPTURE_CMD_SET_FRAMERATE 0x30008u  // argument: const double* frames per second

// Property block read through ICaptureStreamProperty::GetProperty.
#define CAPTURE_PROPERTY_BLOCK_SIZE 4096
#define CAPTURE_PROPERTY_KIND_ROW_MARK 7  // StreamInfo.nTopDownMark tells the row order
#define CAPTURE_PROPERTY_KIND_DEFERRED 2  // no conversion inside a filter's Start

// StreamInfo.nTopDownMark value meaning "first row in memory is the top row".
#define STREAMINFO_TOPDOWN_MARK 888888u

// Four-character codes the system names.
#define FOURCC_BGRA LvxFourCC('B', 'G', 'R', 'A')
#define FOURCC_ARGB LvxFourCC('A', 'R', 'G', 'B')
#define FOURCC_ABGR LvxFourCC('A', 'B', 'G', 'R')
#define FOURCC_RGBA LvxFourCC('R', 'G', 'B', 'A')
#define FOURCC_RGB LvxFourCC('R', 'G', 'B', ' ')
#define FOURCC_RB10 LvxFourCC('R', 'B', '1', '0')
#define FOURCC_MJPG LvxFourCC('M', 'J', 'P', 'G')
#define FOURCC_YUY2 LvxFourCC('Y', 'U', 'Y', '2')
#define FOURCC_UYVY LvxFourCC('U', 'Y', 'V', 'Y')
#define FOURCC_yuv2 LvxFourCC('y', 'u', 'v', '2')
#define FOURCC_YUV2 LvxFourCC('Y', 'U', 'V', '2')
#define FOURCC_YV12 LvxFourCC('Y', 'V', '1', '2')
#define FOURCC_NV12 LvxFourCC('N', 'V', '1', '2')

// ---------------------------------------------------------------------------------------------
// StreamInfo: the 2288-byte description of a stream's frames. The system reads only the named
// fields; every byte marked host's belongs to the host's sources and is carried unchanged.
struct StreamInfo {
  uint32_t nHost0;           // 0, default 0
  int32_t nHost4;            // 4, default -1
  uint32_t nHost8;           // 8
  uint32_t nFourCC;          // 12: pixel format of the delivered frames
  int32_t nHost16;           // 16, default -1
  uint8_t bHost20[4];        // 20
  uint8_t bHost24[512];      // 24
  uint64_t nHost536;         // 536
  uint32_t nHost544;         // 544
  uint8_t bHost548[4];       // 548
  int32_t nWidth;            // 552: width in pixels
  int32_t nHeight;           // 556: height in pixels
  double dFrameRate;         // 560: frames per second
  uint8_t bHost568[96];      // 568
  int32_t nOrigWidth;        // 664: full picture the crop rectangle refers to; 0 = this one
  int32_t nOrigHeight;       // 668
  uint8_t bHost672[136];     // 672
  uint64_t nHost808;         // 808
  uint64_t nHost816;         // 816
  uint32_t nHost824;         // 824, default 2
  uint32_t nHost828;         // 828, default 2
  uint32_t nHost832;         // 832
  uint8_t bHost836[4];       // 836
  uint64_t nHost840;         // 840
  uint32_t nHost848;         // 848
  uint8_t bHost852[4];       // 852
  uint64_t nHost856;         // 856
  uint64_t nHost864;         // 864
  int32_t nHost872;          // 872, default -1
  uint32_t nHost876[4];      // 876
  uint8_t bHost892[48];      // 892
  uint32_t nColorSpace;      // 940: 1 = BT.709 towards a BGRA target
  uint32_t nTopDownMark;     // 944: STREAMINFO_TOPDOWN_MARK = top row first, else bottom first
  uint8_t bHost948[36];      // 948
  uint8_t bHost984[600];     // 984: two 256-byte areas, then 88 bytes
  uint32_t nHost1584;        // 1584
  uint8_t bHost1588[4];      // 1588
  uint64_t nHost1592;        // 1592
  uint8_t bHost1600[128];    // 1600
  uint64_t nHost1728[5];     // 1728
  uint8_t bHost1768[520];    // 1768
};
static_assert(sizeof(StreamInfo) == 2288, "StreamInfo is 2288 bytes");

// Default initialisation, which every holder applies before a record is filled: all 2288 bytes
// zero, then -1 at offsets 4, 16 and 872 and 2 at offsets 824 and 828.
inline void InitStreamInfo(StreamInfo* pInfo) {
  memset(pInfo, 0, sizeof *pInfo);
  pInfo->nHost4 = -1;
  pInfo->nHost16 = -1;
  pInfo->nHost872 = -1;
  pInfo->nHost824 = 2;
  pInfo->nHost828 = 2;
}
static_assert(offsetof(StreamInfo, nHost4) == 4, "layout");
static_assert(offsetof(StreamInfo, nFourCC) == 12, "layout");
static_assert(offsetof(StreamInfo, nHost16) == 16, "layout");
static_assert(offsetof(StreamInfo, bHost24) == 24, "layout");
static_assert(offsetof(StreamInfo, nHost536) == 536, "layout");
static_assert(offsetof(StreamInfo, nWidth) == 552, "layout");
static_assert(offsetof(StreamInfo, nHeight) == 556, "layout");
static_assert(offsetof(StreamInfo, dFrameRate) == 560, "layout");
static_assert(offsetof(StreamInfo, bHost568) == 568, "layout");
static_assert(offsetof(StreamInfo, nOrigWidth) == 664, "layout");
static_assert(offsetof(StreamInfo, nOrigHeight) == 668, "layout");
static_assert(offsetof(StreamInfo, nHost808) == 808, "layout");
static_assert(offsetof(StreamInfo, nHost824) == 824, "layout");
static_assert(offsetof(StreamInfo, nHost828) == 828, "layout");
static_assert(offsetof(StreamInfo, nHost840) == 840, "layout");
static_assert(offsetof(StreamInfo, nHost856) == 856, "layout");
static_assert(offsetof(StreamInfo, nHost872) == 872, "layout");
static_assert(offsetof(StreamInfo, nHost876) == 876, "layout");
static_assert(offsetof(StreamInfo, bHost892) == 892, "layout");
static_assert(offsetof(StreamInfo, nColorSpace) == 940, "layout");
static_assert(offsetof(StreamInfo, nTopDownMark) == 944, "layout");
static_assert(offsetof(StreamInfo, bHost948) == 948, "layout");
static_assert(offsetof(StreamInfo, bHost984) == 984, "layout");
static_assert(offsetof(StreamInfo, nHost1584) == 1584, "layout");
static_assert(offsetof(StreamInfo, nHost1592) == 1592, "layout");
static_assert(offsetof(StreamInfo, bHost1600) == 1600, "layout");
static_assert(offsetof(StreamInfo, nHost1728) == 1728, "layout");
static_assert(offsetof(StreamInfo, bHost1768) == 1768, "layout");

// ---------------------------------------------------------------------------------------------
// FrameRecord: the 144-byte record LockFrame hands out, owned by the producing stream.
// Bytes 16..79 hold one of three shapes, chosen by nDataKind and nLayout.
#define FRAME_TYPE_PICTURE 2u  // nFrameType of every frame the system produces
#define FRAME_DATAKIND_CODED 0u
#define FRAME_DATAKIND_PICTURE 1u
#define FRAME_LAYOUT_PACKED 0u
#define FRAME_LAYOUT_PLANAR 1u
#define FRAME_LAYOUT_CODED 2u
// nChromaMode: 0 is 4:2:0; with any of bits 4..7 set the chroma planes have as many rows as luma.
#define FRAME_CHROMA_MODE_420 0u
#define FRAME_CHROMA_FULL_ROWS_MASK 0xF0u
// YV12 (planar 4:2:0) records: pPlane[0] is Y; which chroma plane stands at pPlane[1] is told
// by nPlaneOrder. The rule is pPlane[1] Cb and pPlane[2] Cr (FRAME_PLANE_ORDER_CB_CR, 0, which
// every record that leaves the field zero states); a producer that stores them the other way
// round says so with FRAME_PLANE_ORDER_CR_CB. The colour converter's scaling path writes Cb at
// pPlane[1] (order CB_CR); its planar 4:2:0 path writes Cr at pPlane[1] (order CR_CB). Readers
// take the planes through FrameCbPlane and FrameCrPlane below and never guess from addresses.
#define FRAME_PLANE_ORDER_CB_CR 0u
#define FRAME_PLANE_ORDER_CR_CB 1u
// nReserved128 of the converter's 4:2:0 records (every other record the system makes has 0).
#define FRAME_RESERVED128_YUV420 ((int64_t)-1)

struct FrameRecord {
  uint32_t nFrameType;  // 0: FRAME_TYPE_PICTURE in every frame the system produces
  uint32_t nDataKind;   // 4: FRAME_DATAKIND_PICTURE or FRAME_DATAKIND_CODED
  uint32_t nLayout;     // 8: FRAME_LAYOUT_*
  uint32_t nReserved12; // 12
  union {
    struct {  // packed picture (nLayout 0)
      BITMAPINFOHEADER bmiHeader;  // 16
      uint8_t* pBits;              // 56: rows of width * biBitCount / 8 bytes, no padding
      // NV12 in one block (biBitCount 12): height luma rows of nStride[0] bytes, then
      // (height + 1) / 2 rows of Cb, Cr pairs of nStride[1] bytes; biSizeImage is both planes.
    };
    struct {  // planar picture (nLayout 1)
      uint32_t nChromaMode;  // 16: bits 4..7 zero = chroma has (height + 1) / 2 rows
      uint32_t nPlaneOrder;  // 20: FRAME_PLANE_ORDER_*: which chroma plane is pPlane[1]
      uint8_t* pPlane[4];    // 24: luma, two chroma planes, alpha; pPlane[0] starts the block
      int32_t nPlaneWidth;   // 56
      int32_t nPlaneHeight;  // 60
      int32_t nStride[4];    // 64: bytes per row of each plane
    };
    struct {  // coded bytes (nDataKind 0)
      uint8_t* pData;         // 16
      int32_t nDataSize;      // 24
      int32_t nDataCapacity;  // 28
      uint8_t* pExtra;        // 32
      uint8_t bReserved40[16];// 40
      int32_t nExtraSize;     // 56
    };
  };
  uint8_t bReserved80[40];  // 80
  int64_t nSequence;        // 120: the source's stamp, >= 1 for a real frame
  int64_t nReserved128;     // 128: FRAME_RESERVED128_YUV420 in the converter's 4:2:0 frames, else 0
  uint32_t nReserved136;    // 136
  uint32_t nReserved140;    // 140
};
static_assert(sizeof(FrameRecord) == 144, "FrameRecord is 144 bytes");
static_assert(offsetof(FrameRecord, nFrameType) == 0, "layout");
static_assert(offsetof(FrameRecord, nDataKind) == 4, "layout");
static_assert(offsetof(FrameRecord, nLayout) == 8, "layout");
static_assert(offsetof(FrameRecord, bmiHeader) == 16, "layout");
static_assert(offsetof(FrameRecord, pBits) == 56, "layout");
static_assert(offsetof(FrameRecord, nChromaMode) == 16, "layout");
static_assert(offsetof(FrameRecord, nPlaneOrder) == 20, "layout");
static_assert(offsetof(FrameRecord, pPlane) == 24, "layout");
static_assert(offsetof(FrameRecord, nPlaneWidth) == 56, "layout");
static_assert(offsetof(FrameRecord, nPlaneHeight) == 60, "layout");
static_assert(offsetof(FrameRecord, nStride) == 64, "layout");
static_assert(offsetof(FrameRecord, pData) == 16, "layout");
static_assert(offsetof(FrameRecord, nDataSize) == 24, "layout");
static_assert(offsetof(FrameRecord, nDataCapacity) == 28, "layout");
static_assert(offsetof(FrameRecord, pExtra) == 32, "layout");
static_assert(offsetof(FrameRecord, nExtraSize) == 56, "layout");
static_assert(offsetof(FrameRecord, nSequence) == 120, "layout");
static_assert(offsetof(FrameRecord, nReserved128) == 128, "layout");
static_assert(offsetof(FrameRecord, nReserved136) == 136, "layout");

// The Cb and Cr planes of a planar 4:2:0 record (and their strides), by its nPlaneOrder.
inline uint8_t* FrameCbPlane(const FrameRecord& f) {
  return f.nPlaneOrder == FRAME_PLANE_ORDER_CR_CB ? f.pPlane[2] : f.pPlane[1];
}
inline uint8_t* FrameCrPlane(const FrameRecord& f) {
  return f.nPlaneOrder == FRAME_PLANE_ORDER_CR_CB ? f.pPlane[1] : f.pPlane[2];
}
inline int32_t FrameCbStride(const FrameRecord& f) {
  return f.nPlaneOrder == FRAME_PLANE_ORDER_CR_CB ? f.nStride[2] : f.nStride[1];
}
inline int32_t FrameCrStride(const FrameRecord& f) {
  return f.nPlaneOrder == FRAME_PLANE_ORDER_CR_CB ? f.nStride[1] : f.nStride[2];
}

// ---------------------------------------------------------------------------------------------
// Stream interfaces. Every method returns an HRESULT and never throws.

// {9057B826-4766-4B77-9D13-E62177C155B4}
inline constexpr IID IID_ICaptureStreamEx = {
    0x9057b826, 0x4766, 0x4b77, {0x9d, 0x13, 0xe6, 0x21, 0x77, 0xc1, 0x55, 0xb4}};
struct ICaptureStreamEx : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                 // slot 3
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;                                // slot 4
  virtual HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** ppFrame) = 0;       // slot 5
  virtual HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord* pFrame) = 0;       // slot 6
  virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* pInfo) = 0;       // slot 7

 protected:
  ~ICaptureStreamEx() = default;
};

// {0F74F37F-4C93-403D-9884-05C20E48F590}
inline constexpr IID IID_ICaptureStreamControl = {
    0x0f74f37f, 0x4c93, 0x403d, {0x98, 0x84, 0x05, 0xc2, 0x0e, 0x48, 0xf5, 0x90}};
struct ICaptureStreamControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Control(uint32_t nCommand, void* pArg) = 0;  // slot 3

 protected:
  ~ICaptureStreamControl() = default;
};

// {607A18FE-5527-49C9-92D6-59ECB3E7BDF3}
inline constexpr IID IID_ICaptureStreamProperty = {
    0x607a18fe, 0x5527, 0x49c9, {0x92, 0xd6, 0x59, 0xec, 0xb3, 0xe7, 0xbd, 0xf3}};
struct ICaptureStreamProperty : IUnknown {
  // pBlock: caller-owned, CAPTURE_PROPERTY_BLOCK_SIZE bytes, zeroed by the caller.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(uint32_t nId, void* pBlock) = 0;  // slot 3

 protected:
  ~ICaptureStreamProperty() = default;
};

// {AFB5A9AF-08DC-4E63-8C7E-2819CC6421A6}
inline constexpr IID IID_ICaptureFilterEx = {
    0xafb5a9af, 0x08dc, 0x4e63, {0x8c, 0x7e, 0x28, 0x19, 0xcc, 0x64, 0x21, 0xa6}};
struct ICaptureFilterEx : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSrcStream(ICaptureStreamEx* pStream) = 0;   // slot 3
  virtual HRESULT STDMETHODCALLTYPE GetOutStream(ICaptureStreamEx** ppStream) = 0; // slot 4

 protected:
  ~ICaptureFilterEx() = default;
};

// The IUnknown of a host object through its ICaptureStreamEx, for the calls that take an
// IUnknown* (ILumivex::SetCaptureStream, ICaptureCamera::SetCaptureStream). An object that
// implements ICaptureStreamEx and a second interface (ICaptureStreamControl, say) has two
// IUnknown bases, so passing a pointer to it as IUnknown* is ambiguous and does not compile:
//   camera->SetCaptureStream(LvxStreamUnknown(&source));
// The module asks the object for IID_ICaptureStreamEx itself, so any of its IUnknowns serves.
inline IUnknown* LvxStreamUnknown(ICaptureStreamEx* pStream) { return pStream; }

struct ILumivexOwn;

// A host source's owner interface: a source whose Init answers CAPTURE_S_NOT_READY calls
// OnStreamReady on the attached owner once it can deliver frames.
// {53E2552C-E389-4C82-AD67-1CE57D9A8818}
inline constexpr IID IID_ICaptureStreamOwner = {
    0x53e2552c, 0xe389, 0x4c82, {0xad, 0x67, 0x1c, 0xe5, 0x7d, 0x9a, 0x88, 0x18}};
struct ICaptureStreamOwner : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AttachOwner(ILumivexOwn* pOwner) = 0;  // slot 3
  virtual HRESULT STDMETHODCALLTYPE DetachOwner(ILumivexOwn* pOwner) = 0;  // slot 4

 protected:
  ~ICaptureStreamOwner() = default;
};

#endif  // LUMIVEX_CAPTURE_STREAM_H
