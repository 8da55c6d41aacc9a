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

# The guide's example code is the examples' own.
add_test(NAME HostGuideShowsTheExamples COMMAND sh ${CMAKE_SOURCE_DIR}/docs/examples.sh --check)
