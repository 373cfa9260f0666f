// Show files named on the command line (the file manager's "open with"): while the program
// starts, before the Core and before the page, every argument that names a show file and an
// existing path becomes pending, once, and is announced with lf-mobile://open-file (payload: the
// path as a bare JSON string). The page takes the list with take_pending_open_files once it has
// started, since it missed the announcements; nothing adds to the list later.
//
// Paths are kept as the argument texts (not made absolute, not normalised). Arguments are bytes
// on Linux: a text that is not UTF-8 is kept as it is and written to the page with U+FFFD.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mobile-plugin/lf_mobile.hpp"

namespace mobile_plugin {

inline constexpr std::string_view kOpenFileEvent = "lf-mobile://open-file";

// Not empty, and ending in ".lfshow" or ".zip" with ASCII letters in either case.
bool is_show_file_name(std::string_view text);

// The plugin's set-up: a new plugin state over `app`, then the scan of `argv` (the program's name
// first, skipped). An argument is taken when it is a show-file name and the file system has
// something at that path (relative to the working folder; a directory counts); others are
// dropped without a word.
std::shared_ptr<LfMobile> collect_open_files_from_args(commands::AppHandle& app,
                                                       std::span<const std::string> argv, PluginEnv env = {});

// Records `path` as pending (once) and announces it to every page (every time).
void emit_open_file_event(LfMobile& plugin, std::string_view path);

// The pending paths in the order they came, leaving none.
std::vector<std::string> take_pending_open_files(LfMobile& plugin);

}  // namespace mobile_plugin
