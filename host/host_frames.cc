/*
 * Links frame records with the bytes behind them, in both directions. ShapeHostFrame and
 * SetCodedHostFrame size a frame's storage first and then point its record into it, so a later
 * resize of that storage leaves the record's pointers stale. HostFramePlanes reads such a record
 * back as planes and strides; ModuleFramePlanes does so for the module's records, whose layout it
 * has to check and partly work out. The planes returned are borrowed pointers, not copies.
 */
#include "host_frames.h"

#include <string.h>

#include <utility>

bool ShapeHostFrame(HostFrame* frame, const HostFormat& fmt, int width, int height) {
  // The upper limit keeps sizes within the record's fields: 16384 x 16384 at 32 bits is 1 GiB,
  // which still fits biSizeImage.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return false;
  FrameRecord& r = frame->record;
  memset(&r, 0, sizeof r);
  r.nFrameType = 2;
  r.nDataKind = FRAME_DATAKIND_PICTURE;
  const size_t w = (size_t)width, h = (size_t)height;
  // Rounded up, so that an odd last column or row keeps its chroma sample: 5x3 gives 3x2.
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (fmt.eShape) {
    case HostShape::kPacked:
    case HostShape::kRB10: {
      const size_t bpp = (size_t)fmt.nBitsPerPixel / 8;
      frame->storage.assign(w * h * bpp, 0);
      r.nLayout = FRAME_LAYOUT_PACKED;
      r.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      r.bmiHeader.biWidth = width;
      r.bmiHeader.biHeight = height;
      r.bmiHeader.biPlanes = 1;
      r.bmiHeader.biBitCount = (WORD)fmt.nBitsPerPixel;
      r.bmiHeader.biCompression = BI_RGB;
      r.bmiHeader.biSizeImage = (DWORD)(w * h * bpp);
      r.pBits = frame->storage.data();
      return true;
    }
    case HostShape::kPacked422:
      // Two neighbouring pixels share one four-byte group, so an odd width would cut a group in
      // half.
      if (width % 2) return false;
      frame->storage.assign(w * h * 2, 0);
      r.nLayout = FRAME_LAYOUT_PLANAR;
      r.nPlaneWidth = width;
      r.nPlaneHeight = height;
      r.nStride[0] = width * 2;
      r.pPlane[0] = frame->storage.data();
      return true;
    case HostShape::kPlanar420:
      // YV12 order in memory: Y, then V, then U; the record names U at index 1, V at index 2.
      frame->storage.assign(w * h + 2 * cw * ch, 0);
      r.nLayout = FRAME_LAYOUT_PLANAR;
      r.nPlaneWidth = width;
      r.nPlaneHeight = height;
      r.nStride[0] = width;
      r.nStride[1] = r.nStride[2] = (int32_t)cw;
      r.pPlane[0] = frame->storage.data();
      // For 4x2, Y takes bytes 0 to 7, V starts at 8 and U at 10, 12 bytes in all.
      r.pPlane[2] = r.pPlane[0] + w * h;
      r.pPlane[1] = r.pPlane[2] + cw * ch;
      return true;
    case HostShape::kSemiPlanar:
      frame->storage.assign(w * h + 2 * cw * ch, 0);
      r.nLayout = FRAME_LAYOUT_PLANAR;
      r.nPlaneWidth = width;
      r.nPlaneHeight = height;
      r.nStride[0] = width;
      r.nStride[1] = (int32_t)(2 * cw);
      r.pPlane[0] = frame->storage.data();
      r.pPlane[1] = r.pPlane[0] + w * h;
      return true;
    case HostShape::kCoded:
      return false;
  }
  return false;
}

PicturePlanes HostFramePlanes(const FrameRecord& r, const HostFormat& fmt) {
  PicturePlanes p;
  if (r.nLayout == FRAME_LAYOUT_PACKED) {
    p.width = r.bmiHeader.biWidth;
    p.height = r.bmiHeader.biHeight;
    p.data[0] = r.pBits;
    // Rows have no padding, as ShapeHostFrame sized them: 5 pixels at 24 bits take 15 bytes.
    p.linesize[0] = p.width * fmt.nBitsPerPixel / 8;
  } else {
    p.width = r.nPlaneWidth;
    p.height = r.nPlaneHeight;
    for (int i = 0; i < 4; ++i) {
      p.data[i] = r.pPlane[i];
      p.linesize[i] = r.nStride[i];
    }
  }
  return p;
}

// Leaves *out untouched when it returns false.
bool ModuleFramePlanes(const FrameRecord& r, const HostFormat& fmt, PicturePlanes* out) {
  if (r.nDataKind != FRAME_DATAKIND_PICTURE) return false;
  PicturePlanes p;
  if (r.nLayout == FRAME_LAYOUT_PACKED) {
    const BITMAPINFOHEADER& bh = r.bmiHeader;
    p.width = bh.biWidth;
    p.height = bh.biHeight < 0 ? -bh.biHeight : bh.biHeight;
    if (p.width <= 0 || p.height <= 0 || !r.pBits) return false;
    const size_t w = (size_t)p.width, h = (size_t)p.height;
    p.data[0] = r.pBits;
    switch (fmt.ePixFmt) {
      case AV_PIX_FMT_NV12:
        // One block: the Y plane, then the interleaved UV plane; the record gives the two
        // strides in nStride[0] and nStride[1] (the standard ones when they are 0).
        p.linesize[0] = r.nStride[0] > 0 ? r.nStride[0] : p.width;
        p.linesize[1] = r.nStride[1] > 0 ? r.nStride[1] : (int)(2 * ((w + 1) / 2));
        // The Y plane's real stride sets where UV begins: stride 704 at height 360 puts it at byte
        // 253440.
        p.data[1] = r.pBits + (size_t)p.linesize[0] * h;
        break;
      case AV_PIX_FMT_YUV420P:
        p.linesize[0] = p.width;
        p.data[1] = r.pBits + w * h;
        p.linesize[1] = p.linesize[2] = (int)((w + 1) / 2);
        p.data[2] = p.data[1] + ((w + 1) / 2) * ((h + 1) / 2);
        break;
      case AV_PIX_FMT_YUYV422:
      case AV_PIX_FMT_UYVY422:
        p.linesize[0] = p.width * 2;
        break;
      default:
        p.linesize[0] = (int)(w * (bh.biBitCount ? bh.biBitCount : 32) / 8);
        break;
    }
  } else if (r.nLayout == FRAME_LAYOUT_PLANAR) {
    p.width = r.nPlaneWidth;
    p.height = r.nPlaneHeight;
    if (p.width <= 0 || p.height <= 0 || !r.pPlane[0]) return false;
    for (int i = 0; i < 4; ++i) {
      p.data[i] = r.pPlane[i];
      p.linesize[i] = r.nStride[i];
    }
    // Which chroma plane of a 4:2:0 record stands at index 1 is the producer's choice; the
    // module's producers all store Cb before Cr in the block, so the plane at the lower address
    // is read as U.
    if (fmt.ePixFmt == AV_PIX_FMT_YUV420P && p.data[1] && p.data[2] && p.data[2] < p.data[1]) {
      // Each stride moves with its plane. ShapeHostFrame's YV12 records have V at the lower
      // address, so they belong in HostFramePlanes; here their chroma would be exchanged.
      std::swap(p.data[1], p.data[2]);
      std::swap(p.linesize[1], p.linesize[2]);
    }
  } else {
    return false;
  }
  *out = p;
  return true;
}

void SetCodedHostFrame(HostFrame* frame, const uint8_t* data, int size) {
  // Doubling leaves room for later, larger pictures: 100000 bytes in an empty frame make 200000,
  // so nothing is reallocated until a picture exceeds that. data must not point into this storage.
  if (frame->storage.size() < (size_t)size) frame->storage.resize((size_t)size * 2);
  memcpy(frame->storage.data(), data, (size_t)size);
  FrameRecord& r = frame->record;
  memset(&r, 0, sizeof r);
  r.nFrameType = 2;
  r.nDataKind = FRAME_DATAKIND_CODED;
  r.nLayout = FRAME_LAYOUT_CODED;
  r.pData = frame->storage.data();
  r.nDataSize = size;
  r.nDataCapacity = (int32_t)frame->storage.size();
}
