# The script verifier and machine: raw bytes as script blobs, and bytes that steer a generator of
# valid scripts, run within their budgets.
stagehand_fuzz(script_vm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_vm_fuzz.cpp LIBS engine_core engine_testing)
