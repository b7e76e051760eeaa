# The plug-in loader's tests. The program exports the runtime's interface (ENABLE_EXPORTS), so
# the fixture plug-ins resolve their runtime calls against it; each fixture's path arrives as
# NV_FIXTURE_<NAME>. nv-plugin-load-probe is the engine stand-in that the ownership test copies
# to <prefix>/bin/nv-dpi and runs as another user.
include(${CMAKE_CURRENT_SOURCE_DIR}/plugins/fixtures.cmake)

add_executable(nv-plugin-loader-tests
  plugin_descriptor_test.cpp
  plugin_file_checks_test.cpp
  plugin_hash_manifest_test.cpp
  plugin_image_test.cpp
  plugin_load_test.cpp
  plugin_sha256_test.cpp
  plugin_tree_load_test.cpp
)
add_executable(nv-plugin-load-probe plugin_load_probe.cpp)
foreach(program nv-plugin-loader-tests nv-plugin-load-probe)
  target_link_libraries(${program} PRIVATE nv-runtime-test-support)
  set_target_properties(${program} PROPERTIES ENABLE_EXPORTS ON)
endforeach()
target_link_libraries(nv-plugin-loader-tests PRIVATE OpenSSL::Crypto GTest::gtest_main)
add_dependencies(nv-plugin-loader-tests ${NV_PLUGIN_FIXTURES} nv-plugin-load-probe)
foreach(fixture IN LISTS NV_PLUGIN_FIXTURES)
  string(TOUPPER ${fixture} macro)
  string(REPLACE "-" "_" macro ${macro})
  string(REPLACE "FIXTURE_" "NV_FIXTURE_" macro ${macro})
  target_compile_definitions(nv-plugin-loader-tests PRIVATE ${macro}="$<TARGET_FILE:${fixture}>")
endforeach()
target_compile_definitions(nv-plugin-loader-tests PRIVATE NV_PLUGIN_LOAD_PROBE="$<TARGET_FILE:nv-plugin-load-probe>")
nv_test_speedups(nv-plugin-loader-tests)
gtest_discover_tests(nv-plugin-loader-tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
