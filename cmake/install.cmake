# Installation in the standard layout and the files a host project finds the library with.
#
#   <prefix>/include/lumivex/          the public headers
#   <libdir>/libLumivex.so.X.Y.Z       the module (soname libLumivex.so.X, and libLumivex.so);
#                                      on Windows <bindir>/Lumivex.dll and the stand-ins
#   <libdir>/libKorvane.so ...         the stand-in libraries (libs/), beside the module, which
#                                      loads them from its own folder
#   <libdir>/cmake/Lumivex/            the CMake package: Lumivex::headers, Lumivex::module
#   <libdir>/pkgconfig/lumivex.pc      pkg-config: include folder, module folder and file
#   <datadir>/doc/lumivex/             the host guide and the example hosts
#
# The version is the project's (CMakeLists.txt); include/lumivex/version.h must say the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ---- the version, and the header that hosts read it from -----------------------------------
file(STRINGS ${CMAKE_SOURCE_DIR}/include/lumivex/version.h LVX_VERSION_LINES
     REGEX "^#define LUMIVEX_VERSION_(MAJOR|MINOR|PATCH) ")
set(LVX_HEADER_VERSION)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "LUMIVEX_VERSION_${part} ([0-9]+)" found "${LVX_VERSION_LINES}")
  list(APPEND LVX_HEADER_VERSION "${CMAKE_MATCH_1}")
endforeach()
list(JOIN LVX_HEADER_VERSION "." LVX_HEADER_VERSION)
if(NOT LVX_HEADER_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/lumivex/version.h says ${LVX_HEADER_VERSION}, the project "
                      "${PROJECT_VERSION}: set the same version in both")
endif()

# The module carries the version in its file name and the binary interface (the major
# version) in its soname; hosts load libLumivex.so, or libLumivex.so.<major> to be sure of the
# interface they were compiled for.
# On Windows the DLLs go to bin/, where a program finds them.
set(LVX_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
  set(LVX_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
  set(LVX_MODULE_FILE Lumivex.dll)
else()
  set_target_properties(Lumivex PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR})
  set(LVX_MODULE_FILE libLumivex.so.${PROJECT_VERSION_MAJOR})
endif()

# ---- the headers, as a target of this build and of the package -----------------------------
add_library(lumivex_headers INTERFACE)
add_library(Lumivex::headers ALIAS lumivex_headers)
set_target_properties(lumivex_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(lumivex_headers INTERFACE
                           $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(lumivex_headers INTERFACE cxx_std_17)

# ---- what is installed ----------------------------------------------------------------------
# The stand-ins: the shared libraries built in the folders of libs/, except the test variants,
# which have output folders of their own.
set(LVX_INSTALL_LIBRARIES Lumivex)
get_property(LVX_SUBDIRS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(d ${LVX_SUBDIRS})
  if(NOT d MATCHES "^${CMAKE_SOURCE_DIR}/libs/")
    continue()
  endif()
  get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(outdir ${t} LIBRARY_OUTPUT_DIRECTORY)
    if(type STREQUAL "SHARED_LIBRARY" AND outdir STREQUAL "${CMAKE_BINARY_DIR}/bin")
      list(APPEND LVX_INSTALL_LIBRARIES ${t})
    endif()
  endforeach()
endforeach()
# Built with the run path they are installed with ($ORIGIN alone): an install then copies them
# unchanged, and the build keeps no room in the run path for a rewrite (CMake pads it with an
# empty entry, which the loader reads as the current directory).
set_target_properties(${LVX_INSTALL_LIBRARIES} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${LVX_INSTALL_LIBRARIES}
        LIBRARY DESTINATION ${LVX_INSTALL_MODULEDIR}
        RUNTIME DESTINATION ${LVX_INSTALL_MODULEDIR})
install(TARGETS lumivex_headers EXPORT LumivexTargets)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/lumivex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/docs/host-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the CMake package ------------------------------------------------------------------------
set(LVX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumivex)
install(EXPORT LumivexTargets NAMESPACE Lumivex:: DESTINATION ${LVX_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/LumivexConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/LumivexConfig.cmake
                              INSTALL_DESTINATION ${LVX_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR LVX_INSTALL_MODULEDIR)
# The binary interface changes only with the major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LumivexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LumivexConfig.cmake ${CMAKE_BINARY_DIR}/LumivexConfigVersion.cmake
        DESTINATION ${LVX_CMAKEDIR})

# ---- pkg-config ---------------------------------------------------------------------------------
# Written at install time, so that it names the prefix installed into (cmake --install
# --prefix) rather than the one configured.
if(NOT WIN32)
  install(CODE "
    set(LVX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(LVX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(LVX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    foreach(v LVX_PC_LIBDIR LVX_PC_INCLUDEDIR)
      if(NOT IS_ABSOLUTE \"\${\${v}}\")
        set(\${v} \"\\\${prefix}/\${\${v}}\")
      endif()
    endforeach()
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(PROJECT_VERSION_MAJOR \"${PROJECT_VERSION_MAJOR}\")
    set(LVX_MODULE_FILE \"${LVX_MODULE_FILE}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/lumivex.pc.in\" \"${CMAKE_BINARY_DIR}/lumivex.pc\" @ONLY)
  ")
  install(FILES ${CMAKE_BINARY_DIR}/lumivex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# ---- tests --------------------------------------------------------------------------------------
if(LVX_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/install/install_tests.cmake)
endif()
