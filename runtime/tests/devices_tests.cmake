# The subscriber directory, the OUI registry and flow enrichment.
add_executable(nv-devices-tests oui_table_test.cpp subscriber_directory_test.cpp subscriber_enrichment_test.cpp
  subscriber_replay_test.cpp)
target_link_libraries(nv-devices-tests PRIVATE nv-runtime-test-support GTest::gmock GTest::gtest_main)
nv_test_speedups(nv-devices-tests)
gtest_discover_tests(nv-devices-tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
