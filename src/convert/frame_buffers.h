// The colour converter's frame buffers: creation, release and copying of the FrameRecords that
// the converter allocates itself and hands out through LockFrame.
//
// Every operation here allocates a record and its pixel memory as two separate heap blocks: the
// 144-byte record (all bytes zeroed, then nFrameType 2 and nDataKind FRAME_DATAKIND_PICTURE) and
// one block that holds every plane of the record. The pixel block starts at pBits (layout 0) or
// pPlane[0] (layout 1) and is released with FreeFrameBlock; the record with delete.
//
// Creation never returns a partial record: a size that is not positive, a size whose byte count
// does not fit in 32-bit signed arithmetic, or a failed allocation gives null (and nothing is
// leaked). The operations take no locks; their callers hold whatever lock guards the records.
#ifndef CONVERT_FRAME_BUFFERS_H
#define CONVERT_FRAME_BUFFERS_H

#include <stddef.h>
#include <stdint.h>

#include <lumivex/capture_stream.h>

// Bytes of slack after the last plane of the 4:2:0 records (CreateYUV12Frame and
// CreateYUV12FrameAligned); the slack is not initialised.
constexpr int kYUV12FrameSlack = 512;

// Planar 4:2:0 record (nLayout 1, nChromaMode 0) of width x height. Strides width, cw, cw, width
// with cw = (width + 1) / 2; pPlane[3] stays null. The block holds, in this order, the luma plane
// (pPlane[0], every byte 16), pPlane[2] and then pPlane[1] (each (height + 1) / 2 rows of cw bytes,
// every byte 128), then the slack: a black picture. nSequence and the field at offset 128 are -1.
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
//   directly at pBits + width x height with a stride of 2 x ((width + 1) / 2) bytes. The bitmap
//   header overlaps pPlane, so the record describes the planes by nStride[0] (luma stride) and
//   nStride[1] (chroma stride); a reader finds the chroma plane at pBits + nStride[0] x biHeight.
// - Layout 1: nPlaneWidth, nPlaneHeight; nStride[0] 2 x width for the packed 4:2:2 formats
//   (AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422), else width; pPlane[0] is the block. Only for
//   AV_PIX_FMT_YUV420P are the chroma planes set: strides (width + 1) / 2, pPlane[1] (Cb)
//   directly after the luma plane and pPlane[2] (Cr) after it.
// - Any other layout: only the common settings and nLayout (no pixel block).
void CreateFrame(int layout, int format, int width, int height, FrameRecord** ppFrame);

// Frees a planar record: pPlane[0]'s block, then the record. Null is ignored.
void FreeYUV12Frame(FrameRecord* pFrame);

// Frees any record made here: the pixel block of its layout (pBits for layout 0, pPlane[0] for
// layout 1, none otherwise), then the record. Null is ignored.
void FreeFrame(FrameRecord* pFrame);

// Copies the pixel contents of one planar record into another that has its own planes, row by
// row at each side's stride with the destination's stride as the row length (one block per
// plane when the strides are equal). The luma rows are dst's nPlaneHeight; the chroma rows are
// that many when any of bits 4 to 7 of src's nChromaMode is set, else half of it rounded up; the
// alpha plane is copied only when both records have one. Precondition: src's strides are at
// least dst's. Nothing happens when either pointer is null or the nDataKind values differ; a
// plane that either record lacks is not copied. No field of dst changes.
void CopyYUV12Frame(FrameRecord* pDst, const FrameRecord* pSrc);

// The pixel block allocator of the records (64-byte aligned, for the SIMD code of the
// conversion libraries). FreeFrameBlock(null) is ignored.
uint8_t* AllocFrameBlock(size_t nBytes);
void FreeFrameBlock(uint8_t* pBlock);

#endif  // CONVERT_FRAME_BUFFERS_H
