// The companion plugin's commands: the front end addresses them as "plugin:lf-mobile|" followed by
// the command's name, and the shell hands them here instead of to the program's dispatcher. Each
// is declared once in the plugin's command table, with its arguments and answer; the page's API
// types are written from it.
//
// Every call runs as one task of its own on the runtime, never on the calling (UI) thread: it
// reads its arguments (the first missing or mistyped one rejects the call with the shell's text,
// naming the command without its prefix, and nothing runs), computes the desktop answer and
// answers once with its compact JSON text. request_permissions, request_battery_exemption,
// notify_request and midi_open compute theirs as blocking work (runtime/blocking.hpp), and share
// starts the mail handler there; blocking work that fails rejects the call with its text.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "commands/command_table.hpp"
#include "mobile-plugin/lf_mobile.hpp"

namespace runtime {
class Runtime;
}

namespace mobile_plugin {

inline constexpr std::string_view kPluginName = "lf-mobile";
inline constexpr std::string_view kCommandPrefix = "plugin:lf-mobile|";

std::span<const commands::CommandInfo> plugin_command_table();

// True when `command` (the name after the bar, matched exactly) is one of the plugin's: a task on
// `rt` now owns the call and answers it. False: the call is untouched and unanswered. The task
// holds `plugin` until it has answered.
bool dispatch_mobile_plugin_command(const std::shared_ptr<LfMobile>& plugin, runtime::Runtime& rt,
                                    commands::Call& call, std::string_view command);

}  // namespace mobile_plugin
