// Where the warn-level log lines of the show-network library go: a target (such as
// "lf_net::identity") and the line's text. The program installs its logging facility here; tests
// capture the lines. An empty WarnLog writes the line to standard error, so that nothing is lost
// before the facility exists. Called on whatever thread logs; an installed sink must be thread-safe.
#pragma once

#include <functional>
#include <string_view>

namespace net {

using WarnLog = std::function<void(std::string_view target, std::string_view message)>;

// Sends one warn-level line to `log`, or to standard error when `log` is empty.
void log_warn(const WarnLog& log, std::string_view target, std::string_view message);

}  // namespace net
