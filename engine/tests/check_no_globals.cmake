# Fails when the engine core's archive defines a writable data or bss symbol: the core keeps no mutable
# global state. -DLIB=<archive> -DNM=<nm>
execute_process(COMMAND "${NM}" --defined-only "${LIB}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(bad "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; B/b bss, D/d data, G/g and S/s small data. Sanitizer bookkeeping
  # (present only in instrumented builds) is not the engine's state.
  if(line MATCHES "^[0-9a-fA-F]+ [BbDdGgSs] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(__asan|__ubsan|__odr_asan|\\.L|__sancov|___asan)")
      list(APPEND bad "${name}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "engine core defines mutable globals: ${bad}")
endif()
message(STATUS "engine core: no mutable globals")
