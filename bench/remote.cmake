find_package(OpenSSL 3 REQUIRED)
stagehand_benchmark(remote_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_bench.cpp LIBS remote controller runtime OpenSSL::Crypto)
