// Any bytes as a /proc/net/udp table: the reader never fails, and every row it answers has a
// non-zero inode.
#include "net/port_owner.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  for (const auto& row : net::parse_proc_net_udp(table)) {
    if (row.inode == 0) std::abort();
  }
  return 0;
}
