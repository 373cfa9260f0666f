# Helpers every module uses, so that warnings, sanitizers, tests, fuzz targets and
# benchmarks are set up the same way everywhere.

# Warning flags for our own code; third-party headers come in as system includes.
function(stagehand_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
  if(STAGEHAND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # In a unity build every source is included by the generated file, so g++ takes a type with
  # internal linkage inside a coroutine frame for one declared in a header.
  if(STAGEHAND_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

if(STAGEHAND_LIBFUZZER)
  # libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full;
  # clang 16 implements what <expected> needs (conditionally trivial special members) but still
  # reports the older value, so the fuzz build states it.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
  # Coverage feedback from every library, not only from the fuzz harness; the fuzz targets
  # themselves link libFuzzer's driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(STAGEHAND_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Of UndefinedBehaviorSanitizer's checks, the test builds leave three out: alignment (x86 loads
  # unaligned data, and the wire code reads through memcpy), null (AddressSanitizer already stops
  # at a null dereference with its stack) and vptr. At -O0 those three made most of the
  # instrumentation and its static data, which AddressSanitizer pads in turn: they doubled every
  # object file and made each test process spend seconds registering and leak-scanning that data.
  # The fuzz build keeps every check: there the cost is paid once per input, not per process.
  if(NOT STAGEHAND_LIBFUZZER)
    add_compile_options(-fno-sanitize=alignment,null,vptr)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer, so it is a build of its own (the
# tsan preset) for the modules whose code runs on several threads.
option(STAGEHAND_TSAN "Build with ThreadSanitizer (not together with STAGEHAND_SANITIZE)" OFF)
if(STAGEHAND_TSAN)
  if(STAGEHAND_SANITIZE)
    message(FATAL_ERROR "STAGEHAND_TSAN and STAGEHAND_SANITIZE exclude each other: turn one off")
  endif()
  # -Wno-tsan: Asio's fenced blocks use std::atomic_thread_fence, which ThreadSanitizer does not
  # model; the data they publish is also handed over under the scheduler's mutex, which it does.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# stagehand_library(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A module library; its headers are included by path from the repository root.
function(stagehand_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  # A dependency must be a target already: a missing or later module fails here, at configure time,
  # not as an unknown -l flag at link time.
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${name} depends on ${dep}, which is not defined (yet): check STAGEHAND_MODULES")
    endif()
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY STAGEHAND_LIBRARY_TARGETS ${name})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  stagehand_warnings(${name})
endfunction()

# stagehand_tests(<module> [PER_TEST] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, <module>_tests, from the listed sources (the *_test.cpp
# files of the module's tests/ folder and their helpers). ctest runs one process per suite;
# PER_TEST (or STAGEHAND_CTEST_PER_TEST) gives each test a process of its own, for modules whose
# tests wait on real sockets and timers and must not queue behind each other in a suite.
function(stagehand_tests module)
  if(NOT STAGEHAND_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PER_TEST" "" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "stagehand_tests(${module}) lists no SOURCES")
  endif()
  set(test_sources ${ARG_SOURCES})
  set(exe ${module}_tests)
  add_executable(${exe} ${test_sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} base_build_paths GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(${exe})
  # Test programs are not libraries: linked as position-dependent executables they start without
  # the millions of relative relocations an AddressSanitizer build's data would otherwise need.
  # (ThreadSanitizer's memory layout wants position-independent programs.)
  if(NOT STAGEHAND_TSAN)
    target_link_options(${exe} PRIVATE -no-pie)
  endif()
  if(STAGEHAND_CTEST_PER_TEST OR ARG_PER_TEST)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${module})
  else()
    stagehand_test_suites(${exe} ${module})
  endif()
endfunction()

# One ctest test per GoogleTest suite of <exe>, named <module>.<Suite>, found when the program
# links (cmake/GTestSuites.cmake).
function(stagehand_test_suites exe module)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
  add_custom_command(TARGET ${exe} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${exe}>" -D "CTEST_FILE=${tests_file}"
            -D "PREFIX=${module}" -D "LABEL=${module}" -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TIMEOUT=60" -P "${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# stagehand_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target with its seed corpus in fuzz/corpus/<name>/. With the fuzz preset it links
# libFuzzer; otherwise it links a small replay driver and ctest replays the corpus, so that a crash
# found once stays fixed. The target `fuzzers` builds every fuzz target (fuzz/CMakeLists.txt).
function(stagehand_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(exe fuzz_${name})
  add_executable(${exe} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY STAGEHAND_FUZZ_TARGETS ${exe})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(${exe})
  if(STAGEHAND_LIBFUZZER)
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
    set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
    if(STAGEHAND_TESTS AND EXISTS "${corpus}")
      add_test(NAME fuzz_replay.${name} COMMAND ${exe} "${corpus}")
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()

# stagehand_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(stagehand_benchmark name)
  if(NOT STAGEHAND_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} base_build_paths benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(${name})
endfunction()

# Every source is listed by name in the CMakeLists.txt of its folder. This check, run once after
# every folder is read, fails the configure step for a .cpp file in a module's folder, its tests/
# (a *_test.cpp, when tests are built) or its testing/ folder that no target of that folder lists,
# so a file added without its line (or a merge that brings one) is not silently left out.
function(stagehand_check_sources_listed)
  set(unlisted "")
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(listed "")
    foreach(t IN LISTS targets)
      get_target_property(sources ${t} SOURCES)
      if(NOT sources)
        continue()
      endif()
      foreach(src IN LISTS sources)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE abs)
        list(APPEND listed "${abs}")
      endforeach()
    endforeach()
    set(patterns "${dir}/*.cpp" "${dir}/testing/*.cpp")
    if(STAGEHAND_TESTS)
      list(APPEND patterns "${dir}/tests/*_test.cpp" "${dir}/*_test.cpp")
    endif()
    file(GLOB present ${patterns})
    list(REMOVE_DUPLICATES present)
    foreach(f IN LISTS present)
      if(NOT f IN_LIST listed)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${f}")
        list(APPEND unlisted "${rel}")
      endif()
    endforeach()
  endforeach()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "Sources no target lists (add each to its folder's CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

# Each browser check runs through this, in a network namespace of its own with only loopback up
# (scripts/own-netns.sh): the LAN tests beside it add and remove interfaces in the run's namespace.
set(STAGEHAND_OWN_NETNS "${CMAKE_SOURCE_DIR}/scripts/own-netns.sh")
set(STAGEHAND_CHROMIUM_RUN "${CMAKE_SOURCE_DIR}/scripts/chromium.sh")
# A check that keeps whole cores busy as a browser does runs at a browser's weight (the script says why).
set(STAGEHAND_LIGHT_SESSION "${CMAKE_SOURCE_DIR}/scripts/light-session.sh")

# The browser checks of the current directory (every test that is handed a chromium): each keeps
# about two cores busy while it runs (the browser, its software renderer, node, and often the
# program under the sanitizers), and side by side past the machine's cores every page slows until
# its checks outlast their bounds. ctest is told what they cost, so that they never outnumber the
# cores. They keep their place after the native tests, whose real-time checks (beacon rates, clock
# sync, timecode) want the quieter first part of the run. Their limits only guard against a hang:
# ten minutes at least.
# ONE_CORE names the checks that keep about one core busy or less: pages without a software GPU
# that spend much of their time waiting for a show, a jam or a prop to run in real time (measured
# alone on two cores, their processor time was at most 1.25 times their run time). Counted as two,
# each would hold a two-core machine alone while it waits.
# The browser they are handed is started through scripts/chromium.sh, which keeps chromium from
# raising its threads above the tests beside it (see there).
function(stagehand_browser_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ONE_CORE")
  get_directory_property(tests TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} ENVIRONMENT env)
    if(NOT env MATCHES "(^|;)CHROMIUM=([^;]*)")
      continue()
    endif()
    # A browser that is not there stays named as it is, for the check's own message; one already
    # started through the wrapper stays too.
    set(browser "${CMAKE_MATCH_2}")
    if(EXISTS "${browser}" AND NOT browser STREQUAL STAGEHAND_CHROMIUM_RUN)
      string(REGEX REPLACE "(^|;)CHROMIUM=[^;]*" "\\1CHROMIUM=${STAGEHAND_CHROMIUM_RUN};STAGEHAND_CHROMIUM_BINARY=${browser}"
                           env "${env}")
      set_tests_properties(${t} PROPERTIES ENVIRONMENT "${env}")
    endif()
    if(t IN_LIST arg_ONE_CORE)
      set_tests_properties(${t} PROPERTIES PROCESSORS 1)
    else()
      set_tests_properties(${t} PROPERTIES PROCESSORS 2)
    endif()
    get_test_property(${t} TIMEOUT timeout)
    if(NOT timeout OR timeout LESS 600)
      set_tests_properties(${t} PROPERTIES TIMEOUT 600)
    endif()
  endforeach()
endfunction()
