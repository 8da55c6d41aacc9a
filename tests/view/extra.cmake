# The Direct3D view tests draw through the real renderer library (linked directly, and loaded
# by name by the view) into X11 windows of their own; the library tests run a probe from
# folders holding chosen sets of libraries. The probe's run path is $ORIGIN only.
add_executable(lvx_d3d_view_probe ${CMAKE_SOURCE_DIR}/tests/view/probe/d3d_view_probe.cc)
target_link_libraries(lvx_d3d_view_probe PRIVATE lvx_view lvx_x11_test_window ${CMAKE_DL_LIBS})
target_include_directories(lvx_d3d_view_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
set_target_properties(lvx_d3d_view_probe PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
add_dependencies(lumivex_view_tests lvx_d3d_view_probe ostrafen ostrafen_runtime ostrafen_no_create
                 ostrafen_no_destroy korvane)
target_link_libraries(lumivex_view_tests PRIVATE ostrafen lvx_x11_test_window)
# A library named like the renderer library that only announces being loaded.
add_library(lvx_planted_ostrafen SHARED ${CMAKE_SOURCE_DIR}/tests/fixtures/planted.cc)
target_compile_definitions(lvx_planted_ostrafen PRIVATE LVX_PLANTED_NAME="libOstrafen.so")
set_target_properties(lvx_planted_ostrafen PROPERTIES OUTPUT_NAME Ostrafen
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures/planted-ostrafen)
add_dependencies(lumivex_view_tests lvx_planted_ostrafen)
