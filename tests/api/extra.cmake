include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_api_tests lvx_test_fixtures)

# The module's dynamic symbol table defines DllGetClassObject and nothing else.
add_test(NAME ModuleExportsOnlyDllGetClassObject
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fixtures/check_exports.sh $<TARGET_FILE:Lumivex>)

# The player's black-box tests drive the module with the fake host source (lvx_fake_source)
# and its test pictures, which need only the public headers.
target_sources(lumivex_api_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes/test_patterns.cc)
target_include_directories(lumivex_api_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# The window tests: the test's own X11 windows, read back with XGetImage; JPEG pictures for the
# MJPG source.
target_sources(lumivex_api_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes/mjpeg_test_encoder.cc)
target_link_libraries(lumivex_api_tests PRIVATE lvx_x11_test_window PkgConfig::FFMPEG)
