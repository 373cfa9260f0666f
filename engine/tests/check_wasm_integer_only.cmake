# Fails when the WebAssembly module contains a floating-point instruction: every frame is computed in
# integer arithmetic, so the module (allocator included) needs none. -DWASM_DIS=<tool> -DWASM=<module>
execute_process(COMMAND "${WASM_DIS}" "${WASM}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wasm-dis failed on ${WASM}")
endif()
string(REGEX MATCHALL "\\((f32|f64)[.][a-z_0-9]+" found "${text}")
string(REGEX MATCHALL "[ (](f32|f64)[ )]" typed "${text}")
list(APPEND found ${typed})
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "floating point in the WebAssembly module: ${found}")
endif()
message(STATUS "WebAssembly module: integer arithmetic only")
