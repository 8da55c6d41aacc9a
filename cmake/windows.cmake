# Cross-compiling for 64-bit Windows with mingw-w64 (the -posix compilers, for std::thread).
# The dependencies built for Windows (FFmpeg, libyuv, GoogleTest) are looked for in the prefix
# that scripts/setup-windows fills: LVX_WINDOWS_PREFIX (a cache variable or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LVX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LVX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LVX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LVX_MINGW}-windres)

if(NOT LVX_WINDOWS_PREFIX AND DEFINED ENV{LVX_WINDOWS_PREFIX})
  set(LVX_WINDOWS_PREFIX $ENV{LVX_WINDOWS_PREFIX})
endif()
set(LVX_WINDOWS_PREFIX "${LVX_WINDOWS_PREFIX}" CACHE PATH "Dependencies built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LVX_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${LVX_MINGW} ${LVX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config finds only the .pc files of the Windows prefix, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "${LVX_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The compiler's run time is linked in statically, so that the programs need nothing beside
# them but our own libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (and GoogleTest's discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
