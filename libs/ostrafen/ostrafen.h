// The GPU renderer library: draws 32-bit BGRA pictures into a host window, through EGL and
// OpenGL ES 2 over the X11 window on Linux (Mesa's software renderer or the user's GPU), and
// through Direct3D 9 on Windows.
//
// "Ostrafen_Create" makes a renderer; "Ostrafen_Destroy" frees it with everything it made.
// A renderer holds presentation targets (one per window) and surfaces (a texture each) by
// 64-bit handles; 0 is never a valid handle. A renderer made on one thread may be used on any
// other, one thread at a time: callers serialise all calls on one renderer. With EGL every
// operation makes the renderer's context current on the calling thread for its own span and
// releases it before it returns (the thread's previous context, if any, is restored); with
// Direct3D the renderer's device is made for use from several threads. Renderers are
// independent of each other (each has its own context or device; with EGL the renderers that
// exist at the same time share one X connection and EGL display) and may be used on different
// threads at the same time.
#ifndef OSTRAFEN_OSTRAFEN_H
#define OSTRAFEN_OSTRAFEN_H

#include <stdint.h>

#include "lumivex/lvx_types.h"

#ifdef _WIN32
#ifdef OSTRAFEN_BUILDING_LIBRARY
#define OSTRAFEN_API extern "C" __declspec(dllexport)
#else
#define OSTRAFEN_API extern "C" __declspec(dllimport)
#endif
#else
#define OSTRAFEN_API extern "C" __attribute__((visibility("default")))
#endif

// The only surface format: rows of 32-bit pixels in blue, green, red, alpha byte order, no
// padding, the first row of the buffer first. The alpha byte is not shown.
constexpr int32_t kOstrafenFormatBGRA32 = 9;
// The number of buffers a target is made with; the renderer always makes a double-buffered
// target (a window surface with EGL, a swap chain of one back buffer with Direct3D).
constexpr int32_t kOstrafenDoubleBuffered = 2;

class OstrafenRenderer {
 public:
  // A target covering the window (an X11 window id with EGL, an HWND with Direct3D). width
  // and height are the size the caller read for it; the target follows the window's actual
  // client size from then on. Returns 0 when the window has no usable target (no such
  // window, no matching configuration, no swap chain).
  virtual uint64_t CreateTarget(HWND hWnd, int32_t nWidth, int32_t nHeight, int32_t nBuffers) = 0;
  // Frees a target; returns 0, or -1 for a handle this renderer does not hold.
  virtual int32_t ReleaseTarget(uint64_t target) = 0;
  // A surface of nWidth x nHeight pixels in format kOstrafenFormatBGRA32. pRect, when given,
  // must lie within (0, 0, nWidth, nHeight); frames always fill the whole surface. Returns 0
  // for another format, a size of 0 or less or beyond the GPU's texture limit (or not a power
  // of two where the GPU needs that), or when the texture cannot be made.
  virtual uint64_t CreateSurface(int32_t nWidth, int32_t nHeight, int32_t nFormat,
                                 const RECT* pRect) = 0;
  virtual int32_t ReleaseSurface(uint64_t surface) = 0;
  // Fills the whole surface with one opaque colour.
  virtual int32_t FillSurface(uint64_t surface, uint8_t red, uint8_t green, uint8_t blue) = 0;
  // True once after the renderer lost its context or device, or a target lost its window: with
  // EGL the context reported a reset or EGL_CONTEXT_LOST, or a surface answered
  // EGL_BAD_SURFACE or EGL_BAD_NATIVE_WINDOW; with Direct3D the device answered lost or not
  // reset (TestCooperativeLevel, or a failed call); with both, a target's window was
  // destroyed. False again until the next loss. The caller then makes a new renderer, targets
  // and surfaces.
  virtual bool NeedsReset() = 0;
  // Copies one frame into the surface: nWidth x nHeight pixels of 4 bytes, rows packed. The
  // caller guarantees that pPixels holds that many bytes.
  virtual int32_t UpdateSurface(uint64_t surface, const void* pPixels) = 0;
  // Starts a frame on the target; with bClear the whole target is cleared to black first.
  // nReserved must be 0.
  virtual int32_t BeginFrame(uint64_t target, uint8_t bClear, int32_t nReserved) = 0;
  // Draws the source rectangle of the surface (pixels, top-left origin of the picture) into
  // the destination rectangle (client coordinates of the target's window) of the target of
  // the current frame, stretched with bilinear filtering. fOpacity 1.0 covers what is there;
  // below 1.0 the picture is blended over it. With bFlipped set, the first row of the
  // surface's buffer is the top row of the picture; otherwise it is the bottom row (a
  // bottom-up bitmap).
  virtual int32_t DrawSurface(uint64_t surface, float fOpacity, int32_t bFlipped, const RECT* pDst,
                              const RECT* pSrc) = 0;
  // Shows the frame begun on the target of this window: swaps its buffers (with EGL it returns
  // once the X server has put the picture on the window, so that a read-back of the window
  // right after sees it; with Direct3D the picture may reach the screen a little later).
  // Returns 0, or -1 when there is no frame for this window or it was lost.
  virtual int32_t PresentWindow(HWND hWnd) = 0;

 protected:
  ~OstrafenRenderer() = default;  // destroyed through Ostrafen_Destroy only
};

// Returns a new renderer, or null when no display, EGL or OpenGL ES 2 context (with Direct3D:
// no Direct3D 9 or no device) is available, or when the renderer would be a software
// rasterizer (Mesa's llvmpipe or softpipe, swrast; Windows' Basic Render Driver) and the
// environment variable LUMIVEX_ALLOW_SOFTWARE_RENDERER is not 1 (one warning line per
// process; software_renderer.h).
OSTRAFEN_API OstrafenRenderer* Ostrafen_Create();
// Frees a renderer from Ostrafen_Create with its targets and surfaces; null is ignored.
OSTRAFEN_API void Ostrafen_Destroy(OstrafenRenderer* pRenderer);

typedef OstrafenRenderer* (*PFN_Ostrafen_Create)();
typedef void (*PFN_Ostrafen_Destroy)(OstrafenRenderer*);

#ifndef _WIN32
// Connecting to the X server is not safe on two threads at once (libXau keeps the authority
// file's name in one static buffer that every connect writes), so all code of a process that
// opens X connections holds one lock for it. The library's loader hands that lock here before
// its first Ostrafen_Create; from then on the library holds it around every opening and
// closing of its connection. Until then, and after a call with null functions, it takes none.
typedef void (*PFN_OstrafenLockFunction)();
OSTRAFEN_API void Ostrafen_SetConnectLock(PFN_OstrafenLockFunction pfnLock,
                                          PFN_OstrafenLockFunction pfnUnlock);
typedef void (*PFN_Ostrafen_SetConnectLock)(PFN_OstrafenLockFunction, PFN_OstrafenLockFunction);
#endif

#endif  // OSTRAFEN_OSTRAFEN_H
