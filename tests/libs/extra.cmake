include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_libs_tests lvx_test_fixtures)
target_link_libraries(lumivex_libs_tests PRIVATE korvane)
# The renderer tests load the renderer library and its variants by path, and draw into X11
# windows of their own.
pkg_check_modules(LVX_TEST_X11 REQUIRED IMPORTED_TARGET x11 egl glesv2)
add_dependencies(lumivex_libs_tests ostrafen ostrafen_swizzle)
target_link_libraries(lumivex_libs_tests PRIVATE PkgConfig::LVX_TEST_X11 ${CMAKE_DL_LIBS})
