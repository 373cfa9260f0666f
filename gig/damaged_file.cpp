#include "gig/damaged_file.hpp"

#include <cerrno>
#include <system_error>

namespace gig {

void keep_damaged_file(const std::filesystem::path& path, std::optional<std::string_view> text,
                       std::string_view what, std::string_view reason, std::vector<std::string>& warnings,
                       records::FileOps* ops) {
  std::string head(what);
  head += ": ";
  warnings.push_back(head + path.filename().string() + " does not read (" + std::string(reason) +
                     "); starting from the defaults");
  std::filesystem::path bad = path;
  bad += kDamagedSuffix;
  if (!text) {
    records::FileOps& calls = ops ? *ops : records::FileOps::system();
    if (calls.rename(path.c_str(), bad.c_str()) == 0) {
      warnings.push_back(head + "the file is moved aside as " + bad.filename().string());
    } else {
      warnings.push_back(head + "cannot move the file aside: " + bad.string() + ": " +
                         std::error_code(errno, std::generic_category()).message());
    }
    return;
  }
  records::WriteOptions options;
  options.ops = ops;
  auto kept = records::write_json_atomic(bad, *text, options);
  if (kept) {
    warnings.push_back(head + "the file as it was is kept as " + bad.filename().string());
  } else {
    warnings.push_back(head + "cannot keep the file as it was: " + kept.error().message());
  }
}

}  // namespace gig
