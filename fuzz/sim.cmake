# The simulated prop's HTTP request handlers, fed whole requests.
stagehand_fuzz(sim_http SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_http_fuzz.cpp LIBS sim)
