# libFuzzer targets. The main build uses GCC, so each fuzz program is compiled with clang
# by a custom command over the sources it exercises, and ctest runs it for 10 seconds.
# New inputs go to a corpus in the build tree; seed folders in the source tree are only read.
find_program(NV_FUZZ_CLANGXX NAMES clang++ clang++-14)
set(NV_FUZZ_FLAGS -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

# nv_fuzz_target(<name> TARGET <build target> COMMENT <what>
#                SOURCES <files> [DEPENDS <headers>] [COMPILE <flags>] [LINK <libraries>]
#                [RUN_ARGS <libFuzzer options>] [SEEDS <folders>])
# Builds <name> and registers the ctest test <name> labelled "fuzz".
function(nv_fuzz_target name)
  cmake_parse_arguments(F "" "TARGET;COMMENT" "SOURCES;DEPENDS;COMPILE;LINK;RUN_ARGS;SEEDS" ${ARGN})
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${NV_FUZZ_CLANGXX} ${NV_FUZZ_FLAGS} ${F_COMPILE} ${F_SOURCES} ${F_LINK} -o ${bin}
    DEPENDS ${F_SOURCES} ${F_DEPENDS}
    COMMENT "Building the ${F_COMMENT} fuzz target with clang"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${F_TARGET} ALL DEPENDS ${bin})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${bin} -max_total_time=10 ${F_RUN_ARGS} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
            ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
