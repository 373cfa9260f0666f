// The companion plugin's commands: the front end addresses them as "plugin:lf-mobile|" followed by
// the command's name, and the shell hands them here instead of to the program's dispatcher. Each
// is declared once in the plugin's command table (commands/command_table.hpp), with its
// arguments and answer. None is built on the desktop yet: each reads the arguments it is known to
// take and answers with the plain text "plugin lf-mobile is not available in this build: <name>".
//
// UI thread, like the program's dispatcher.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "commands/command_table.hpp"

namespace mobile_plugin {

inline constexpr std::string_view kPluginName = "lf-mobile";
inline constexpr std::string_view kCommandPrefix = "plugin:lf-mobile|";

std::span<const commands::CommandInfo> plugin_command_table();

// The refusal of a plugin command this build does not hold (any name).
std::string not_available_text(std::string_view command);

// True when `command` (the name after the bar) is one of the plugin's: its entry has answered
// `call`. False: nothing is answered.
bool dispatch_mobile_plugin_command(commands::AppHandle& app, const commands::ManagedState& state,
                                    commands::Call& call, std::string_view command);

}  // namespace mobile_plugin
