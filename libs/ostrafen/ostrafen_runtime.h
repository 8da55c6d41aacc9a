// The GPU run time that the renderer library stands on: it links the system's EGL and
// OpenGL ES 2 libraries, so it loads only where they are installed, and offers the shader
// and extension helpers the renderer uses. The module loads it by its Windows name before
// the renderer library, so that a machine without the GPU run time never loads the renderer.
#ifndef OSTRAFEN_OSTRAFEN_RUNTIME_H
#define OSTRAFEN_OSTRAFEN_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#define OSTRAFEN_RUNTIME_API extern "C" __attribute__((visibility("default")))

// True when the space-separated extension list names exactly the extension (a whole word, not
// a prefix of a longer name). Null arguments give false.
OSTRAFEN_RUNTIME_API bool OstrafenRT_HasExtension(const char* pExtensions, const char* pName);

// Compiles and links an OpenGL ES 2 program from vertex and fragment shader sources in the
// context current on the calling thread, binding each attribute name of ppAttributes (null
// terminated, may be null) to its index. Returns the program, or 0 on failure with the
// compiler's or linker's message in pLog (always terminated when nLogSize > 0).
OSTRAFEN_RUNTIME_API uint32_t OstrafenRT_BuildProgram(const char* pVertexSource,
                                                      const char* pFragmentSource,
                                                      const char* const* ppAttributes, char* pLog,
                                                      size_t nLogSize);

// Finds an EGL configuration of the initialised display for OpenGL ES 2 rendering into
// windows, 8 bits per colour channel, whose native visual is nVisualId (0: any visual).
// Writes it to pConfig and returns true, or returns false when the display has none.
OSTRAFEN_RUNTIME_API bool OstrafenRT_ChooseConfig(void* pEglDisplay, uint32_t nVisualId,
                                                  void** pConfig);

#endif  // OSTRAFEN_OSTRAFEN_RUNTIME_H
