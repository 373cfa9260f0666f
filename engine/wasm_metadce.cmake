# Runs wasm-metadce with the export graph, keeping its report of removed items out of the build log.
# -DMETADCE=<tool> -DGRAPH=<graph.json> -DIN=<input.wasm> -DOUT=<output.wasm> -DLOG=<report file>
execute_process(
  COMMAND "${METADCE}" --graph-file "${GRAPH}" "${IN}" -o "${OUT}"
  OUTPUT_FILE "${LOG}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wasm-metadce failed (${rc}); see ${LOG}")
endif()
