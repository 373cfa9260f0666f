// The desktop companion plugin (mobile-plugin/) behind the shell's CompanionPlugin: its set-up
// scans the command line for show files, its calls run on the runtime, its state answers the
// platform record and takes the keep-screen-on flag, and the Core's show-mode hook writes it.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "shell/companion.hpp"

namespace shell {

std::shared_ptr<CompanionPlugin> setup_lf_mobile(commands::AppHandle& app, runtime::Runtime& runtime,
                                                 std::span<const std::string> argv);

}  // namespace shell
