#include "convert/frame_buffers.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

constexpr uint32_t kFrameTypePicture = 2;
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;
constexpr uint8_t kOpaqueAlpha = 255;
constexpr size_t kBlockAlignment = 64;
// Bits 4 to 7 of nChromaMode: chroma planes with as many rows as luma.
constexpr uint32_t kChromaModeFullRows = 0xF0u;

// A zeroed record with the settings every record made here shares; null when out of memory.
FrameRecord* NewRecord() {
  FrameRecord* p = new (std::nothrow) FrameRecord();
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->nFrameType = kFrameTypePicture;
  p->nDataKind = FRAME_DATAKIND_PICTURE;
  return p;
}

// a x b (+ c) computed in 64 bits; false when it is negative or leaves the 32-bit signed range.
bool Fits32(int64_t v) { return v >= 0 && v <= INT_MAX; }

// The 4:2:0 record of both creators; aligned adds the alpha plane and the 16-byte luma stride.
FrameRecord* CreateYUV12(int width, int height, bool aligned) {
  if (width <= 0 || height <= 0) return nullptr;
  const int64_t stride = aligned ? (width % 16 == 0 ? width : ((int64_t)width / 16 + 1) * 16)
                                 : width;
  const int64_t cstride = (stride + 1) / 2;
  const int64_t crows = ((int64_t)height + 1) / 2;
  const int64_t ysize = stride * height;
  const int64_t csize = crows * cstride;
  const int64_t total = (aligned ? 2 * ysize : ysize) + 2 * csize + kYUV12FrameSlack;
  if (!Fits32(total)) return nullptr;

  FrameRecord* p = NewRecord();
  if (!p) return nullptr;
  uint8_t* block = AllocFrameBlock((size_t)total);
  if (!block) {
    delete p;
    return nullptr;
  }
  p->nLayout = FRAME_LAYOUT_PLANAR;
  p->nChromaMode = 0;
  p->nPlaneWidth = width;
  p->nPlaneHeight = height;
  p->nStride[0] = (int32_t)stride;
  p->nStride[1] = p->nStride[2] = (int32_t)cstride;
  p->nStride[3] = (int32_t)stride;
  // The Cr plane (index 2) lies directly after luma, the Cb plane (index 1) after it.
  p->pPlane[0] = block;
  p->pPlane[2] = block + ysize;
  p->pPlane[1] = block + ysize + csize;
  memset(p->pPlane[0], kBlackLuma, (size_t)ysize);
  memset(p->pPlane[2], kNeutralChroma, (size_t)(2 * csize));
  if (aligned) {
    p->pPlane[3] = block + ysize + 2 * csize;
    memset(p->pPlane[3], kOpaqueAlpha, (size_t)ysize);
  }
  p->nSequence = -1;
  p->nReserved128 = -1;
  p->nReserved136 = 0;
  return p;
}

// Copies rows of rowBytes from src to dst at each side's stride; one block when they agree.
void CopyPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rows,
               int rowBytes) {
  if (!dst || !src || rows <= 0 || rowBytes <= 0) return;
  if (dstStride == srcStride && rowBytes == dstStride) {
    memcpy(dst, src, (size_t)rows * (size_t)rowBytes);
    return;
  }
  for (int i = 0; i < rows; ++i)
    memcpy(dst + (ptrdiff_t)i * dstStride, src + (ptrdiff_t)i * srcStride, (size_t)rowBytes);
}

}  // namespace

uint8_t* AllocFrameBlock(size_t nBytes) {
  if (nBytes == 0) return nullptr;
  return static_cast<uint8_t*>(
      ::operator new(nBytes, std::align_val_t(kBlockAlignment), std::nothrow));
}

void FreeFrameBlock(uint8_t* pBlock) {
  if (pBlock) ::operator delete(pBlock, std::align_val_t(kBlockAlignment));
}

FrameRecord* CreateYUV12Frame(int width, int height) { return CreateYUV12(width, height, false); }

FrameRecord* CreateYUV12FrameAligned(int width, int height) {
  return CreateYUV12(width, height, true);
}

void CreateFrame(int layout, int format, int width, int height, FrameRecord** ppFrame) {
  if (!ppFrame) return;
  *ppFrame = nullptr;
  if (layout != (int)FRAME_LAYOUT_PACKED && layout != (int)FRAME_LAYOUT_PLANAR) {
    FrameRecord* p = NewRecord();
    if (p) p->nLayout = (uint32_t)layout;
    *ppFrame = p;
    return;
  }
  if (width <= 0 || height <= 0) return;
  // The block is twice a 32-bit picture whatever the format, so every plane arrangement of the
  // table's formats fits in it.
  const int64_t blockBytes = (int64_t)width * height * 8;
  if (!Fits32(blockBytes)) return;

  FrameRecord* p = NewRecord();
  if (!p) return;
  uint8_t* block = AllocFrameBlock((size_t)blockBytes);
  if (!block) {
    delete p;
    return;
  }
  p->nLayout = (uint32_t)layout;
  if (layout == (int)FRAME_LAYOUT_PACKED) {
    const bool is24 = format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_BGR24;
    p->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    p->bmiHeader.biWidth = width;
    p->bmiHeader.biHeight = height;
    p->bmiHeader.biPlanes = 0;
    p->bmiHeader.biBitCount = is24 ? 24 : 32;
    p->bmiHeader.biCompression = BI_RGB;
    p->bmiHeader.biSizeImage = (DWORD)((int64_t)p->bmiHeader.biBitCount * width * height / 8);
    p->pBits = block;
    if (format == AV_PIX_FMT_NV12) {
      // nStride lies after pBits in the record, clear of the bitmap header.
      p->nStride[0] = width;
      p->nStride[1] = 2 * ((width + 1) / 2);
    }
  } else {
    const bool packed422 = format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_UYVY422;
    p->nPlaneWidth = width;
    p->nPlaneHeight = height;
    p->nStride[0] = packed422 ? 2 * width : width;
    p->pPlane[0] = block;
    if (format == AV_PIX_FMT_YUV420P) {
      const int cw = (width + 1) / 2;
      p->nStride[1] = p->nStride[2] = cw;
      p->pPlane[1] = block + (ptrdiff_t)width * height;
      p->pPlane[2] = p->pPlane[1] + (ptrdiff_t)((height + 1) / 2) * cw;
    }
  }
  *ppFrame = p;
}

void FreeYUV12Frame(FrameRecord* pFrame) {
  if (!pFrame) return;
  FreeFrameBlock(pFrame->pPlane[0]);
  delete pFrame;
}

void FreeFrame(FrameRecord* pFrame) {
  if (!pFrame) return;
  if (pFrame->nLayout == FRAME_LAYOUT_PACKED)
    FreeFrameBlock(pFrame->pBits);
  else if (pFrame->nLayout == FRAME_LAYOUT_PLANAR)
    FreeFrameBlock(pFrame->pPlane[0]);
  delete pFrame;
}

void CopyYUV12Frame(FrameRecord* pDst, const FrameRecord* pSrc) {
  if (!pDst || !pSrc || pDst->nDataKind != pSrc->nDataKind) return;
  const int h = pDst->nPlaneHeight;
  if (h <= 0) return;
  CopyPlane(pDst->pPlane[0], pDst->nStride[0], pSrc->pPlane[0], pSrc->nStride[0], h,
            pDst->nStride[0]);
  // The alpha rows are as long as the destination's alpha stride.
  if (pDst->pPlane[3] && pSrc->pPlane[3])
    CopyPlane(pDst->pPlane[3], pDst->nStride[3], pSrc->pPlane[3], pSrc->nStride[3], h,
              pDst->nStride[3]);
  const int ch = (pSrc->nChromaMode & kChromaModeFullRows) ? h : (h + 1) / 2;
  CopyPlane(pDst->pPlane[1], pDst->nStride[1], pSrc->pPlane[1], pSrc->nStride[1], ch,
            pDst->nStride[1]);
  CopyPlane(pDst->pPlane[2], pDst->nStride[2], pSrc->pPlane[2], pSrc->nStride[2], ch,
            pDst->nStride[2]);
}
