#include "mobile-plugin/plugin_commands.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/glue.hpp"

namespace mobile_plugin {

namespace {

using commands::ArgKey;
using commands::CommandInfo;
using commands::CommandKind;
using commands::NoArgs;
using commands::Raw;
template <ArgKey... Keys>
using Later = commands::LaterArgs<Keys...>;

std::string_view plugin_command_name(std::string_view full) {
  if (full.starts_with(kCommandPrefix)) full.remove_prefix(kCommandPrefix.size());
  return full;
}

template <class Args>
void run_not_built(commands::AppHandle& /*app*/, const commands::ManagedState& /*state*/,
                   commands::Call& call) {
  if (!commands::detail::args_readable<Args>(call)) return;
  call.answer->reject(nlohmann::json(not_available_text(plugin_command_name(call.command))));
}

// A plugin command not built on the desktop, with the arguments it is known to take.
template <class Args, class Answer>
CommandInfo not_built(std::string_view name) {
  return commands::detail::entry<Args, Answer>(name, CommandKind::sync, false, &run_not_built<Args>, nullptr);
}

const std::vector<CommandInfo>& table() {
  static const std::vector<CommandInfo> kCommands = {
      not_built<NoArgs, Raw>("check_permissions"),
      not_built<Later<"permissions">, Raw>("request_permissions"),
      not_built<NoArgs, Raw>("request_battery_exemption"),
      not_built<NoArgs, std::nullptr_t>("open_app_settings"),
      not_built<Later<"page">, std::nullptr_t>("open_system_settings"),
      not_built<Later<"value">, std::nullptr_t>("set_keep_screen_on"),
      not_built<NoArgs, std::vector<std::string>>("take_pending_open_files"),
      not_built<NoArgs, std::nullptr_t>("move_to_background"),
  };
  return kCommands;
}

}  // namespace

std::span<const CommandInfo> plugin_command_table() {
  return table();
}

std::string not_available_text(std::string_view command) {
  return "plugin lf-mobile is not available in this build: " + std::string(command);
}

bool dispatch_mobile_plugin_command(commands::AppHandle& app, const commands::ManagedState& state,
                                    commands::Call& call, std::string_view command) {
  const CommandInfo* info = commands::find_in(table(), command);
  if (!info) return false;
  info->run_sync(app, state, call);
  return true;
}

}  // namespace mobile_plugin
