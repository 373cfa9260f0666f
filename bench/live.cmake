# The jam runtime: a per-prop round for 200 keyed props and a launch's wake, beside references;
# the Art-Net and sACN cycles beside plain sendto of the same datagrams; the OSC feedback round and
# a full OSC datagram beside plain sends and liblo's own decoding.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBLO REQUIRED IMPORTED_TARGET liblo)
stagehand_benchmark(live_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/live_bench.cpp LIBS jam_runtime live PkgConfig::LIBLO)
