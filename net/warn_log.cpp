/*
 * Hands a warning to its sink, or builds the whole line first so that stderr gets one write.
 */
#include "net/warn_log.hpp"

#include <cstdio>
#include <string>

namespace net {

void log_warn(const WarnLog& log, std::string_view target, std::string_view message) {
  if (log) {
    log(target, message);
    return;
  }
  const std::string line = "WARN " + std::string(target) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace net
