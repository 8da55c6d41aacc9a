// The library's version and the version of its binary interface.
//
// LUMIVEX_VERSION is the semantic version of the headers and of the module built with them,
// as a string ("1.0.0"); the package files (CMake's Lumivex_VERSION, pkg-config's Version)
// carry the same. The build fails at configure time when these numbers and the build's
// project version differ.
//
// LUMIVEX_ABI_VERSION numbers the binary interface: the interfaces' slot order, their GUIDs and
// the layouts of StreamInfo and FrameRecord. It is the major version and the number in the
// module's soname; LUMIVEX_MODULE_FILE names the module file of that interface, the one a host
// compiled against these headers loads.
#ifndef LUMIVEX_VERSION_H
#define LUMIVEX_VERSION_H

#define LUMIVEX_VERSION_MAJOR 1
#define LUMIVEX_VERSION_MINOR 0
#define LUMIVEX_VERSION_PATCH 0

// A number that grows with every version, for #if tests: 10000 * major + 100 * minor + patch.
#define LUMIVEX_VERSION_NUMBER \
  (LUMIVEX_VERSION_MAJOR * 10000 + LUMIVEX_VERSION_MINOR * 100 + LUMIVEX_VERSION_PATCH)

#define LUMIVEX_ABI_VERSION LUMIVEX_VERSION_MAJOR

#define LUMIVEX_STRINGIFY_(x) #x
#define LUMIVEX_STRINGIFY(x) LUMIVEX_STRINGIFY_(x)

#define LUMIVEX_VERSION                                                   \
  LUMIVEX_STRINGIFY(LUMIVEX_VERSION_MAJOR) "." LUMIVEX_STRINGIFY(LUMIVEX_VERSION_MINOR) "." \
      LUMIVEX_STRINGIFY(LUMIVEX_VERSION_PATCH)

#ifdef _WIN32
#define LUMIVEX_MODULE_FILE "Lumivex.dll"
#else
#define LUMIVEX_MODULE_FILE "libLumivex.so." LUMIVEX_STRINGIFY(LUMIVEX_ABI_VERSION)
#endif

#endif  // LUMIVEX_VERSION_H
