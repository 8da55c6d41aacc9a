include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_libs_tests lvx_test_fixtures)
target_link_libraries(lumivex_libs_tests PRIVATE korvane)
