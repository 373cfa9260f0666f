#include "gig/controller_id.hpp"

#include <algorithm>

#include "base/file.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "gig/random_id.hpp"

namespace gig {

bool is_valid_controller_id(std::string_view id) {
  if (id.size() < kMinControllerIdChars || id.size() > kMaxControllerIdChars) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return base::hex_digit(c) >= 0; });
}

std::string load_controller_id(const std::filesystem::path& data_dir, records::FileOps* ops) {
  const std::filesystem::path path = data_dir / kControllerIdFileName;
  records::remove_leftover_temporaries(path);
  if (auto text = base::read_file(path)) {
    const std::string_view id = base::trim_unicode_whitespace(*text);
    if (is_valid_controller_id(id)) return std::string(id);
  }
  std::string id = random_hex_id(8);
  records::WriteOptions options;
  options.ops = ops;
  (void)records::write_json_atomic(path, id, options);
  return id;
}

}  // namespace gig
