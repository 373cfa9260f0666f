/*
 * Supplies the fallback show name and converts a file stem's native text to UTF-8.
 */
#include "bundle/show_name.hpp"

#include "base/utf8.hpp"

namespace bundle {

std::string default_show_name() {
  return "Show";
}

std::string show_name_from_stem(const std::filesystem::path& stem) {
  std::string out;
  base::append_utf8_lossy(out, stem.native());
  return out;
}

}  // namespace bundle
