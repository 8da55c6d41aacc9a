# The functions the folders define their targets with. Every target lists its files: adding a
# file is one line in its folder's list.

# Every dependency named must exist; lvx_require stops the configuration otherwise.
function(lvx_require owner)
  foreach(dep ${ARGN})
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${owner}: unknown dependency ${dep}")
    endif()
  endforeach()
endfunction()

# lvx_area(<area> SOURCES <files of src/<area>/> DEPS <targets>), called from src/<area>/: the
# area's static library lvx_<area>. Tests of one area link only that area's library (and what
# it stands on); the module links them all (the global property LVX_CORE_LIBS lists them in the
# order they were made).
function(lvx_area area)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  lvx_require(lvx_${area} ${A_DEPS})
  add_library(lvx_${area} STATIC ${A_SOURCES})
  target_include_directories(lvx_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/libs)
  target_compile_options(lvx_${area} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(lvx_${area} PUBLIC lvx_platform qx_log PkgConfig::FFMPEG ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY LVX_CORE_LIBS lvx_${area})
endfunction()

# lvx_tests(<area> [BLACK_BOX] SOURCES <files of tests/<area>/> WIN32_SOURCES <files built on
# Windows only> LIBS <targets>), called from tests/<area>/: the test program
# lumivex_<area>_tests, white-box (with the fakes and the test main) or black-box. The folder
# adds what else its tests need after the call.
#
# On Windows a file of SOURCES is left out when its folder has set LVX_WINDOWS_SKIP_<name> (or
# LVX_WINDOWS_SKIP_ALL) to the reason; a test then prints the reason and reports itself skipped.
# When nothing is left, no program is made.
function(lvx_tests area)
  cmake_parse_arguments(A "BLACK_BOX" "" "SOURCES;WIN32_SOURCES;LIBS" ${ARGN})
  if(WIN32)
    lvx_windows_filter_tests(${area} A_SOURCES)
    list(APPEND A_SOURCES ${A_WIN32_SOURCES})
    if(NOT A_SOURCES)
      return()
    endif()
  endif()
  lvx_require(lumivex_${area}_tests ${A_LIBS})
  set(t lumivex_${area}_tests)
  add_executable(${t} ${A_SOURCES})
  if(A_BLACK_BOX)
    # Compiled like a third-party host, with only include/ (and the fake source, itself on
    # the public headers alone) on the path, talking to the built module through dlopen.
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${t} PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads ${A_LIBS})
    add_dependencies(${t} Lumivex)
    if(TARGET LumivexTest)
      add_dependencies(${t} LumivexTest)
    endif()
  else()
    target_link_libraries(${t} PRIVATE ${A_LIBS} lvx_test_main lvx_fakes GTest::gtest GTest::gmock
                          PkgConfig::FFMPEG lvx_yuv PkgConfig::TURBOJPEG)
  endif()
  gtest_discover_tests(${t} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin NO_PRETTY_VALUES
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Removes from the list variable `var` the test files that the calling folder does not build for
# Windows, and adds for each a test that prints the reason and reports itself skipped.
function(lvx_windows_filter_tests area var)
  set(kept)
  foreach(src ${${var}})
    get_filename_component(name ${src} NAME_WE)
    set(reason "${LVX_WINDOWS_SKIP_ALL}")
    if(NOT reason)
      set(reason "${LVX_WINDOWS_SKIP_${name}}")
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
