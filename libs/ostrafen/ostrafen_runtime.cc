// Shader and extension helpers on the system's OpenGL ES 2 library.
#include "ostrafen/ostrafen_runtime.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <string.h>

#include <initializer_list>

namespace {

// Joins prefix and text into pLog, overwriting what it held. The bound used + 1 < nLogSize keeps
// one byte for the terminator, so a long message is cut, not overrun: with nLogSize 8, "link: "
// and "error" give "link: e". A null part adds nothing.
void CopyLog(const char* prefix, const char* text, char* pLog, size_t nLogSize) {
  if (!pLog || nLogSize == 0) return;
  size_t used = 0;
  for (const char* part : {prefix, text}) {
    for (; part && *part && used + 1 < nLogSize; ++part) pLog[used++] = *part;
  }
  pLog[used] = 0;
}

// The caller owns the returned shader and must delete it. On failure the shader is already deleted
// here, after its log has been read from it.
GLuint Compile(GLenum type, const char* source, char* pLog, size_t nLogSize) {
  GLuint shader = glCreateShader(type);
  if (!shader) {
    CopyLog("glCreateShader failed", nullptr, pLog, nLogSize);
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char message[1024] = {0};
  glGetShaderInfoLog(shader, sizeof message, nullptr, message);
  CopyLog(type == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ", message, pLog,
          nLogSize);
  glDeleteShader(shader);
  return 0;
}

}  // namespace

bool OstrafenRT_HasExtension(const char* pExtensions, const char* pName) {
  if (!pExtensions || !pName || !*pName) return false;
  const size_t len = strlen(pName);
  // Stepping over a whole rejected match loses nothing as long as pName holds no space. Looking
  // for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image", the match at 0 fails on the
  // following '_', the search resumes at 13 and the match at 19 passes both tests.
  for (const char* p = pExtensions; (p = strstr(p, pName)) != nullptr; p += len) {
    // The comparison with the list's start comes first, so p[-1] is never read before the string.
    const bool startsWord = p == pExtensions || p[-1] == ' ';
    const bool endsWord = p[len] == 0 || p[len] == ' ';
    if (startsWord && endsWord) return true;
  }
  return false;
}

uint32_t OstrafenRT_BuildProgram(const char* pVertexSource, const char* pFragmentSource,
                                 const char* const* ppAttributes, char* pLog, size_t nLogSize) {
  // Empties the log first, so that a successful build doesn't leave the caller's old buffer
  // contents to be read as a message.
  CopyLog("", nullptr, pLog, nLogSize);
  if (!pVertexSource || !pFragmentSource) {
    CopyLog("no shader source", nullptr, pLog, nLogSize);
    return 0;
  }
  GLuint vs = Compile(GL_VERTEX_SHADER, pVertexSource, pLog, nLogSize);
  if (!vs) return 0;
  GLuint fs = Compile(GL_FRAGMENT_SHADER, pFragmentSource, pLog, nLogSize);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (program) {
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Bindings take effect only at the next link, so they must precede glLinkProgram. An
    // attribute's index is its position in the array.
    for (GLuint i = 0; ppAttributes && ppAttributes[i]; ++i)
      glBindAttribLocation(program, i, ppAttributes[i]);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char message[1024] = {0};
      glGetProgramInfoLog(program, sizeof message, nullptr, message);
      CopyLog("link: ", message, pLog, nLogSize);
      glDeleteProgram(program);
      program = 0;
    }
  } else {
    CopyLog("glCreateProgram failed", nullptr, pLog, nLogSize);
  }
  // The program keeps the shaders it was linked from; they go with it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

bool OstrafenRT_ChooseConfig(void* pEglDisplay, uint32_t nVisualId, void** pConfig) {
  if (!pEglDisplay || !pConfig) return false;
  EGLDisplay display = static_cast<EGLDisplay>(pEglDisplay);
  static const EGLint kAttributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                       EGL_NONE};
  EGLConfig configs[256];
  EGLint count = 0;
  if (!eglChooseConfig(display, kAttributes, configs, 256, &count)) return false;
  for (EGLint i = 0; i < count; ++i) {
    // The zeros matter if a query fails: a colour size left at 0 makes the loop skip that
    // configuration.
    EGLint visual = 0, red = 0, green = 0, blue = 0;
    eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
    eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &red);
    eglGetConfigAttrib(display, configs[i], EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(display, configs[i], EGL_BLUE_SIZE, &blue);
    // eglChooseConfig takes the sizes as minimums; 10-bit configurations would convert.
    if (red != 8 || green != 8 || blue != 8) continue;
    // EGL reports the visual as a signed EGLint, hence the cast before comparing. The first
    // configuration that passes wins, in eglChooseConfig's order.
    if (nVisualId != 0 && (uint32_t)visual != nVisualId) continue;
    *pConfig = configs[i];
    return true;
  }
  return false;
}
