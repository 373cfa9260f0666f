// Builders of OSC datagrams for the tests: messages through our encoder, bundles framed by hand
// (so that nesting and broken framing can be written), and a message with any type tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "live/osc_codec.hpp"

namespace live::testing {

inline void append_osc_string(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  do {
    out.push_back(0);
  } while (out.size() % 4 != 0);
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// "#bundle", time tag "immediately", then each element with its size.
inline std::vector<std::uint8_t> osc_bundle_of(const std::vector<std::vector<std::uint8_t>>& elements) {
  std::vector<std::uint8_t> out;
  append_osc_string(out, "#bundle");
  append_be32(out, 0);
  append_be32(out, 1);
  for (const auto& e : elements) {
    append_be32(out, static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// A message with the given type tags and already encoded argument bytes.
inline std::vector<std::uint8_t> osc_raw_message(std::string_view address, std::string_view tags,
                                                 const std::vector<std::uint8_t>& arg_bytes) {
  std::vector<std::uint8_t> out;
  append_osc_string(out, address);
  append_osc_string(out, std::string(",") + std::string(tags));
  out.insert(out.end(), arg_bytes.begin(), arg_bytes.end());
  return out;
}

}  // namespace live::testing
