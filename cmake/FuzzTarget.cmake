# libFuzzer targets. The main build uses GCC, so the fuzz programs are built by a second
# configure of this source tree with clang (in <build>/fuzz-clang, NV_FUZZ_ONLY=ON) as ordinary
# CMake executables: incremental, and through ccache like everything else. The main build drives
# that build and registers each program as a ctest test that runs it for 10 seconds. New inputs
# go to a corpus in the build tree; seed folders in the source tree are only read.
find_program(NV_FUZZ_CLANGXX NAMES clang++ clang++-14)
find_program(NV_FUZZ_CLANG NAMES clang clang-14)
set(NV_FUZZ_SANITIZE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
set(NV_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz-clang)

if(NOT NV_FUZZ_ONLY AND NV_FUZZ_CLANGXX AND NV_FUZZ_CLANG)
  # The clang build links the same interpreter as this one.
  set(NV_FUZZ_PASSED_ON)
  if(NRC_MRUBY_PREFIX)
    list(APPEND NV_FUZZ_PASSED_ON -DNRC_MRUBY_PREFIX=${NRC_MRUBY_PREFIX})
  endif()
  include(ExternalProject)
  ExternalProject_Add(nv-fuzz-clang
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${NV_FUZZ_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DNV_FUZZ_ONLY=ON -DNV_BUILD_FUZZ=ON -DNV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_COMPILER=${NV_FUZZ_CLANG} -DCMAKE_CXX_COMPILER=${NV_FUZZ_CLANGXX}
      ${NV_FUZZ_PASSED_ON}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target nv-fuzz-all
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON
    EXCLUDE_FROM_ALL ON)
  add_custom_target(nv-fuzz-all ALL DEPENDS nv-fuzz-clang)
elseif(NV_FUZZ_ONLY)
  add_custom_target(nv-fuzz-all)
endif()

# nv_fuzz_target(<name> TARGET <build target> COMMENT <what>
#                SOURCES <files> [DEPENDS <headers>] [COMPILE <flags>] [LINK <libraries>]
#                [RUN_ARGS <libFuzzer options>] [SEEDS <folders>])
# In the clang build: the executable <name> from SOURCES, compiled with COMPILE (flags such as
# -I<dir>) and linked with LINK. In the main build: the build target <build target> and the ctest
# test <name> labelled "fuzz". DEPENDS is accepted for older callers; header dependencies are
# now tracked by the compiler.
function(nv_fuzz_target name)
  cmake_parse_arguments(F "" "TARGET;COMMENT" "SOURCES;DEPENDS;COMPILE;LINK;RUN_ARGS;SEEDS" ${ARGN})
  if(NV_FUZZ_ONLY)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -g -O1 ${NV_FUZZ_SANITIZE} ${F_COMPILE})
    target_link_options(${name} PRIVATE ${NV_FUZZ_SANITIZE})
    target_link_libraries(${name} PRIVATE ${F_LINK})
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(nv-fuzz-all ${name})
    return()
  endif()
  if(NOT TARGET nv-fuzz-clang)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set(bin ${NV_FUZZ_BINARY_DIR}/${rel}/${name})
  add_custom_target(${F_TARGET} DEPENDS nv-fuzz-clang COMMENT "The ${F_COMMENT} fuzz target is built with clang")

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${bin} -max_total_time=10 ${F_RUN_ARGS} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
            ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
