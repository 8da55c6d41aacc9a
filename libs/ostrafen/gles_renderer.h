// The renderer behind Ostrafen_Create: an OpenGL ES 2 context of its own on the process's
// shared EGL display (display_connection.h).
#ifndef OSTRAFEN_GLES_RENDERER_H
#define OSTRAFEN_GLES_RENDERER_H

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <xcb/xcb.h>

#include <vector>

#include "ostrafen/ostrafen.h"

namespace ostrafen {

struct DisplayConnection;

class GlesRenderer final : public OstrafenRenderer {
 public:
  // A connected renderer with its context made and released, or null (also on a software
  // rasterizer unless allowed: software_renderer.h).
  static GlesRenderer* Create();
  ~GlesRenderer();

  uint64_t CreateTarget(HWND hWnd, int32_t nWidth, int32_t nHeight, int32_t nBuffers) override;
  int32_t ReleaseTarget(uint64_t target) override;
  uint64_t CreateSurface(int32_t nWidth, int32_t nHeight, int32_t nFormat,
                         const RECT* pRect) override;
  int32_t ReleaseSurface(uint64_t surface) override;
  int32_t FillSurface(uint64_t surface, uint8_t red, uint8_t green, uint8_t blue) override;
  bool NeedsReset() override;
  int32_t UpdateSurface(uint64_t surface, const void* pPixels) override;
  int32_t BeginFrame(uint64_t target, uint8_t bClear, int32_t nReserved) override;
  int32_t DrawSurface(uint64_t surface, float fOpacity, int32_t bFlipped, const RECT* pDst,
                      const RECT* pSrc) override;
  int32_t PresentWindow(HWND hWnd) override;

 private:
  struct Target {
    uint64_t handle;
    xcb_window_t window;
    EGLConfig config;
    EGLSurface surface;
    int32_t width, height;  // the window's size when the surface was made
  };
  struct Surface {
    uint64_t handle;
    GLuint texture;
    int32_t width, height;
  };
  class CurrentScope;

  GlesRenderer() = default;
  bool Connect();
  bool MakeContext();
  bool MakeContextForBoundApi();
  bool PrepareGl();
  // A window surface with the swap interval 0, or EGL_NO_SURFACE.
  EGLSurface MakeWindowSurface(xcb_window_t window, EGLConfig config);
  Target* FindTarget(uint64_t handle);
  Surface* FindSurface(uint64_t handle);
  // The window's size through a round trip on the renderer's connection, which also waits
  // until the X server has handled every request sent before it. False when the window is
  // gone or the connection broke.
  bool QueryWindow(xcb_window_t window, int32_t* pWidth, int32_t* pHeight);
  // Records a loss for an EGL error of a call on the context or on a window surface.
  void NoteEglError(EGLint error);
  // Records a loss when the context reports a reset. Needs the context current.
  void CheckReset();
  void DrainEvents();

  DisplayConnection* m_shared = nullptr;      // one use of it, given up in the destructor
  xcb_connection_t* m_connection = nullptr;   // m_shared's
  EGLDisplay m_display = EGL_NO_DISPLAY;      // m_shared's
  EGLConfig m_config = nullptr;  // null when the context is made without a configuration
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_idleSurface = EGL_NO_SURFACE;  // for work without a target; none when surfaceless
  GLenum (*m_pfnGetGraphicsResetStatus)() = nullptr;

  GLuint m_program = 0;
  GLint m_uniformOpacity = -1;
  bool m_bgraUpload = false;  // textures take BGRA rows as they are; else the shader swizzles
  GLint m_maxTextureSize = 0;
  char m_rendererName[128] = {};  // GL_RENDERER, cut short; a software rasterizer is refused

  std::vector<Target> m_targets;
  std::vector<Surface> m_surfaces;
  uint64_t m_nextHandle = 1;
  uint64_t m_frameTarget = 0;  // the target of the frame begun and not yet presented
  bool m_lost = false;         // a loss not yet reported by NeedsReset
};

}  // namespace ostrafen

#endif  // OSTRAFEN_GLES_RENDERER_H
