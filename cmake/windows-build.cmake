# What differs in the Windows build (included from CMakeLists.txt when WIN32). The platform
# layer is Windows itself; the module exports through a .def file; test files that need what
# only POSIX has are left out, each with a test that reports the skip and its reason.
set(LVX_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
# <windows.h> defines min and max as macros unless told not to.
add_compile_definitions(NOMINMAX)
# Windows' FARPROC is a function returning INT_PTR: every GetProcAddress result is cast to the
# entry point's own type, which this warning would flag each time.
add_compile_options(-Wno-cast-function-type)
# Windows names libraries without a "lib" prefix (set here: the platform files set it after
# the toolchain file).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# The platform layer: <windows.h> and the system's own libraries, no code of ours.
function(lvx_windows_platform)
  add_library(lvx_platform INTERFACE)
  target_include_directories(lvx_platform INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  # libyuv as on POSIX, where the layer's DrawDib scales with it and the views build on that.
  target_link_libraries(lvx_platform INTERFACE Threads::Threads kernel32 ole32 user32 gdi32 vfw32
                        lvx_yuv)
endfunction()

# Lumivex.dll exports DllGetClassObject and nothing else.
function(lvx_windows_module target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/frame/lumivex.def)
endfunction()

# Test files that are not built for Windows, and why.
set(LVX_WINDOWS_SKIP_platform_ALL
    "they test our POSIX layer, and on Windows the layer is Windows itself")
set(LVX_WINDOWS_SKIP_frame_base_services_test
    "it runs a POSIX probe process (posix_spawn, /proc/self/exe, dlinfo)")
set(LVX_WINDOWS_SKIP_view_window_layer_test "it tests our X11 layer")
set(LVX_WINDOWS_SKIP_host_ALL "the reference host is a Linux program (V4L2, X11, libavformat)")
set(LVX_WINDOWS_SKIP_install_ALL "they install and use the Linux package")
set(LVX_WINDOWS_SKIP_view_no_display_test
    "it checks our X11 layer without a display, in a POSIX probe process")
set(LVX_WINDOWS_SKIP_api_module_base_services_test
    "it runs POSIX probe processes (posix_spawn) and plants .so files")
foreach(name live_object_check live_objects_test)
  set(LVX_WINDOWS_SKIP_api_${name}
      "it reads the live-object counts through the test module's export (dlopen with RTLD_NOLOAD); no Windows test module yet")
endforeach()
set(LVX_WINDOWS_SKIP_api_player_lost_display_test
    "it ends a private X server under the module (Xvfb, posix_spawn)")
set(LVX_WINDOWS_SKIP_api_module_unload_test
    "it runs a POSIX probe process (posix_spawn, dlopen/dlclose pinned to one CPU)")

# Removes from the list variable `var` the test files of `area` that are not built for
# Windows, and adds for each a test that prints the reason and reports itself skipped.
function(lvx_windows_filter_tests area var)
  set(kept)
  foreach(src ${${var}})
    get_filename_component(name ${src} NAME_WE)
    set(reason "${LVX_WINDOWS_SKIP_${area}_ALL}")
    if(NOT reason)
      set(reason "${LVX_WINDOWS_SKIP_${area}_${name}}")
    endif()
    if(reason)
      add_test(NAME ${area}/${name}.NotOnWindows
               COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: tests/${area}/${name}.cc: ${reason}")
      set_tests_properties(${area}/${name}.NotOnWindows PROPERTIES
                           SKIP_REGULAR_EXPRESSION "skipped on Windows")
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# A library that must never be loaded, for the tests that plant it where nothing may be
# loaded from.
function(lvx_windows_planted_library)
  if(TARGET lvx_planted_windows)
    return()
  endif()
  add_library(lvx_planted_windows SHARED ${CMAKE_SOURCE_DIR}/tests/fixtures/windows_planted.cc)
  set_target_properties(lvx_planted_windows PROPERTIES OUTPUT_NAME LvxPlanted
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures/planted
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures/planted)
endfunction()

# What the tests of `area` need beyond the common set-up.
function(lvx_windows_test_extras area)
  set(t lumivex_${area}_tests)
  if(area STREQUAL "api")
    add_dependencies(${t} Lumivex korvane qx_log qx_image)
    # The player's window tests use the renderer library where the build has it.
    if(TARGET ostrafen)
      add_dependencies(${t} ostrafen)
    endif()
    # The player's black-box tests drive the module with the fake host source (lvx_fake_source)
    # and its test pictures, as on POSIX.
    target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes/test_patterns.cc
                   ${CMAKE_SOURCE_DIR}/tests/fakes/mjpeg_test_encoder.cc)
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${t} PRIVATE PkgConfig::FFMPEG)
    # The module's export table names DllGetClassObject and nothing else.
    add_test(NAME ModuleExportsOnlyDllGetClassObject
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fixtures/check_exports_pe.sh
                     ${CMAKE_OBJDUMP} $<TARGET_FILE:Lumivex>)
    # A black-box Windows host: public headers, LoadLibraryW and GetProcAddress only.
    add_executable(lvx_windows_host ${CMAKE_SOURCE_DIR}/tests/fixtures/windows_host.cc
                   ${CMAKE_SOURCE_DIR}/tests/fakes/test_patterns.cc)
    target_include_directories(lvx_windows_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(lvx_windows_host PRIVATE lvx_fake_source)
    lvx_windows_planted_library()
    add_dependencies(lvx_windows_host Lumivex korvane qx_log qx_image lvx_planted_windows)
    if(TARGET ostrafen)
      add_dependencies(lvx_windows_host ostrafen)
    endif()
    add_test(NAME WindowsHostPullsConvertedFrames COMMAND lvx_windows_host
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    add_test(NAME WindowsHostWithoutBaseServices COMMAND lvx_windows_host nobase)
    # The player shows the fake source in the host's window; the picture read back from the
    # screen is left in build/windows/windows-host-player.bmp.
    add_test(NAME WindowsHostShowsSourceInWindow
             COMMAND lvx_windows_host player windows-host-player.bmp
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  elseif(area STREQUAL "windows")
    lvx_windows_planted_library()
    add_dependencies(${t} lvx_planted_windows korvane qx_log qx_image)
  elseif(area STREQUAL "libs")
    target_link_libraries(${t} PRIVATE korvane d3d9)
    # The renderer tests load Ostrafen.dll by path and draw into windows read from the screen.
    add_dependencies(${t} ostrafen)
  elseif(area STREQUAL "view")
    # The Direct3D view tests draw through Ostrafen.dll (linked directly, and loaded by name by
    # the view); the library tests run a probe from folders holding chosen sets of libraries.
    add_executable(lvx_d3d_view_probe ${CMAKE_SOURCE_DIR}/tests/view/probe/d3d_view_probe.cc)
    target_link_libraries(lvx_d3d_view_probe PRIVATE lvx_view)
    target_include_directories(lvx_d3d_view_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    # A library named like the renderer library, without its entry points.
    add_library(lvx_planted_ostrafen SHARED ${CMAKE_SOURCE_DIR}/tests/fixtures/windows_planted.cc)
    set_target_properties(lvx_planted_ostrafen PROPERTIES OUTPUT_NAME Ostrafen
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures/planted-ostrafen
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures/planted-ostrafen)
    add_dependencies(${t} lvx_d3d_view_probe lvx_planted_ostrafen ostrafen_no_create
                     ostrafen_no_destroy korvane)
    target_link_libraries(${t} PRIVATE ostrafen d3d9)
    # The library case without the run time, in a process that cannot load d3dx9_43.dll: Wine
    # disables its own for the process (and the probes it starts). A skip there is a failure.
    set(without_runtime Ostrafen/D3DRGB32ViewLibraryTest.AttachesOnlyWithEverythingThere/NoRuntime)
    add_test(NAME D3DRGB32ViewLibraryTest.WithoutTheRunTime
             COMMAND lumivex_view_tests --gtest_filter=${without_runtime}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(D3DRGB32ViewLibraryTest.WithoutTheRunTime PROPERTIES
      ENVIRONMENT "WINEDLLOVERRIDES=mscoree,mshtml,d3dx9_43="
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
      FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
  elseif(area STREQUAL "qx_image")
    target_link_libraries(${t} PRIVATE qx_image)
  endif()
endfunction()
