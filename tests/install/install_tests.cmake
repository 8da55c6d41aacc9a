# The installed package as a host project uses it: one test installs into a prefix of its own,
# the others build the example hosts out of this tree against that prefix, once through
# find_package and once through pkg-config, and run them. Under a sanitizer build the examples
# are built with the same sanitizer, since the module they load carries its run time.
set(LVX_EXAMPLE_FLAGS "")
if(LVX_SANITIZE)
  set(LVX_EXAMPLE_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
elseif(LVX_TSAN)
  set(LVX_EXAMPLE_FLAGS "-fsanitize=thread")
endif()
set(LVX_INSTALL_TEST_DIR ${CMAKE_BINARY_DIR}/install-test)
set(LVX_INSTALL_TEST sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${LVX_INSTALL_TEST_DIR} ${CMAKE_INSTALL_LIBDIR}
    ${PROJECT_VERSION})

if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME InstallTest.Install COMMAND ${LVX_INSTALL_TEST} install)
  set_tests_properties(InstallTest.Install PROPERTIES FIXTURES_SETUP lvx_installed)
  foreach(way find_package pkg-config)
    add_test(NAME InstallTest.ExamplesWith_${way} COMMAND ${LVX_INSTALL_TEST} ${way} "${LVX_EXAMPLE_FLAGS}")
    # Alone: the examples read their window back, which another test's window could cover,
    # and their compiler runs would load the machine under the timed threaded tests.
    set_tests_properties(InstallTest.ExamplesWith_${way} PROPERTIES
                         FIXTURES_REQUIRED lvx_installed RUN_SERIAL ON TIMEOUT 300)
  endforeach()
endif()

# The guide's example code is the examples' own, and the guide names every method, code,
# helper and log line of the public headers and the module's code.
add_test(NAME HostGuideShowsTheExamples COMMAND sh ${CMAKE_SOURCE_DIR}/docs/examples.sh --check)
add_test(NAME HostGuideNamesThePublicInterface COMMAND sh ${CMAKE_SOURCE_DIR}/docs/guide_check.sh)

# A host of two files from the public headers links with every GUID they declare defined,
# with LUMIVEX_DEFINE_GUIDS (and on Windows with -luuid or its own definitions too), and runs.
add_test(NAME PublicHeadersDefineEveryGuid
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/guid_definitions_test.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/guid-test ${CMAKE_CXX_COMPILER} ${CMAKE_CROSSCOMPILING_EMULATOR})

# The Windows SDK: installed from this build, the camera example built against it (by hand
# with -DLUMIVEX_DEFINE_GUIDS -static and no -luuid, and with find_package) and run under Wine
# with the module of the SDK's bin/.
if(WIN32)
  add_test(NAME WindowsSdkRunsTheCameraExample
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/windows_sdk_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/sdk-test ${CMAKE_CXX_COMPILER}
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(WindowsSdkRunsTheCameraExample PROPERTIES RUN_SERIAL ON TIMEOUT 600)
endif()
