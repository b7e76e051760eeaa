# Packet views, rewrites, forwarding and the frame builder over real packet buffers.
add_executable(nv-packet-tests packet_builder_test.cpp packet_frame_support.cpp packet_rewrite_test.cpp)
target_link_libraries(nv-packet-tests PRIVATE nv-runtime-test-support GTest::gtest_main)
nv_test_speedups(nv-packet-tests)
gtest_discover_tests(nv-packet-tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
