// Which renderers the library refuses: a software rasterizer is no GPU (on a machine without
// one it costs several times what the caller's GDI drawing costs), so Ostrafen_Create gives
// no renderer on one and the caller draws without the GPU. The environment variable
// LUMIVEX_ALLOW_SOFTWARE_RENDERER=1 allows them (tests and benchmarks on a virtual X server).
//
// Threads: any; the refusal line is written at most once per process.
#ifndef OSTRAFEN_SOFTWARE_RENDERER_H
#define OSTRAFEN_SOFTWARE_RENDERER_H

#include <stdint.h>

namespace ostrafen {

// The variable that allows software rasterizers when it is "1".
constexpr char kAllowSoftwareRendererVariable[] = "LUMIVEX_ALLOW_SOFTWARE_RENDERER";

// True when a renderer name (an OpenGL GL_RENDERER string, a Direct3D adapter description)
// names a software rasterizer: it contains "llvmpipe", "softpipe", "swrast" or "Software
// Rasterizer", in any case. Null gives false.
bool IsSoftwareRasterizerName(const char* pName);

// True when a Direct3D adapter is Windows' software adapter, the Basic Render Driver (vendor
// 0x1414, device 0x8c).
bool IsBasicRenderDriver(uint32_t nVendorId, uint32_t nDeviceId);

// Whether the environment allows a software rasterizer now.
bool SoftwareRendererAllowed();

// Notes that a renderer on the named software rasterizer was refused and logs it the first
// time in the process (a warning line through the log sink of the process, when one is
// loaded). The library then stays loaded, so that the note lasts as long as the process.
void NoteSoftwareRendererRefused(const char* pName);

// True once a software rasterizer was refused in this process while the environment still
// does not allow one: the answer is known without connecting to the display or the GPU again
// (each view tries the renderer once, and a connection made and closed for every view would
// be slow and would race with the other X connections of the process as they are opened).
bool SoftwareRendererRefusedBefore();

}  // namespace ostrafen

#endif  // OSTRAFEN_SOFTWARE_RENDERER_H
