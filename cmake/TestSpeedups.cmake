# nv_test_speedups(<target> [UNITY <files per batch>])
# Test files spend their compile time in GoogleTest, gmock and the standard library: those come
# from one precompiled header, and in the optimised build the test code itself (never the code
# under test, which the libraries build) is compiled at -O1 with line tables only, which cuts
# about a third of the code generation that dominates. With UNITY, files are also compiled in
# batches; a file that cannot share a batch (same helper names as another) sets
# SKIP_UNITY_BUILD_INCLUSION.
function(nv_test_speedups target)
  cmake_parse_arguments(S "" "UNITY" "" ${ARGN})
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
    <memory> <set> <sstream> <string> <thread> <unordered_map> <vector>)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  if(S_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${S_UNITY})
  endif()
endfunction()
