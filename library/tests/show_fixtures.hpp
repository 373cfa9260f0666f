// Bundles for the library's tests: a one-device show named as asked, made distinct by a salt
// member where two tests need equal names with different bytes.
#pragma once

#include "bundle/testing/bundle_builder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace library::testing {

inline std::vector<std::uint8_t> show_bytes(const std::string& name, const std::string& salt = "",
                                            const bundle::testing::JsonOverrides& top = {}) {
  bundle::testing::ShowFixture show =
      bundle::testing::ShowFixture().device({}).set("name", bundle::testing::json_string(name));
  for (const auto& [key, value] : top) show.set(key, value);
  auto builder = show.builder();
  if (!salt.empty()) builder.add_text("salt.txt", salt);
  return builder.build();
}

}  // namespace library::testing
