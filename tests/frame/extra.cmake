include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_frame_tests lvx_test_fixtures)
