# The props' HTTP replies as the client reads them.
stagehand_fuzz(device_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_reply_fuzz.cpp LIBS propapi)
