# The controller identity file and the key store's two files.
stagehand_fuzz(identity_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/identity_file_fuzz.cpp LIBS controller)
stagehand_fuzz(key_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/key_files_fuzz.cpp LIBS controller)
