# The host's own code (lvx_host: its sources, the V4L2 device interface) under test with a
# fake device; the module's components come from lumivex_core as in every white-box suite.
target_link_libraries(lumivex_host_tests PRIVATE lvx_host)
