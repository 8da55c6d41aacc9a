// EGL and OpenGL ES 2 renderer: a window surface per target, a texture per surface, one
// program that stretches a texture's rectangle into a rectangle of the window.
#include "ostrafen/gles_renderer.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <new>

#include "ostrafen/display_connection.h"
#include "ostrafen/ostrafen_runtime.h"
#include "ostrafen/software_renderer.h"

namespace ostrafen {

namespace {

const char kVertexShader[] =
    "attribute vec2 aPosition;\n"
    "attribute vec2 aTexCoord;\n"
    "varying vec2 vTexCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(aPosition, 0.0, 1.0);\n"
    "  vTexCoord = aTexCoord;\n"
    "}\n";

// The fragment shader, with the channels of the texel that are the picture's red, green and
// blue. Texture coordinates need more than mediump's 10 bits to address every texel of a wide
// picture; highp is optional in fragment shaders of OpenGL ES 2, so it is used where offered.
#define OSTRAFEN_FRAGMENT_SHADER(channels)                                    \
  "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                       \
  "precision highp float;\n"                                                  \
  "#else\n"                                                                   \
  "precision mediump float;\n"                                                \
  "#endif\n"                                                                  \
  "uniform sampler2D uTexture;\n"                                             \
  "uniform float uOpacity;\n"                                                 \
  "varying vec2 vTexCoord;\n"                                                 \
  "void main() {\n"                                                           \
  "  gl_FragColor = vec4(texture2D(uTexture, vTexCoord)." channels ", uOpacity);\n" \
  "}\n"

const char kFragmentShaderBgra[] = OSTRAFEN_FRAGMENT_SHADER("rgb");
// The texture holds BGRA bytes uploaded as RGBA: its red channel is the picture's blue.
const char kFragmentShaderSwizzle[] = OSTRAFEN_FRAGMENT_SHADER("bgr");

const char* const kAttributes[] = {"aPosition", "aTexCoord", nullptr};

bool HasEglExtension(EGLDisplay display, const char* name) {
  return OstrafenRT_HasExtension(eglQueryString(display, EGL_EXTENSIONS), name);
}

}  // namespace

// Makes the renderer's context current on the calling thread with the given surface for the
// span of one operation, then releases it again, restoring whatever context the thread had
// before. The context is therefore never left current between operations, and the next
// operation may come from any thread.
class GlesRenderer::CurrentScope {
 public:
  CurrentScope(GlesRenderer* renderer, EGLSurface surface) : m_renderer(renderer) {
    m_previousApi = eglQueryAPI();
    m_previousDisplay = eglGetCurrentDisplay();
    m_previousContext = eglGetCurrentContext();
    m_previousDraw = eglGetCurrentSurface(EGL_DRAW);
    m_previousRead = eglGetCurrentSurface(EGL_READ);
    eglBindAPI(EGL_OPENGL_ES_API);
    m_current = eglMakeCurrent(renderer->m_display, surface, surface, renderer->m_context);
    if (!m_current) renderer->NoteEglError(eglGetError());
  }
  ~CurrentScope() {
    eglMakeCurrent(m_renderer->m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_previousApi != EGL_OPENGL_ES_API) eglBindAPI(m_previousApi);
    if (m_previousContext != EGL_NO_CONTEXT && m_previousContext != m_renderer->m_context)
      eglMakeCurrent(m_previousDisplay, m_previousDraw, m_previousRead, m_previousContext);
  }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

  bool current() const { return m_current; }

 private:
  GlesRenderer* m_renderer;
  bool m_current = false;
  EGLenum m_previousApi;
  EGLDisplay m_previousDisplay;
  EGLContext m_previousContext;
  EGLSurface m_previousDraw;
  EGLSurface m_previousRead;
};

GlesRenderer* GlesRenderer::Create() {
  if (SoftwareRendererRefusedBefore()) return nullptr;
  std::unique_ptr<GlesRenderer> renderer(new (std::nothrow) GlesRenderer());
  if (!renderer || !renderer->Connect() || !renderer->MakeContext() || !renderer->PrepareGl())
    return nullptr;
  if (IsSoftwareRasterizerName(renderer->m_rendererName) && !SoftwareRendererAllowed()) {
    NoteSoftwareRendererRefused(renderer->m_rendererName);
    return nullptr;
  }
  return renderer.release();
}

bool GlesRenderer::Connect() {
  m_shared = AcquireDisplayConnection();
  if (!m_shared) return false;
  m_connection = m_shared->connection;
  m_display = m_shared->display;
  return true;
}

bool GlesRenderer::MakeContext() {
  // eglCreateContext makes a context of the thread's bound API; the caller's binding is kept.
  const EGLenum previousApi = eglQueryAPI();
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
  const bool made = MakeContextForBoundApi();
  if (previousApi != EGL_OPENGL_ES_API) eglBindAPI(previousApi);
  return made;
}

bool GlesRenderer::MakeContextForBoundApi() {
  void* config = nullptr;
  if (!OstrafenRT_ChooseConfig(m_display, 0, &config)) return false;
  // Without a configuration the context suits every window's visual; otherwise each window
  // must match the configuration chosen here.
  m_config = HasEglExtension(m_display, "EGL_KHR_no_config_context")
                 ? nullptr
                 : static_cast<EGLConfig>(config);
  const bool robust = HasEglExtension(m_display, "EGL_EXT_create_context_robustness");
  const EGLint robustAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2,
                                     EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                     EGL_LOSE_CONTEXT_ON_RESET_EXT, EGL_NONE};
  const EGLint plainAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (robust) m_context = eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, robustAttributes);
  if (m_context == EGL_NO_CONTEXT)
    m_context = eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, plainAttributes);
  if (m_context == EGL_NO_CONTEXT) return false;

  if (!HasEglExtension(m_display, "EGL_KHR_surfaceless_context")) {
    const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    m_idleSurface = eglCreatePbufferSurface(m_display, static_cast<EGLConfig>(config),
                                            pbufferAttributes);
    if (m_idleSurface == EGL_NO_SURFACE) return false;
  }
  return true;
}

bool GlesRenderer::PrepareGl() {
  CurrentScope scope(this, m_idleSurface);
  if (!scope.current()) return false;
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (name) snprintf(m_rendererName, sizeof m_rendererName, "%s", name);
#ifdef OSTRAFEN_NO_BGRA_UPLOAD
  m_bgraUpload = false;
#else
  m_bgraUpload = OstrafenRT_HasExtension(extensions, "GL_EXT_texture_format_BGRA8888");
#endif
  if (OstrafenRT_HasExtension(extensions, "GL_KHR_robustness"))
    m_pfnGetGraphicsResetStatus =
        reinterpret_cast<GLenum (*)()>(eglGetProcAddress("glGetGraphicsResetStatusKHR"));
  if (!m_pfnGetGraphicsResetStatus && OstrafenRT_HasExtension(extensions, "GL_EXT_robustness"))
    m_pfnGetGraphicsResetStatus =
        reinterpret_cast<GLenum (*)()>(eglGetProcAddress("glGetGraphicsResetStatusEXT"));
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);

  char log[512];
  m_program = OstrafenRT_BuildProgram(
      kVertexShader, m_bgraUpload ? kFragmentShaderBgra : kFragmentShaderSwizzle, kAttributes,
      log, sizeof log);
  if (!m_program) return false;
  glUseProgram(m_program);
  glUniform1i(glGetUniformLocation(m_program, "uTexture"), 0);
  m_uniformOpacity = glGetUniformLocation(m_program, "uOpacity");
  glUseProgram(0);
  return true;
}

GlesRenderer::~GlesRenderer() {
  if (m_context != EGL_NO_CONTEXT) {
    {
      CurrentScope scope(this, m_idleSurface);
      if (scope.current()) {
        for (const Surface& s : m_surfaces) glDeleteTextures(1, &s.texture);
        if (m_program) glDeleteProgram(m_program);
      }
    }
    for (const Target& t : m_targets) eglDestroySurface(m_display, t.surface);
    if (m_idleSurface != EGL_NO_SURFACE) eglDestroySurface(m_display, m_idleSurface);
    eglDestroyContext(m_display, m_context);
  }
  ReleaseDisplayConnection(m_shared);
}

GlesRenderer::Target* GlesRenderer::FindTarget(uint64_t handle) {
  for (Target& t : m_targets)
    if (handle != 0 && t.handle == handle) return &t;
  return nullptr;
}

GlesRenderer::Surface* GlesRenderer::FindSurface(uint64_t handle) {
  for (Surface& s : m_surfaces)
    if (handle != 0 && s.handle == handle) return &s;
  return nullptr;
}

void GlesRenderer::NoteEglError(EGLint error) {
  if (error == EGL_CONTEXT_LOST || error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW)
    m_lost = true;
}

void GlesRenderer::CheckReset() {
  if (m_pfnGetGraphicsResetStatus && m_pfnGetGraphicsResetStatus() != GL_NO_ERROR) m_lost = true;
}

void GlesRenderer::DrainEvents() {
  // The connection selects no events: what arrives are the errors of requests that EGL sent
  // without waiting for an answer (such as drawing into a window that was just destroyed).
  // The connection is shared, so an error may be another renderer's: the round trip of
  // QueryWindow tells each renderer whether its own window is gone.
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) free(event);
}

bool GlesRenderer::QueryWindow(xcb_window_t window, int32_t* pWidth, int32_t* pHeight) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), &error);
  free(error);
  if (!reply) return false;
  *pWidth = reply->width;
  *pHeight = reply->height;
  free(reply);
  return true;
}

bool GlesRenderer::NeedsReset() {
  if (xcb_connection_has_error(m_connection)) m_lost = true;
  const bool lost = m_lost;
  m_lost = false;
  return lost;
}

EGLSurface GlesRenderer::MakeWindowSurface(xcb_window_t window, EGLConfig config) {
  EGLSurface surface = EGL_NO_SURFACE;
  if (m_shared->pfnCreatePlatformWindowSurface) {
    // The platform functions take a pointer to the window id (for Xlib, to a Window).
    xcb_window_t xcbWindow = window;
    Window xlibWindow = window;
    void* native = m_shared->platformXcb ? static_cast<void*>(&xcbWindow) : &xlibWindow;
    surface = m_shared->pfnCreatePlatformWindowSurface(m_display, config, native, nullptr);
  } else {
    surface = eglCreateWindowSurface(m_display, config, (EGLNativeWindowType)window, nullptr);
  }
  if (surface == EGL_NO_SURFACE) return surface;
  CurrentScope scope(this, surface);
  // Frames are paced by the caller; several windows drawn in turn must not each wait for
  // the display's refresh.
  if (scope.current()) eglSwapInterval(m_display, 0);
  return surface;
}

uint64_t GlesRenderer::CreateTarget(HWND hWnd, int32_t, int32_t, int32_t nBuffers) {
  const xcb_window_t window = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(hWnd));
  if (window == 0 || nBuffers < 1) return 0;
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      m_connection, xcb_get_window_attributes(m_connection, window), &error);
  free(error);
  if (!attributes) return 0;
  const xcb_visualid_t visual = attributes->visual;
  free(attributes);
  int32_t width = 0, height = 0;
  if (!QueryWindow(window, &width, &height)) return 0;

  EGLConfig config = m_config;
  if (!config) {
    void* found = nullptr;
    if (!OstrafenRT_ChooseConfig(m_display, visual, &found)) return 0;
    config = static_cast<EGLConfig>(found);
  }
  EGLSurface surface = MakeWindowSurface(window, config);
  if (surface == EGL_NO_SURFACE) return 0;
  Target target = {m_nextHandle++, window, config, surface, width, height};
  try {
    m_targets.push_back(target);
  } catch (...) {
    eglDestroySurface(m_display, surface);
    return 0;
  }
  return target.handle;
}

int32_t GlesRenderer::ReleaseTarget(uint64_t handle) {
  Target* t = FindTarget(handle);
  if (!t) return -1;
  eglDestroySurface(m_display, t->surface);
  if (m_frameTarget == handle) m_frameTarget = 0;
  m_targets.erase(m_targets.begin() + (t - m_targets.data()));
  return 0;
}

uint64_t GlesRenderer::CreateSurface(int32_t nWidth, int32_t nHeight, int32_t nFormat,
                                     const RECT* pRect) {
  if (nFormat != kOstrafenFormatBGRA32 || nWidth <= 0 || nHeight <= 0 ||
      nWidth > m_maxTextureSize || nHeight > m_maxTextureSize)
    return 0;
  if (pRect && (pRect->left < 0 || pRect->top < 0 || pRect->right > nWidth ||
                pRect->bottom > nHeight || pRect->left > pRect->right || pRect->top > pRect->bottom))
    return 0;
  CurrentScope scope(this, m_idleSurface);
  if (!scope.current()) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLenum format = m_bgraUpload ? GL_BGRA_EXT : GL_RGBA;
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, nWidth, nHeight, 0, format, GL_UNSIGNED_BYTE,
               nullptr);
  const bool made = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, 0);
  CheckReset();
  Surface surface = {m_nextHandle++, texture, nWidth, nHeight};
  if (made) {
    try {
      m_surfaces.push_back(surface);
      return surface.handle;
    } catch (...) {
    }
  }
  glDeleteTextures(1, &texture);
  return 0;
}

int32_t GlesRenderer::ReleaseSurface(uint64_t handle) {
  Surface* s = FindSurface(handle);
  if (!s) return -1;
  {
    CurrentScope scope(this, m_idleSurface);
    if (scope.current()) glDeleteTextures(1, &s->texture);
  }
  m_surfaces.erase(m_surfaces.begin() + (s - m_surfaces.data()));
  return 0;
}

int32_t GlesRenderer::FillSurface(uint64_t handle, uint8_t red, uint8_t green, uint8_t blue) {
  Surface* s = FindSurface(handle);
  if (!s) return -1;
  // One row of the colour in the surface's byte order, uploaded row by row.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(size_t)s->width * 4]);
  if (!row) return -1;
  for (int32_t x = 0; x < s->width; ++x) {
    uint8_t* p = &row[(size_t)x * 4];
    p[0] = blue;
    p[1] = green;
    p[2] = red;
    p[3] = 255;
  }
  CurrentScope scope(this, m_idleSurface);
  if (!scope.current()) return -1;
  glBindTexture(GL_TEXTURE_2D, s->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLenum format = m_bgraUpload ? GL_BGRA_EXT : GL_RGBA;
  for (int32_t y = 0; y < s->height; ++y)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, s->width, 1, format, GL_UNSIGNED_BYTE, row.get());
  glBindTexture(GL_TEXTURE_2D, 0);
  CheckReset();
  return 0;
}

int32_t GlesRenderer::UpdateSurface(uint64_t handle, const void* pPixels) {
  Surface* s = FindSurface(handle);
  if (!s || !pPixels) return -1;
  CurrentScope scope(this, m_idleSurface);
  if (!scope.current()) return -1;
  glBindTexture(GL_TEXTURE_2D, s->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s->width, s->height,
                  m_bgraUpload ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, pPixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  CheckReset();
  return 0;
}

int32_t GlesRenderer::BeginFrame(uint64_t handle, uint8_t bClear, int32_t) {
  m_frameTarget = 0;
  Target* t = FindTarget(handle);
  if (!t) return -1;
  // The viewport follows the window's present size. A window surface takes the window's
  // size when it is made; some drivers (Mesa's software renderer) resize its buffers only
  // after a swap, so a surface whose window changed size is made again for this frame.
  int32_t width = 0, height = 0;
  if (!QueryWindow(t->window, &width, &height)) {
    m_lost = true;
    return -1;
  }
  if (width != t->width || height != t->height) {
    // EGL allows one window surface per window: the old one goes first.
    eglDestroySurface(m_display, t->surface);
    t->surface = MakeWindowSurface(t->window, t->config);
    if (t->surface == EGL_NO_SURFACE) {
      m_lost = true;
      return -1;
    }
    t->width = width;
    t->height = height;
  }
  CurrentScope scope(this, t->surface);
  if (!scope.current()) return -1;
  m_frameTarget = handle;
  if (bClear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  CheckReset();
  return 0;
}

int32_t GlesRenderer::DrawSurface(uint64_t handle, float fOpacity, int32_t bFlipped,
                                  const RECT* pDst, const RECT* pSrc) {
  Surface* s = FindSurface(handle);
  Target* t = FindTarget(m_frameTarget);
  if (!s || !t || !pDst || !pSrc) return -1;
  // The source rectangle, clipped to the surface.
  const float sl = (float)(pSrc->left < 0 ? 0 : pSrc->left);
  const float st = (float)(pSrc->top < 0 ? 0 : pSrc->top);
  const float sr = (float)(pSrc->right > s->width ? s->width : pSrc->right);
  const float sb = (float)(pSrc->bottom > s->height ? s->height : pSrc->bottom);
  if (sr <= sl || sb <= st || pDst->right <= pDst->left || pDst->bottom <= pDst->top ||
      t->width <= 0 || t->height <= 0 || !(fOpacity > 0.0f))
    return 0;

  // Window pixels (top-left origin) to normalised device coordinates (bottom-left origin).
  const float w = (float)t->width, h = (float)t->height;
  const float x0 = 2.0f * (float)pDst->left / w - 1.0f, x1 = 2.0f * (float)pDst->right / w - 1.0f;
  const float y0 = 1.0f - 2.0f * (float)pDst->top / h, y1 = 1.0f - 2.0f * (float)pDst->bottom / h;
  // Picture rows to texture rows: texture row 0 is the first row of the buffer, which is
  // the picture's top row when flipped and its bottom row otherwise.
  const float u0 = sl / (float)s->width, u1 = sr / (float)s->width;
  float v0 = st / (float)s->height, v1 = sb / (float)s->height;
  if (!bFlipped) {
    v0 = 1.0f - v0;
    v1 = 1.0f - v1;
  }
  const GLfloat positions[] = {x0, y0, x1, y0, x0, y1, x1, y1};
  const GLfloat texCoords[] = {u0, v0, u1, v0, u0, v1, u1, v1};

  CurrentScope scope(this, t->surface);
  if (!scope.current()) return -1;
  glViewport(0, 0, t->width, t->height);
  glUseProgram(m_program);
  glUniform1f(m_uniformOpacity, fOpacity < 1.0f ? fOpacity : 1.0f);
  if (fOpacity < 1.0f) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s->texture);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  CheckReset();
  return 0;
}

int32_t GlesRenderer::PresentWindow(HWND hWnd) {
  const xcb_window_t window = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(hWnd));
  Target* t = FindTarget(m_frameTarget);
  m_frameTarget = 0;
  if (!t || t->window != window) return -1;
  bool swapped = false;
  {
    CurrentScope scope(this, t->surface);
    if (!scope.current()) return -1;
    swapped = eglSwapBuffers(m_display, t->surface);
    if (!swapped) NoteEglError(eglGetError());
    CheckReset();
  }
  // The swap sends the picture to the X server without waiting; this round trip returns
  // once the server has handled it, and tells whether the window still exists.
  int32_t width = 0, height = 0;
  const bool exists = QueryWindow(window, &width, &height);
  if (!exists) m_lost = true;
  DrainEvents();
  return swapped && exists ? 0 : -1;
}

}  // namespace ostrafen
