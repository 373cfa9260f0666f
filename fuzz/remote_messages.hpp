// The shared body of the remote-control reader fuzz targets: whatever reads must write back to a
// text that reads as the same value and writes the same text again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz_remote {

template <class T, class Read, class Write>
void read_and_round_trip(const std::uint8_t* data, std::size_t size, Read read, Write write) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = read(text);
  if (!first) return;
  const std::string written = write(*first);
  auto again = read(written);
  if (!again || !(*again == *first) || write(*again) != written) std::abort();
}

}  // namespace fuzz_remote
