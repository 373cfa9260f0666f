/*
 * Turns a library error into the text shown to the user, and passes warning lines to the installed
 * sink or, without one, to standard error.
 */
#include "library/library_error.hpp"

#include <cstdio>

namespace library {

std::string LibraryError::message() const {
  switch (code) {
    case Code::invalid_show:
      return "invalid show: " + detail;
    case Code::no_show:
      return "no show is open";
    case Code::show_not_found:
      return "show not found: " + detail;
    case Code::io:
    case Code::other:
    case Code::passed_on:
      break;
  }
  return detail;
}

void log_warn(const Warn& warn, std::string_view message) {
  if (warn) {
    warn(message);
    return;
  }
  // Joined first so that a single fwrite carries the whole line.
  const std::string line = "WARN lf_library: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace library
