// The renderer library and software rasterizers: which renderer names count as software, and
// that the library gives no renderer on one unless LUMIVEX_ALLOW_SOFTWARE_RENDERER=1, with one
// warning line per process. The test tells by itself whether this machine's renderer is a
// software one (the GL_RENDERER string of an OpenGL ES context on the same X display; on
// Windows the Direct3D 9 adapter), so that it holds on machines with a GPU as well.
#include <string>

// GoogleTest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <d3d9.h>
#include <windows.h>
#else
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdlib.h>
#endif

#include "fakes/log_capture.h"
#include "fixtures/subprocess.h"
#include "ostrafen/ostrafen.h"
#include "ostrafen/software_renderer.h"

namespace {

TEST(SoftwareRendererNames, WhichNamesAreSoftware) {
  struct Case {
    const char* name;
    bool software;
  } const kCases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"LLVMPIPE", true},
      {"Microsoft Basic Render Driver", false},  // told by its vendor and device ids
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"", false},
      {"llvm", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrafen::IsSoftwareRasterizerName(c.name), c.software);
  }
  EXPECT_FALSE(ostrafen::IsSoftwareRasterizerName(nullptr));
  EXPECT_TRUE(ostrafen::IsBasicRenderDriver(0x1414, 0x8c));
  EXPECT_FALSE(ostrafen::IsBasicRenderDriver(0x1414, 0x8d));
  EXPECT_FALSE(ostrafen::IsBasicRenderDriver(0x10de, 0x8c));
}

void AllowSoftware(const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(ostrafen::kAllowSoftwareRendererVariable, value);
#else
  if (value)
    setenv(ostrafen::kAllowSoftwareRendererVariable, value, 1);
  else
    unsetenv(ostrafen::kAllowSoftwareRendererVariable);
#endif
}

#ifdef _WIN32
// Whether the default Direct3D 9 adapter is a software one; false with an explanation in *why
// when there is no Direct3D 9.
bool SoftwareHere(bool* software, std::string* why) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return *why = "no Direct3D 9", false;
  D3DADAPTER_IDENTIFIER9 id = {};
  const bool ok = SUCCEEDED(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id));
  d3d->Release();
  if (!ok) return *why = "no adapter identifier", false;
  *software = ostrafen::IsBasicRenderDriver(id.VendorId, id.DeviceId) ||
              ostrafen::IsSoftwareRasterizerName(id.Description);
  *why = id.Description;
  return true;
}
const char kLibrary[] = "Ostrafen.dll";
#else
// Whether an OpenGL ES 2 context on the X display renders in software; *why: its GL_RENDERER,
// or why there is none.
bool SoftwareHere(bool* software, std::string* why) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return *why = "no X display", false;
  bool ok = false;
  EGLDisplay display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (eglBindAPI(EGL_OPENGL_ES_API) &&
        eglChooseConfig(display, configAttributes, &config, 1, &count) && count == 1) {
      EGLSurface surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
      EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
      if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
          eglMakeCurrent(display, surface, surface, context)) {
        const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        *why = name ? name : "";
        *software = ostrafen::IsSoftwareRasterizerName(name);
        ok = name != nullptr;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
  }
  // The EGL display and its X connection stay open for the rest of the process: terminating
  // the last one unloads Mesa's driver, whose one-time allocations the leak check would then
  // find without an owner.
  if (!ok && why->empty()) *why = "no OpenGL ES 2 context on the display";
  return ok;
}
const char kLibrary[] = "libOstrafen.so";
#endif

// Without the variable the library gives no renderer on a software rasterizer and says so once
// in the process, whatever the number of attempts; with the variable set to 1 (and only 1) it
// gives one. On a GPU it gives one either way and says nothing.
TEST(SoftwareRendererRefusal, RefusedUnlessAllowed) {
  bool software = false;
  std::string name;
  ASSERT_TRUE(SoftwareHere(&software, &name)) << name;
  SCOPED_TRACE(name);
#ifdef _WIN32
  HMODULE library = LoadLibraryA((lvxtest::BinDirectory() + "\\" + kLibrary).c_str());
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<PFN_Ostrafen_Create>(
      reinterpret_cast<void*>(GetProcAddress(library, "Ostrafen_Create")));
  auto destroy = reinterpret_cast<PFN_Ostrafen_Destroy>(
      reinterpret_cast<void*>(GetProcAddress(library, "Ostrafen_Destroy")));
#else
  void* library = dlopen((lvxtest::BinDirectory() + "/" + kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<PFN_Ostrafen_Create>(dlsym(library, "Ostrafen_Create"));
  auto destroy = reinterpret_cast<PFN_Ostrafen_Destroy>(dlsym(library, "Ostrafen_Destroy"));
#endif
  ASSERT_TRUE(create && destroy);
  LogCapture log;
  const std::wstring kRefused = L"Warn: [Ostrafen] Ostrafen_Create refused the software rasterizer";
  struct Step {
    const char* variable;
    bool gives;
  } const kSteps[] = {
      {nullptr, !software}, {"0", !software}, {"yes", !software}, {nullptr, !software}, {"1", true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.variable ? step.variable : "(unset)");
    AllowSoftware(step.variable);
    OstrafenRenderer* renderer = create();
    EXPECT_EQ(renderer != nullptr, step.gives);
    destroy(renderer);
  }
  AllowSoftware(nullptr);
  EXPECT_EQ(log.CountPrefix(kRefused), software ? 1 : 0);
}

}  // namespace
