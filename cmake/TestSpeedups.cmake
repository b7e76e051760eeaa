# nv_test_speedups(<target> [UNITY <files per batch>])
# Test files spend most of their compile time in GoogleTest, gmock and the standard library:
# those come from one precompiled header. With UNITY, files are also compiled in batches; a file
# that cannot share a batch (same helper names as another) sets SKIP_UNITY_BUILD_INCLUSION.
function(nv_test_speedups target)
  cmake_parse_arguments(S "" "UNITY" "" ${ARGN})
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
    <memory> <set> <sstream> <string> <thread> <unordered_map> <vector>)
  if(S_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${S_UNITY})
  endif()
endfunction()
