# The show-bundle reader on a 20 MB bundle.
stagehand_benchmark(bundle_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundle_bench.cpp
  LIBS bundle bundle_testing engine_testing engine_core ZLIB::ZLIB)
# The import check as a small program of its own, timed whole-process beside `unzip -tqq`.
add_executable(bundle_import_check ${CMAKE_CURRENT_SOURCE_DIR}/bundle_import_check.cpp)
target_link_libraries(bundle_import_check PRIVATE bundle)
target_include_directories(bundle_import_check PRIVATE "${CMAKE_SOURCE_DIR}")
stagehand_warnings(bundle_import_check)
# Relative to the build tree (base/testing/build_paths.hpp), so that the checkout's path stays off
# the compile line.
target_compile_definitions(bundle_bench PRIVATE
  BUNDLE_IMPORT_CHECK_IN_BUILD="$<PATH:RELATIVE_PATH,$<TARGET_FILE:bundle_import_check>,${CMAKE_BINARY_DIR}>")
add_dependencies(bundle_bench bundle_import_check)
