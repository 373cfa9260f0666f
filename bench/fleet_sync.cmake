# fleet_sync: the controller and N simulated props on a veth link in namespaces of its own; prints
# the sync error of every prop against the controller and the controller's CPU time. A program of
# its own (not a Google Benchmark): it measures one long run, see fleet_sync --help.
if(TARGET sim_testing)
  add_executable(fleet_sync ${CMAKE_CURRENT_SOURCE_DIR}/fleet_sync.cpp)
  target_link_libraries(fleet_sync PRIVATE controller sim sim_testing engine_testing)
  target_include_directories(fleet_sync PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(fleet_sync)
endif()
