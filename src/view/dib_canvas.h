// DibCanvas: the GDI view's drawing resources. DrawDib scales the frame's own rows into the
// destination rectangle of a back buffer (a bitmap compatible with the window, selected into a
// memory DC), and one BitBlt copies the back buffer to the window. A DibImage follows the
// frame's size.
// The back buffer and the image stay between frames: the back buffer is rebuilt only when the
// destination rectangle moves or changes size, the image only when the frame size changes.
//
// Not thread-safe; the view that owns it serialises the calls (the player's worker draws).
#ifndef VIEW_DIB_CANVAS_H
#define VIEW_DIB_CANVAS_H

#include <stdint.h>

#include "platform/win32.h"
#include "view/dib_image.h"
#include "view/drawable_frame.h"

// IsDrawableBgraFrame, with one warning line for a frame that is not drawable.
bool CheckViewFrame(const BITMAPINFOHEADER* header, const BYTE* pixels);

class DibCanvas {
 public:
  // Opens the DrawDib handle.
  DibCanvas();
  ~DibCanvas();
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  // Makes the back buffer for a picture of w x h at (x, y) in a client area of cw x ch, unless
  // the cached picture position and size are the same already (the client size alone is not
  // part of that key: the old back buffer stays, with its old size). Returns 1.
  int32_t PrepareBackBuffer(HDC dc, int32_t cw, int32_t ch, int32_t x, int32_t y, int32_t w,
                            int32_t h);
  // Scales the frame's own rows (the first pixel row at the top with flip, at the bottom
  // without) into the back buffer and copies the back buffer to dc; the pixels are read during
  // the call only, while the caller holds the frame. The image follows the frame's size; it
  // gets a copy of the pixels only where DrawDib can't read them in place (a frame with flip on
  // Windows, whose DrawDib takes no top-down DIB). Draws nothing without dc or back buffer,
  // for a frame that CheckViewFrame refuses, or when the image has no bits.
  void Present(HDC dc, const BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip);
  // DrawDibDraw of the whole image into (x, y, width, height) of dc; 0 without DrawDib handle
  // or image bits.
  BOOL DrawImage(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height);
  // Deletes the memory DC and then the back buffer, closes DrawDib, releases the image.
  void FreeResources();

  HDC MemoryDC() const { return m_hMemDC; }
  HBITMAP BackBuffer() const { return m_hBackBuffer; }
  int32_t BackBufferWidth() const { return m_nBackWidth; }
  int32_t BackBufferHeight() const { return m_nBackHeight; }
  const DibImage& Image() const { return m_image; }

 private:
  // Deletes the memory DC and then the back buffer.
  void ReleaseBackBuffer();
  // DrawDibDraw of the w x h frame at pixels into the cached destination of the back buffer;
  // 0 without DrawDib handle. The image must have its header for w x h.
  BOOL DrawFrameRows(int32_t w, int32_t h, const BYTE* pixels, int32_t flip);

  HDC m_hMemDC = nullptr;           // owned; the back buffer is selected into it
  HBITMAP m_hBackBuffer = nullptr;  // owned
  DibImage m_image;
  HDRAWDIB m_hDrawDib = nullptr;  // owned
  // The rebuild key (picture size and position in the back buffer) and the back buffer's size.
  int32_t m_nDestWidth = 0;
  int32_t m_nDestHeight = 0;
  int32_t m_nBackWidth = 0;
  int32_t m_nBackHeight = 0;
  int32_t m_nDestX = 0;
  int32_t m_nDestY = 0;
};

#endif  // VIEW_DIB_CANVAS_H
