// Feeds every input, as the text of controller-identity.json, to the identity file reader. It
// must not crash; a text it accepts must write back to a text that reads as the same identity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controller/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = controller::parse_identity_file(text);
  if (!file) return 0;
  const auto again = controller::parse_identity_file(controller::identity_file_text(*file));
  if (!again || !(*again == *file)) std::abort();
  return 0;
}
