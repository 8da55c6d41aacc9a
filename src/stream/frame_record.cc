#include "stream/frame_record.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;
constexpr uint8_t kOpaqueAlpha = 255;
constexpr size_t kBlockAlignment = 64;
// CreateFrame's block is twice a 32-bit picture whatever the format, so every plane arrangement
// of the table's formats fits in it.
constexpr int64_t kCreateFrameBytesPerPixel = 8;
// Bits per pixel of a 4:2:0 picture: 8 of luma and 4 of chroma.
constexpr WORD kNV12BitCount = 12;

// A zeroed record with the settings every record made here shares; null when out of memory.
FrameRecord* NewRecord() {
  FrameRecord* p = new (std::nothrow) FrameRecord();
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->nFrameType = FRAME_TYPE_PICTURE;
  p->nDataKind = FRAME_DATAKIND_PICTURE;
  return p;
}

// Whether a byte count computed in 64 bits is not negative and within 32-bit signed range.
bool Fits32(int64_t v) { return v >= 0 && v <= INT_MAX; }

// Sets a plane that owns exactly stride x rows bytes.
void SetOwnPlane(PlaneMem* pm, const uint8_t* p, int64_t stride, int64_t rows) {
  pm->p = p;
  pm->stride = stride;
  pm->rows = rows;
  pm->pLo = p;
  pm->pHi = p + stride * rows;
}

// Sets the chroma planes of a 4:2:0 format that follow the luma plane in one block of
// nBlock bytes starting at pBlock, in the standard arrangement: NV12's interleaved plane
// directly after luma; YV12's Cr plane after luma and its Cb plane after that.
FrameCheck SetChromaInBlock(const FormatShape& sh, const uint8_t* pBlock, int64_t nBlock,
                            int64_t lumaBytes, int64_t cstride, int64_t crows, FramePlanes* pic) {
  const int64_t csize = cstride * crows;
  const int64_t need = lumaBytes + (sh.nPlanes - 1) * csize;
  if (!Fits32(need)) return kFrameTooLarge;
  if (need > nBlock) return kFrameTooSmall;
  const uint8_t* pHi = pBlock + nBlock;
  const uint8_t* first = pBlock + lumaBytes;
  auto set = [&](PlaneMem* pm, const uint8_t* p) {
    pm->p = p;
    pm->stride = cstride;
    pm->rows = crows;
    pm->pLo = pBlock;
    pm->pHi = pHi;
  };
  pic->plane[0].pLo = pBlock;
  pic->plane[0].pHi = pHi;
  if (sh.nPlanes == 2) {
    set(&pic->plane[1], first);
  } else {
    set(&pic->plane[2], first);           // Cr
    set(&pic->plane[1], first + csize);   // Cb
  }
  return kFrameOk;
}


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
  p->nChromaMode = FRAME_CHROMA_MODE_420;
  p->nPlaneOrder = FRAME_PLANE_ORDER_CR_CB;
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
  p->nReserved128 = FRAME_RESERVED128_YUV420;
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

bool CreateFrameFits(int width, int height) {
  // width x height fits in 64 bits for any two int values; the bytes are compared by pixels.
  return width > 0 && height > 0 && (int64_t)width * height <= INT_MAX / kCreateFrameBytesPerPixel;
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
  if (!CreateFrameFits(width, height)) return;
  const int64_t blockBytes = (int64_t)width * height * kCreateFrameBytesPerPixel;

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
      // Two planes in the block: the header gives 12 bits per pixel and the bytes of both;
      // nStride lies after pBits in the record, clear of the bitmap header.
      p->nStride[0] = width;
      p->nStride[1] = 2 * ((width + 1) / 2);
      p->bmiHeader.biBitCount = kNV12BitCount;
      p->bmiHeader.biSizeImage =
          (DWORD)((int64_t)width * height + (int64_t)p->nStride[1] * ((height + 1) / 2));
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

FrameRecord* CreateFrameWithBlock(uint32_t layout, size_t nBlockBytes) {
  if (layout != FRAME_LAYOUT_PACKED && layout != FRAME_LAYOUT_PLANAR && layout != FRAME_LAYOUT_CODED)
    return nullptr;
  if (nBlockBytes == 0 || nBlockBytes > (size_t)INT_MAX) return nullptr;
  FrameRecord* p = NewRecord();
  if (!p) return nullptr;
  uint8_t* block = AllocFrameBlock(nBlockBytes);
  if (!block) {
    delete p;
    return nullptr;
  }
  p->nLayout = layout;
  if (layout == FRAME_LAYOUT_PACKED) {
    p->pBits = block;
  } else if (layout == FRAME_LAYOUT_PLANAR) {
    p->pPlane[0] = block;
  } else {
    p->nDataKind = FRAME_DATAKIND_CODED;
    p->pData = block;
    p->nDataCapacity = (int32_t)nBlockBytes;
  }
  return p;
}

void FreeFrame(FrameRecord* pFrame) {
  if (!pFrame) return;
  if (pFrame->nDataKind == FRAME_DATAKIND_CODED)
    FreeFrameBlock(pFrame->pData);
  else if (pFrame->nLayout == FRAME_LAYOUT_PACKED)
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
  const int ch = (pSrc->nChromaMode & FRAME_CHROMA_FULL_ROWS_MASK) ? h : (h + 1) / 2;
  CopyPlane(pDst->pPlane[1], pDst->nStride[1], pSrc->pPlane[1], pSrc->nStride[1], ch,
            pDst->nStride[1]);
  CopyPlane(pDst->pPlane[2], pDst->nStride[2], pSrc->pPlane[2], pSrc->nStride[2], ch,
            pDst->nStride[2]);
}

bool ShapeOf(int32_t fmt, FormatShape* s) {
  switch (fmt) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      *s = {1, 2, true, false, true};
      return true;
    case AV_PIX_FMT_YUV420P:
      *s = {3, 1, true, true, false};
      return true;
    case AV_PIX_FMT_NV12:
      *s = {2, 1, true, true, false};
      return true;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR:
      *s = {1, 4, false, false, false};
      return true;
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGB24:
      *s = {1, 3, false, false, false};
      return true;
    default:
      return false;
  }
}

FrameCheck DescribeFrame(const FrameRecord& f, int32_t fmt, FramePlanes* pic) {
  *pic = FramePlanes();
  FormatShape sh;
  if (!ShapeOf(fmt, &sh)) return kFrameBadFormat;
  if (f.nDataKind != FRAME_DATAKIND_PICTURE) return kFrameNotPicture;
  const bool planar = sh.nPlanes > 1;
  if (f.nLayout == FRAME_LAYOUT_PACKED) {
    const int64_t w = f.bmiHeader.biWidth;
    const int64_t h = f.bmiHeader.biHeight < 0 ? -(int64_t)f.bmiHeader.biHeight
                                               : (int64_t)f.bmiHeader.biHeight;
    if (w <= 0 || h <= 0) return kFrameEmpty;
    if (!f.pBits) return kFrameNoPixels;
    // Single-plane formats: the header's bytes per pixel must be the format's.
    if (!planar && f.bmiHeader.biBitCount != 8 * sh.nBytes0) return kFrameBadHeader;
    const int64_t stride = (int64_t)sh.nBytes0 * w;
    const int64_t lumaBytes = stride * h;
    if (!Fits32(stride) || !Fits32(lumaBytes)) return kFrameTooLarge;
    const int64_t cstride = sh.nPlanes == 2 ? 2 * ((w + 1) / 2) : (w + 1) / 2;
    const int64_t crows = (h + 1) / 2;
    int64_t have = f.bmiHeader.biSizeImage;
    // Windows' convention: an uncompressed bitmap may give biSizeImage 0, meaning the tight size.
    if (have == 0 && f.bmiHeader.biCompression == BI_RGB)
      have = lumaBytes + (sh.nPlanes - 1) * cstride * crows;
    if (lumaBytes > have) return kFrameTooSmall;
    pic->width = (int32_t)w;
    pic->height = (int32_t)h;
    pic->plane[0] = {f.pBits, stride, h, f.pBits, f.pBits + have};
    if (!planar) return kFrameOk;
    return SetChromaInBlock(sh, f.pBits, have, lumaBytes, cstride, crows, pic);
  }
  if (f.nLayout != FRAME_LAYOUT_PLANAR) return kFrameNotPicture;
  const int64_t w = f.nPlaneWidth;
  const int64_t h = f.nPlaneHeight;
  const int64_t s0 = f.nStride[0];
  if (w <= 0 || h <= 0) return kFrameEmpty;
  if (!f.pPlane[0]) return kFrameNoPixels;
  // A packed 4:2:2 row of odd width needs a whole last pair only when the crop reaches it;
  // the region is trimmed to what the stride holds (see the caller).
  if (s0 < (int64_t)sh.nBytes0 * w) return kFrameTooSmall;
  if (!Fits32(s0 * h)) return kFrameTooLarge;
  pic->width = (int32_t)w;
  pic->height = (int32_t)h;
  SetOwnPlane(&pic->plane[0], f.pPlane[0], s0, h);
  if (!planar) return kFrameOk;
  const int64_t cw = (w + 1) / 2;
  const int64_t crows = (h + 1) / 2;
  const int64_t crowBytes = sh.nPlanes == 2 ? 2 * cw : cw;
  // Every chroma plane the format needs must be named: a planar record gives no size for its
  // block, so chroma that is not named cannot be looked for after the luma plane.
  const bool hasPlanes = sh.nPlanes == 2 ? f.pPlane[1] != nullptr
                                         : (f.pPlane[1] != nullptr && f.pPlane[2] != nullptr);
  if (!hasPlanes) return kFrameNoPixels;
  // Cb and Cr as the record's nPlaneOrder places them (NV12's one chroma plane at index 1).
  const bool swapped = sh.nPlanes == 3 && f.nPlaneOrder == FRAME_PLANE_ORDER_CR_CB;
  for (int i = 1; i < sh.nPlanes; ++i) {
    const int at = swapped ? 3 - i : i;
    const int64_t cs = f.nStride[at];
    if (cs < crowBytes) return kFrameTooSmall;
    if (!Fits32(cs * crows)) return kFrameTooLarge;
    SetOwnPlane(&pic->plane[i], f.pPlane[at], cs, crows);
  }
  return kFrameOk;
}
