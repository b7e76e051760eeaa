# The plug-in host's tests: discovery, activation, stage dispatch and events over real bundles
# of plugins/dispatch_fixture.c, and a capture replayed through them. The program exports the
# runtime's interface so the fixtures resolve their calls against it; each fixture's path
# arrives as NV_DISPATCH_<NAME>.
set(NV_DISPATCH_FIXTURES)
function(nv_dispatch_fixture name)
  add_library(dispatch-${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/dispatch_fixture.c)
  target_include_directories(dispatch-${name} PRIVATE ${PROJECT_SOURCE_DIR}/runtime/include)
  target_compile_definitions(dispatch-${name} PRIVATE ${ARGN})
  target_link_options(dispatch-${name} PRIVATE -Wl,--build-id=sha1)
  set_target_properties(dispatch-${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET default)
  set(NV_DISPATCH_FIXTURES ${NV_DISPATCH_FIXTURES} ${name} PARENT_SCOPE)
endfunction()

nv_dispatch_fixture(sni FIXTURE_ID="sni" FIXTURE_CLASSIFY_ORDER=30 FIXTURE_CLASSIFY_PORT=443)
nv_dispatch_fixture(high FIXTURE_ID="high" FIXTURE_CLASSIFY_ORDER=20)
nv_dispatch_fixture(low FIXTURE_ID="low" FIXTURE_CLASSIFY_ORDER=10)
nv_dispatch_fixture(recorder FIXTURE_ID="recorder" FIXTURE_MATCH_FILTER=0)
nv_dispatch_fixture(settled FIXTURE_ID="settled" FIXTURE_MATCH_FILTER=3)
nv_dispatch_fixture(listener FIXTURE_ID="listener" FIXTURE_EVENTS=0,3,2,12)
nv_dispatch_fixture(flood FIXTURE_ID="flood" FIXTURE_EVENTS=FIXTURE_128_SNI)
nv_dispatch_fixture(bad-event FIXTURE_ID="bad_event" FIXTURE_EVENTS=13)
nv_dispatch_fixture(dependent FIXTURE_ID="dependent" FIXTURE_MATCH_FILTER=0 FIXTURE_REQUIRES="plugin:recorder")
nv_dispatch_fixture(updater FIXTURE_ID="updater" FIXTURE_MATCH_FILTER=0 FIXTURE_CONFIG_UPDATE)
nv_dispatch_fixture(malformed FIXTURE_ID="malformed" FIXTURE_MATCH_FILTER=0 FIXTURE_REQUIRES="recorder")

add_executable(nv-plugin-host-tests flow_fields_test.cpp plugin_host_test.cpp plugin_host_replay_test.cpp plugin_switch_test.cpp)
# The whole plug-in layer: the flow SDK calls only the fixtures make must be in the program.
target_link_libraries(nv-plugin-host-tests PRIVATE nv-runtime-test-support GTest::gmock GTest::gtest_main)
target_link_options(nv-plugin-host-tests PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:nv-rt-plugin>,--no-whole-archive")
set_target_properties(nv-plugin-host-tests PROPERTIES ENABLE_EXPORTS ON)
foreach(fixture IN LISTS NV_DISPATCH_FIXTURES)
  add_dependencies(nv-plugin-host-tests dispatch-${fixture})
  string(TOUPPER ${fixture} macro)
  string(REPLACE "-" "_" macro ${macro})
  target_compile_definitions(nv-plugin-host-tests PRIVATE NV_DISPATCH_${macro}="$<TARGET_FILE:dispatch-${fixture}>")
endforeach()
nv_test_speedups(nv-plugin-host-tests)
gtest_discover_tests(nv-plugin-host-tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
