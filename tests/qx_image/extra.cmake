# The image library's own tests call its exported functions directly.
target_link_libraries(lumivex_qx_image_tests PRIVATE qx_image)
