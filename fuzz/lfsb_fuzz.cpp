// The LFSB header parser on arbitrary bytes, with and without the CRC check. Whatever it accepts
// must describe sections that lie inside the input.
#include "bundle/lfsb.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  for (const bool check_crc : {true, false}) {
    const auto header = bundle::parse_lfsb_header(blob, check_crc);
    if (!header) {
      (void)header.error().text();
      continue;
    }
    if (header->total_size != size || header->sections.size() != header->section_count) std::abort();
    for (const auto& s : header->sections) {
      if (std::uint64_t{s.offset} + s.length > size || s.offset % 4 != 0) std::abort();
    }
  }
  return 0;
}
