# The props' radio replies and the radio change argument as the provisioning module reads them.
stagehand_fuzz(radio_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/radio_reply_fuzz.cpp LIBS provision propapi)
# The Improv RPC result reader: what a prop notifies over Bluetooth LE.
stagehand_fuzz(improv_result SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/improv_result_fuzz.cpp LIBS provision)
