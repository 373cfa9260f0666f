#include "gig/damaged_file.hpp"

namespace gig {

void keep_damaged_file(const std::filesystem::path& path, std::optional<std::string_view> text,
                       std::string_view what, std::string_view reason, std::vector<std::string>& warnings,
                       records::FileOps* ops) {
  std::string head(what);
  head += ": ";
  warnings.push_back(head + path.filename().string() + " does not read (" + std::string(reason) +
                     "); starting from the defaults");
  records::keep_damaged_file(path, text, what, warnings, ops);
}

}  // namespace gig
