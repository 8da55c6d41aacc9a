#include "view/dib_canvas.h"

#include <string.h>

#ifdef _WIN32
#include <libyuv/planar_functions.h>
#endif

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
  // The image follows the frame's size (allocated once per size, with its log lines); a frame
  // that can't have one is not drawn.
  m_image.Create(w, h, 32);
  if (!m_image.Bits()) return;
  DrawFrameRows(w, h, pixels, flip);
  BitBlt(dc, 0, 0, m_nBackWidth, m_nBackHeight, m_hMemDC, 0, 0, SRCCOPY);
}

BOOL DibCanvas::DrawFrameRows(int32_t w, int32_t h, const BYTE* pixels, int32_t flip) {
  if (!m_hDrawDib) return 0;
  // The frame's own rows, described as a DIB: without flip its first row is the bottom (a
  // bottom-up DIB, which DrawDib reads upwards through a negative stride), with flip the top
  // (a top-down DIB, negative height). DrawDib reads exactly w x h x 4 bytes, during the call.
  BITMAPINFOHEADER rows;
  memcpy(&rows, m_image.Header(), sizeof rows);
  rows.biHeight = flip ? -h : h;
  rows.biSizeImage = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
  const BYTE* bits = pixels;
#ifdef _WIN32
  // Windows' DrawDib takes no top-down DIB: there a frame whose first row is the top goes into
  // the bottom-up image first, its rows in reverse order (libyuv reads them upwards for a
  // negative height), and is drawn from there.
  if (flip) {
    libyuv::ARGBCopy(pixels, w * 4, m_image.Bits(), m_image.Stride(), w, -h);
    bits = m_image.Bits();
    rows.biHeight = h;
  }
#endif
  return DrawDibDraw(m_hDrawDib, m_hMemDC, m_nDestX, m_nDestY, m_nDestWidth, m_nDestHeight, &rows,
                     const_cast<BYTE*>(bits), 0, 0, w, h, 0);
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
