// DrawDib: scales a 32-bit DIB into the bitmap of a memory DC with libyuv. A bottom-up DIB is
// read in place through a negative stride.
#include <libyuv/scale_argb.h>

#include "platform/gdi_objects.h"
#include "platform/win32.h"

namespace {

uintptr_t Handle(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// Box filtering where the picture shrinks, bilinear where it grows. libyuv's quarter-width box
// path assumes the rows shrink by a multiple of 4 as well: a width shrunk exactly 4 times with
// a height shrunk by another even whole factor (6, 10, ...) aborts there on an assertion, so
// that geometry is filtered bilinearly.
libyuv::FilterMode ScaleFilter(int srcW, int srcH, int dstW, int dstH) {
  if (dstW >= srcW && dstH >= srcH) return libyuv::kFilterBilinear;
  if (srcW == 4 * dstW && srcH % dstH == 0 && srcH / dstH % 4 != 0) return libyuv::kFilterBilinear;
  return libyuv::kFilterBox;
}

}  // namespace

HDRAWDIB DrawDibOpen(void) { return reinterpret_cast<HDRAWDIB>(lvx_gdi::AddDrawDib()); }

BOOL DrawDibClose(HDRAWDIB hdd) { return lvx_gdi::RemoveDrawDib(Handle(hdd)) ? TRUE : FALSE; }

BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                 LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc,
                 UINT wFlags) {
  if (!lvx_gdi::IsDrawDib(Handle(hdd)) || wFlags != 0 || !lpbi || !lpBits) return FALSE;
  if (lpbi->biBitCount != 32 || lpbi->biCompression != BI_RGB) return FALSE;
  const int64_t w = lpbi->biWidth;
  const int64_t h = lpbi->biHeight < 0 ? -static_cast<int64_t>(lpbi->biHeight) : lpbi->biHeight;
  // libyuv takes its sizes as int and its strides as int bytes.
  if (w < 1 || h < 1 || w > 32768 || h > 32768) return FALSE;
  if (dxSrc < 1 || dySrc < 1 || xSrc < 0 || ySrc < 0 || xSrc + int64_t{dxSrc} > w ||
      ySrc + int64_t{dySrc} > h)
    return FALSE;
  if (dxDst < 1 || dyDst < 1 || dxDst > 32768 || dyDst > 32768) return FALSE;

  lvx_gdi::PinnedBitmap pin(Handle(hdc));
  lvx_gdi::Bitmap* b = pin.get();
  if (!b || b->stock) return FALSE;

  // The picture's top row and the step to the row below it: bottom-up DIBs (positive biHeight)
  // keep their top row last.
  const int stride = static_cast<int>(w * 4);
  const uint8_t* bits = static_cast<const uint8_t*>(lpBits);
  const uint8_t* top = lpbi->biHeight > 0 ? bits + (h - 1) * stride : bits;
  const int step = lpbi->biHeight > 0 ? -stride : stride;
  const uint8_t* src = top + static_cast<int64_t>(ySrc) * step + static_cast<int64_t>(xSrc) * 4;

  // The visible part of the destination, in the bitmap.
  const int64_t l = xDst, t = yDst, r = l + dxDst, bt = t + dyDst;
  const int64_t cl = l < 0 ? 0 : l, ct = t < 0 ? 0 : t;
  const int64_t cr = r > b->width ? b->width : r, cb = bt > b->height ? b->height : bt;
  if (cr <= cl || cb <= ct) return TRUE;

  const libyuv::FilterMode filter = ScaleFilter(dxSrc, dySrc, dxDst, dyDst);
  int rc;
  if (cl == l && ct == t && cr == r && cb == bt) {
    uint8_t* dst = b->pixels + t * b->stride + l * 4;
    rc = libyuv::ARGBScale(src, step, dxSrc, dySrc, dst, b->stride, dxDst, dyDst, filter);
  } else {
    // libyuv takes the whole destination's origin and writes only the clip rectangle; the
    // origin may lie outside the bitmap, so it is formed as an address, not by pointer
    // arithmetic past the buffer.
    uint8_t* origin = reinterpret_cast<uint8_t*>(reinterpret_cast<intptr_t>(b->pixels) +
                                                 t * b->stride + l * 4);
    rc = libyuv::ARGBScaleClip(src, step, dxSrc, dySrc, origin, b->stride, dxDst, dyDst,
                               static_cast<int>(cl - l), static_cast<int>(ct - t),
                               static_cast<int>(cr - cl), static_cast<int>(cb - ct), filter);
  }
  if (rc != 0) return FALSE;
  lvx_gdi::MarkDrawn(b, RECT{static_cast<LONG>(cl), static_cast<LONG>(ct), static_cast<LONG>(cr),
                             static_cast<LONG>(cb)});
  return TRUE;
}
