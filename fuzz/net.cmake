# The reader of the kernel's UDP socket tables (/proc/net/udp, /proc/net/udp6).
stagehand_fuzz(proc_net_udp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proc_net_udp_fuzz.cpp LIBS net)
