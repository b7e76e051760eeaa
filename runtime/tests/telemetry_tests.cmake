# The telemetry registry's tests: built-in commands through the real control path, and
# plug-in commands and services of plugins/telemetry_fixture.c bundles. The program exports
# the runtime's interface so the fixtures resolve their calls against it; each fixture's path
# arrives as NV_TELEMETRY_<NAME>.
set(NV_TELEMETRY_FIXTURES)
function(nv_telemetry_fixture name)
  add_library(telemetry-${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/telemetry_fixture.c)
  target_include_directories(telemetry-${name} PRIVATE ${PROJECT_SOURCE_DIR}/runtime/include)
  target_link_libraries(telemetry-${name} PRIVATE PkgConfig::CJSON Threads::Threads)
  target_compile_definitions(telemetry-${name} PRIVATE ${ARGN})
  target_link_options(telemetry-${name} PRIVATE -Wl,--build-id=sha1)
  set_target_properties(telemetry-${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET default)
  set(NV_TELEMETRY_FIXTURES ${NV_TELEMETRY_FIXTURES} ${name} PARENT_SCOPE)
endfunction()

nv_telemetry_fixture(alpha FIXTURE_ID="alpha")
nv_telemetry_fixture(beta FIXTURE_ID="beta" FIXTURE_REQUIRES="plugin:alpha")
nv_telemetry_fixture(greedy FIXTURE_ID="greedy" FIXTURE_COMMANDS=40 FIXTURE_SERVICES=20)
nv_telemetry_fixture(version FIXTURE_ID="version" FIXTURE_TAKE_VERSION)
nv_telemetry_fixture(broken FIXTURE_ID="zulu" FIXTURE_FAIL_INIT)
nv_telemetry_fixture(dhcp FIXTURE_ID="dhcp-server" FIXTURE_STATS_BYTES=720 FIXTURE_STATS_U32_HEAD=4)
nv_telemetry_fixture(dns FIXTURE_ID="dns-server" FIXTURE_STATS_BYTES=248 FIXTURE_STATS_U32_HEAD=0)

add_executable(nv-telemetry-tests live_reload_test.cpp telemetry_commands_test.cpp telemetry_plugin_test.cpp
  telemetry_registry_test.cpp telemetry_status_test.cpp)
target_link_libraries(nv-telemetry-tests PRIVATE nv-runtime-test-support GTest::gmock GTest::gtest_main)
target_link_options(nv-telemetry-tests PRIVATE
  "LINKER:--whole-archive,$<TARGET_FILE:nv-rt-plugin>,$<TARGET_FILE:nv-rt-telemetry>,--no-whole-archive")
set_target_properties(nv-telemetry-tests PROPERTIES ENABLE_EXPORTS ON)
foreach(fixture IN LISTS NV_TELEMETRY_FIXTURES)
  add_dependencies(nv-telemetry-tests telemetry-${fixture})
  string(TOUPPER ${fixture} macro)
  target_compile_definitions(nv-telemetry-tests PRIVATE NV_TELEMETRY_${macro}="$<TARGET_FILE:telemetry-${fixture}>")
endforeach()
nv_test_speedups(nv-telemetry-tests)
gtest_discover_tests(nv-telemetry-tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
# The reload tests hand a real config_update hook new configurations.
add_dependencies(nv-telemetry-tests dispatch-updater)
target_compile_definitions(nv-telemetry-tests PRIVATE NV_DISPATCH_UPDATER="$<TARGET_FILE:dispatch-updater>")
