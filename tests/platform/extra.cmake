include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_platform_tests lvx_test_fixtures)
# The renderer's run time, which the name map gives for "d3dx9_43.dll".
add_dependencies(lumivex_platform_tests ostrafen_runtime)
