# The props' radio replies and the radio change argument as the provisioning module reads them.
stagehand_fuzz(radio_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/radio_reply_fuzz.cpp LIBS provision propapi)
