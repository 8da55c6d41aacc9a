#include "view/dib_canvas.h"

#include <string.h>

#include <libyuv/planar_functions.h>

#include "qx_log/qx_log.h"

bool CheckViewFrame(const BITMAPINFOHEADER* header, const BYTE* pixels) {
  if (IsDrawableBgraFrame(header, pixels)) return true;
  if (!header) {
    QX_Log(L"Warn: [Lumivex] DrawFrame Skip Frame header Is NULL");
  } else {
    QX_Log(L"Warn: [Lumivex] DrawFrame Skip Frame Width:%d, Height:%d, SizeImage:%lld, Bits:%p",
           static_cast<int>(header->biWidth), static_cast<int>(header->biHeight),
           static_cast<long long>(header->biSizeImage), static_cast<const void*>(pixels));
  }
  return false;
}

DibCanvas::DibCanvas() : m_hDrawDib(DrawDibOpen()) {}

DibCanvas::~DibCanvas() { FreeResources(); }

int32_t DibCanvas::PrepareBackBuffer(HDC dc, int32_t cw, int32_t ch, int32_t x, int32_t y,
                                     int32_t w, int32_t h) {
  if (w == m_nDestWidth && h == m_nDestHeight && x == m_nDestX && y == m_nDestY) return 1;
  ReleaseBackBuffer();
  m_nDestWidth = w;
  m_nDestHeight = h;
  m_nDestX = x;
  m_nDestY = y;
  m_hMemDC = CreateCompatibleDC(dc);
  m_hBackBuffer = CreateCompatibleBitmap(dc, cw, ch);
  if (m_hMemDC && m_hBackBuffer) SelectObject(m_hMemDC, m_hBackBuffer);
  m_nBackWidth = cw;
  m_nBackHeight = ch;
  return 1;
}

void DibCanvas::Present(HDC dc, const BITMAPINFOHEADER* header, const BYTE* pixels,
                        int32_t flip) {
  if (!dc || !m_hMemDC) return;
  if (!CheckViewFrame(header, pixels)) return;
  const int32_t w = header->biWidth, h = header->biHeight;
  m_image.Create(w, h, 32);
  BYTE* bits = m_image.Bits();
  if (!bits) return;
  // The image is bottom-up. With flip the first pixel row becomes its top (last) row: a copy
  // with the rows in reverse order (libyuv reads the rows upwards for a negative height).
  // Without flip the rows keep their order. Either way exactly w x h x 4 bytes are read.
  if (flip) {
    libyuv::ARGBCopy(pixels, w * 4, bits, m_image.Stride(), w, -h);
  } else {
    memcpy(bits, pixels, static_cast<size_t>(w) * h * 4);
  }
  DrawImage(m_hMemDC, m_nDestX, m_nDestY, m_nDestWidth, m_nDestHeight);
  BitBlt(dc, 0, 0, m_nBackWidth, m_nBackHeight, m_hMemDC, 0, 0, SRCCOPY);
}

BOOL DibCanvas::DrawImage(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!m_hDrawDib || !m_image.Bits()) return 0;
  return DrawDibDraw(m_hDrawDib, dc, x, y, width, height, m_image.Header(), m_image.Bits(), 0, 0,
                     m_image.Width(), m_image.Height(), 0);
}

void DibCanvas::ReleaseBackBuffer() {
  // The DC first: the bitmap can't be deleted while it is selected into it.
  if (m_hMemDC) {
    DeleteDC(m_hMemDC);
    m_hMemDC = nullptr;
  }
  if (m_hBackBuffer) {
    DeleteObject(m_hBackBuffer);
    m_hBackBuffer = nullptr;
  }
}

void DibCanvas::FreeResources() {
  ReleaseBackBuffer();
  if (m_hDrawDib) {
    DrawDibClose(m_hDrawDib);
    m_hDrawDib = nullptr;
  }
  m_image.Release();
}
