# The Improv RPC result reader: what a prop notifies over Bluetooth LE.
stagehand_fuzz(improv_result SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/improv_result_fuzz.cpp LIBS provision)
