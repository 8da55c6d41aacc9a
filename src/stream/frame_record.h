// The frame-record module: the one allocator and the one free rule of the FrameRecords that the
// system makes and hands out through LockFrame, the converter's record shapes and the planar
// copy, and the one description of a record's planes against its pixel format.
//
// Every record made here is two separate heap blocks: the 144-byte record (all bytes zeroed,
// then nFrameType FRAME_TYPE_PICTURE and nDataKind FRAME_DATAKIND_PICTURE) and one block that
// holds every plane (or the coded bytes) of the record. FreeFrame releases any of them: the
// block of its shape (pBits for a packed picture, pPlane[0] for a planar one, pData for coded
// bytes), then the record.
//
// Creation never returns a partial record: a size that is not positive, a size whose byte count
// does not fit in 32-bit signed arithmetic, or a failed allocation gives null (and nothing is
// leaked). The operations take no locks; their callers hold whatever lock guards the records.
#ifndef STREAM_FRAME_RECORD_H
#define STREAM_FRAME_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include <lumivex/capture_stream.h>

// Bytes of slack after the last plane of the 4:2:0 records (CreateYUV12Frame and
// CreateYUV12FrameAligned); the slack is not initialised.
constexpr int kYUV12FrameSlack = 512;

// Planar 4:2:0 record (nLayout 1, nChromaMode 0) of width x height. Strides width, cw, cw, width
// with cw = (width + 1) / 2; pPlane[3] stays null. The block holds, in this order, the luma plane
// (pPlane[0], every byte 16), pPlane[2] and then pPlane[1] (each (height + 1) / 2 rows of cw bytes,
// every byte 128), then the slack: a black picture. pPlane[1] is Cr and pPlane[2] Cb, which
// nPlaneOrder FRAME_PLANE_ORDER_CR_CB states. nSequence and the field at offset 128 are -1.
FrameRecord* CreateYUV12Frame(int width, int height);

// As CreateYUV12Frame, with the luma stride S rounded up to a multiple of 16 and an alpha plane:
// strides S, (S + 1) / 2, (S + 1) / 2, S; nPlaneWidth stays width. The block holds the luma plane
// (16), pPlane[2] (128), pPlane[1] (128), pPlane[3] (S x height bytes of 255), then the slack.
FrameRecord* CreateYUV12FrameAligned(int width, int height);

// A record for the converter's target, with layout and format as the pixel-format table gives
// for the target code (format is an AVPixelFormat value). The new record (or null) is stored
// through ppFrame. nSequence stays 0. The pixel block is width x height x 8 bytes and is not
// initialised.
// - Layout 0: bmiHeader with biSize 40, biWidth width, biHeight height, biPlanes 0, biBitCount 24
//   for AV_PIX_FMT_RGB24 and AV_PIX_FMT_BGR24 and 32 otherwise, biCompression 0, biSizeImage
//   biBitCount x width x height / 8; pBits is the block.
//   For AV_PIX_FMT_NV12 (two planes in one block) the luma plane starts at pBits with a stride of
//   width bytes and the interleaved chroma plane (Cb, Cr pairs; (height + 1) / 2 rows) follows it
//   directly at pBits + width x height with a stride of 2 x ((width + 1) / 2) bytes; biBitCount
//   is 12 and biSizeImage the bytes of both planes. The bitmap header overlaps pPlane, so the
//   record describes the planes by nStride[0] (luma stride) and nStride[1] (chroma stride); a
//   reader finds the chroma plane at pBits + nStride[0] x biHeight.
// - Layout 1: nPlaneWidth, nPlaneHeight; nStride[0] 2 x width for the packed 4:2:2 formats
//   (AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422), else width; pPlane[0] is the block. Only for
//   AV_PIX_FMT_YUV420P are the chroma planes set: strides (width + 1) / 2, pPlane[1] (Cb)
//   directly after the luma plane and pPlane[2] (Cr) after it.
// - Any other layout: only the common settings and nLayout (no pixel block).
void CreateFrame(int layout, int format, int width, int height, FrameRecord** ppFrame);
// Whether CreateFrame makes picture records of width x height: both positive, and the block
// within 32-bit signed byte counts. Every other record of the converter's paths is smaller.
bool CreateFrameFits(int width, int height);

// A record of the given shape whose block is nBlockBytes bytes (not initialised), for records
// whose header the caller fills: layout FRAME_LAYOUT_PACKED puts the block at pBits,
// FRAME_LAYOUT_PLANAR at pPlane[0], FRAME_LAYOUT_CODED (nDataKind FRAME_DATAKIND_CODED) at pData
// with nDataCapacity set. Null for another layout, a size of 0 or above INT32_MAX, or no memory.
FrameRecord* CreateFrameWithBlock(uint32_t layout, size_t nBlockBytes);

// Frees any record made here: the block of its shape (pBits for a packed picture, pPlane[0] for
// a planar one, pData for coded bytes, none for a record made without one), then the record.
// Null is ignored.
void FreeFrame(FrameRecord* pFrame);
// The same, under the name the planar path gives it.
inline void FreeYUV12Frame(FrameRecord* pFrame) { FreeFrame(pFrame); }

// Copies the pixel contents of one planar record into another that has its own planes, row by
// row at each side's stride with the destination's stride as the row length (one block per
// plane when the strides are equal). The luma rows are dst's nPlaneHeight; the chroma rows are
// that many when any of bits 4 to 7 of src's nChromaMode is set, else half of it rounded up; the
// alpha plane is copied only when both records have one. Precondition: src's strides are at
// least dst's. Nothing happens when either pointer is null or the nDataKind values differ; a
// plane that either record lacks is not copied. No field of dst changes.
void CopyYUV12Frame(FrameRecord* pDst, const FrameRecord* pSrc);

// The pixel block allocator of the records (64-byte aligned, for the SIMD code of the
// conversion libraries), also for other memory that lives beside them. FreeFrameBlock(null) is
// ignored.
uint8_t* AllocFrameBlock(size_t nBytes);
void FreeFrameBlock(uint8_t* pBlock);

// ---- describing a record's planes ------------------------------------------------------------

// How a pixel format of the pixel-format table lays out its pixels.
struct FormatShape {
  int nPlanes;      // 1, 2 (luma + interleaved chroma) or 3 (luma, Cb, Cr)
  int nBytes0;      // bytes per pixel of plane 0
  bool bHalfX;      // chroma is shared by pairs of columns
  bool bHalfY;      // chroma is shared by pairs of rows
  bool bPacked422;  // Y/Cb/Y/Cr in one plane: rows are read in whole 4-byte pairs
};

// The shape of an AVPixelFormat value of the table; false for any other value.
bool ShapeOf(int32_t fmt, FormatShape* s);

// One plane of a picture as stored: first stored row, stride, rows, and the memory of the
// record that contains it ([pLo, pHi)), within which every read must stay.
struct PlaneMem {
  const uint8_t* p = nullptr;
  int64_t stride = 0;
  int64_t rows = 0;
  const uint8_t* pLo = nullptr;
  const uint8_t* pHi = nullptr;
};

// A picture's size and planes: luma, then Cb and Cr (or the interleaved chroma plane at index
// 1), whatever order the record keeps them in.
struct FramePlanes {
  int32_t width = 0;
  int32_t height = 0;  // rows of the picture, whatever the sign of biHeight
  PlaneMem plane[3];
};

// Why a record cannot be read as a picture of the format.
enum FrameCheck : int {
  kFrameOk = 0,
  kFrameNotPicture = -1,   // coded bytes, or a layout that is neither packed nor planar
  kFrameBadFormat = -2,    // not a format of the table
  kFrameEmpty = -3,        // width or height not positive
  kFrameNoPixels = -4,     // a plane the format needs is missing (half a set of chroma planes)
  kFrameTooSmall = -5,     // strides below a row, or pixel bytes below what the header claims
  kFrameBadHeader = -6,    // bytes per pixel of another format
  kFrameTooLarge = -7,     // byte counts beyond 32-bit signed arithmetic
};

// Describes the planes of record f as a picture of format fmt (an AVPixelFormat of the table)
// and checks that every plane the format needs is present and holds its rows:
// - layout 0 by its bitmap header (biSizeImage the bytes at pBits, or with biSizeImage 0 and
//   biCompression BI_RGB the tight size of the picture, as Windows defines it; a multi-plane format in one
//   block in its standard arrangement: NV12's chroma pairs after luma, YV12's Cr plane after
//   luma and its Cb plane after that);
// - layout 1 by its plane pointers and strides (Cb and Cr where its nPlaneOrder puts them);
//   every plane the format needs must be named (kFrameNoPixels otherwise): a planar record
//   gives no size for its block, so unnamed chroma is not looked for after the luma plane. The
//   planes must hold the rows the record describes; that cannot be checked here.
// Returns kFrameOk with *pOut filled, or the reason it cannot be read safely.
FrameCheck DescribeFrame(const FrameRecord& f, int32_t fmt, FramePlanes* pOut);

#endif  // STREAM_FRAME_RECORD_H
