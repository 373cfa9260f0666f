# The show-bundle reader on a 20 MB bundle.
stagehand_benchmark(bundle_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundle_bench.cpp
  LIBS bundle bundle_testing engine_testing engine_core ZLIB::ZLIB)
# The import check as a small program of its own, timed whole-process beside `unzip -tqq`.
add_executable(bundle_import_check ${CMAKE_CURRENT_SOURCE_DIR}/bundle_import_check.cpp)
target_link_libraries(bundle_import_check PRIVATE bundle)
target_include_directories(bundle_import_check PRIVATE "${CMAKE_SOURCE_DIR}")
stagehand_warnings(bundle_import_check)
target_compile_definitions(bundle_bench PRIVATE BUNDLE_IMPORT_CHECK="$<TARGET_FILE:bundle_import_check>")
add_dependencies(bundle_bench bundle_import_check)
