# The seed writer: makes every corpus under fuzz/corpus/ from code (fuzz/tools/), and a test that
# the committed corpora are what it makes. After changing a seed maker, write them again with
#   build/dev/fuzz/fuzz_write_seeds fuzz/corpus
add_executable(fuzz_write_seeds
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/write_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/bundle_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/engine_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/jam_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/proto_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/showctl_seeds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/written_seeds.cpp)
target_link_libraries(fuzz_write_seeds PRIVATE base proto proto_testing bundle bundle_testing engine engine_testing)
target_include_directories(fuzz_write_seeds PRIVATE "${CMAKE_SOURCE_DIR}")
stagehand_warnings(fuzz_write_seeds)
if(STAGEHAND_TESTS)
  add_test(NAME fuzz_seeds.committed_corpora_are_current
           COMMAND fuzz_write_seeds --check "${CMAKE_SOURCE_DIR}/fuzz/corpus")
  set_tests_properties(fuzz_seeds.committed_corpora_are_current PROPERTIES LABELS fuzz)
endif()
