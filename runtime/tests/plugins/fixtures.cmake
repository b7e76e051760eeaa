# The test plug-ins: fixture_plugin.c built as shared objects with the runtime's public headers
# and nothing linked, so their runtime calls resolve against the program that loads them.
# nv_plugin_fixture(<name> [DEFINES <definitions>] [LINK_OPTIONS <options>])
set(NV_PLUGIN_FIXTURES)
function(nv_plugin_fixture name)
  cmake_parse_arguments(F "" "" "DEFINES;LINK_OPTIONS" ${ARGN})
  add_library(${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixture_plugin.c)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/runtime/include)
  target_compile_definitions(${name} PRIVATE ${F_DEFINES})
  target_link_options(${name} PRIVATE ${F_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET default)
  set(NV_PLUGIN_FIXTURES ${NV_PLUGIN_FIXTURES} ${name} PARENT_SCOPE)
endfunction()

set(NV_FIXTURE_BUILD_ID -Wl,--build-id=sha1)
nv_plugin_fixture(fixture-plugin LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-other DEFINES FIXTURE_ID="other" LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-signatures DEFINES FIXTURE_ID="signatures" LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-flow-state DEFINES FIXTURE_ID="stateful" FIXTURE_FLOW_STATE LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-init-fails DEFINES FIXTURE_ID="failing" FIXTURE_FLOW_STATE FIXTURE_GLOBAL_INIT_FAILS
  LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-old-sdk DEFINES FIXTURE_SDK_VERSION=8 LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-no-build-id LINK_OPTIONS -Wl,--build-id=none)
nv_plugin_fixture(fixture-hidden DEFINES FIXTURE_HIDDEN LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-short-section DEFINES FIXTURE_SHORT_SECTION LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-declared-small DEFINES FIXTURE_DECLARED_SIZE=8 LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-declared-large DEFINES FIXTURE_DECLARED_SIZE=288 LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})
nv_plugin_fixture(fixture-symver DEFINES FIXTURE_SYMVER
  LINK_OPTIONS ${NV_FIXTURE_BUILD_ID} -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/fixture_symver.map)
nv_plugin_fixture(fixture-large DEFINES FIXTURE_PADDING=1048576 LINK_OPTIONS ${NV_FIXTURE_BUILD_ID})

# The image fuzz target starts from a real plug-in: a copy with one leading byte that picks its
# ELF examiner.
set(NV_PLUGIN_IMAGE_SEEDS ${CMAKE_BINARY_DIR}/runtime/plugin-image-seeds PARENT_SCOPE)
add_custom_command(TARGET fixture-plugin POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/runtime/plugin-image-seeds
  COMMAND sh -c "printf '\\000' | cat - \"$1\" > \"$2\"" sh $<TARGET_FILE:fixture-plugin>
          ${CMAKE_BINARY_DIR}/runtime/plugin-image-seeds/fixture-plugin
  VERBATIM)
