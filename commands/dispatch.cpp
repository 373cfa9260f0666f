#include "commands/dispatch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <utility>

#include "commands/app_commands.hpp"
#include "commands/args.hpp"
#include "commands/core_commands.hpp"
#include "core/app_error.hpp"
#include "runtime/runtime.hpp"

namespace commands {

namespace {

using nlohmann::json;
constexpr CommandKind S = CommandKind::sync;
constexpr CommandKind A = CommandKind::async;
constexpr CommandKind I = CommandKind::inline_;

constexpr std::array kCommands = {
    // dispatcher's own glue
    CommandInfo{"jam_get", I, false},
    CommandInfo{"net_status", I, true},
    CommandInfo{"settings_get", I, true},
    CommandInfo{"net_key_clear", I, true},
    CommandInfo{"net_key_reveal", I, true},
    CommandInfo{"net_key_generate", I, true},
    CommandInfo{"transport_pause", I, true},
    CommandInfo{"mapping_confirm_profile", I, false},
    CommandInfo{"remote_client_permissions", I, false},
    CommandInfo{"library_import_bytes", I, true, kFileBodyLimit},
    // application
    CommandInfo{"app_exit", S, true},
    CommandInfo{"app_exit_needs_confirmation", S, true},
    CommandInfo{"app_info", S, true},
    // props
    CommandInfo{"device_add_ip", A, true},
    CommandInfo{"device_identify", A, true},
    CommandInfo{"device_reboot", A, true},
    CommandInfo{"device_rename", A, true},
    CommandInfo{"device_selftest", A, true},
    CommandInfo{"device_test", A, true},
    CommandInfo{"devices_flash", A, true},
    CommandInfo{"device_forget", S, true},
    CommandInfo{"devices_list", S, true},
    // network keys and firmware
    CommandInfo{"net_key_statuses", A, false},
    CommandInfo{"net_protect_devices", A, false},
    CommandInfo{"ota_update", A, false},
    CommandInfo{"net_key_set", S, true},
    CommandInfo{"net_device_key_clear", S, true},
    CommandInfo{"net_device_key_set", S, true},
    CommandInfo{"net_device_keys", S, true},
    CommandInfo{"firmware_images", S, true},
    CommandInfo{"profile_statuses", S, true},
    // library and shows
    CommandInfo{"show_open", A, true},
    CommandInfo{"library_import_url", A, true},
    CommandInfo{"library_import_path", A, true},
    CommandInfo{"show_close", S, true},
    CommandInfo{"show_slot_lfsb", S, true},
    CommandInfo{"library_list", S, true},
    CommandInfo{"library_rename", S, true},
    CommandInfo{"library_delete", S, true},
    CommandInfo{"library_bytes", S, true},
    CommandInfo{"share_file", S, true, kFileBodyLimit},
    // settings, network restart, diagnostics, legacy props
    CommandInfo{"settings_set", A, false},
    CommandInfo{"net_restart", A, false},
    CommandInfo{"diagnostics", A, true},
    CommandInfo{"legacy_devices", A, false},
    CommandInfo{"legacy_upgrade", A, false},
    // transport, session, mapping, UI store
    CommandInfo{"session_get", S, true},
    CommandInfo{"mapping_set", S, false},
    CommandInfo{"mapping_reset", S, false},
    CommandInfo{"transport_play", S, true},
    CommandInfo{"transport_stop", S, true},
    CommandInfo{"transport_seek", S, true},
    CommandInfo{"transport_loop", S, true},
    CommandInfo{"transport_get", S, true},
    CommandInfo{"transport_blackout", S, true},
    CommandInfo{"transport_brightness", S, true},
    CommandInfo{"ui_store_get", S, true},
    CommandInfo{"ui_store_set", S, true, kDocumentBodyLimit},
    // safety
    CommandInfo{"safety_release", S, false},
    CommandInfo{"safety_take_over", S, false},
    CommandInfo{"safety_ownership", S, false},
    CommandInfo{"safety_health", S, false},
    CommandInfo{"safety_dmx_safe_now", S, false},
    CommandInfo{"safety_reattach", S, false},
    CommandInfo{"safety_reattach_offer", S, false},
    CommandInfo{"safety_reattach_dismiss", S, false},
    CommandInfo{"preflight_run", A, false},
    // set lists
    CommandInfo{"setlist_save", S, false},
    CommandInfo{"setlists_get", S, false},
    CommandInfo{"setlist_end", S, false},
    CommandInfo{"setlist_delete", S, false},
    CommandInfo{"setlist_safety_get", S, false},
    CommandInfo{"setlist_safety_set", S, false},
    // remote control
    CommandInfo{"remote_get", S, false},
    CommandInfo{"remote_forget", S, false},
    CommandInfo{"remote_disconnect", S, false},
    CommandInfo{"remote_primaries", S, false},
    CommandInfo{"remote_host_get", S, false},
    CommandInfo{"remote_pairing_open", S, false},
    CommandInfo{"remote_pairing_close", S, false},
    CommandInfo{"remote_client_forget", S, false},
    // jam and show control
    CommandInfo{"jam_start", S, false},
    CommandInfo{"jam_end", S, false},
    CommandInfo{"jam_bank", S, false},
    CommandInfo{"jam_status", S, false},
    CommandInfo{"jam_launch", S, false},
    CommandInfo{"jam_stop", S, false},
    CommandInfo{"jam_cancel", S, false},
    CommandInfo{"jam_rejoin", S, false},
    CommandInfo{"jam_tempo", S, false},
    CommandInfo{"jam_tempo_source", S, false},
    CommandInfo{"jam_tap", S, false},
    CommandInfo{"jam_nudge", S, false},
    CommandInfo{"jam_downbeat", S, false},
    CommandInfo{"jam_master", S, false},
    CommandInfo{"jam_dip", S, false},
    CommandInfo{"jam_strobe", S, false},
    CommandInfo{"jam_blackout", S, false},
    CommandInfo{"jam_midi", S, false},
    CommandInfo{"showctl_get", S, false},
    CommandInfo{"showctl_dmx_arm", S, false},
    CommandInfo{"showctl_dmx_safe", S, false},
    // virtual prop
    CommandInfo{"vdev_get", S, false},
    CommandInfo{"vdev_rename", S, false},
    CommandInfo{"vdev_frame", S, false},
    // gig mode and set lists
    CommandInfo{"setlist_start", A, false},
    CommandInfo{"setlist_go", A, false},
    CommandInfo{"setlist_next", A, false},
    CommandInfo{"setlist_prev", A, false},
    CommandInfo{"setlist_jump", A, false},
    CommandInfo{"setlist_handoff", A, false},
    CommandInfo{"setlist_preflight", A, false},
    // remote control between instances
    CommandInfo{"remote_command", A, false},
    CommandInfo{"remote_connect", A, false},
    CommandInfo{"remote_discover", A, false},
    CommandInfo{"remote_host_set", A, false},
    // live performance
    CommandInfo{"showctl_set", A, false},
    // provisioning and radio
    CommandInfo{"ble_scan", A, false},
    CommandInfo{"ble_identify", A, false},
    CommandInfo{"ble_provision", A, false},
    CommandInfo{"device_radio_get", A, false},
    CommandInfo{"device_radio_set", A, false},
    CommandInfo{"showbox_find", A, false},
    CommandInfo{"showbox_status", A, false},
    CommandInfo{"showbox_cmd", A, false},
    CommandInfo{"showbox_setlist_put", A, false},
    // simulator and virtual prop
    CommandInfo{"vdev_start", A, false},
    CommandInfo{"vdev_stop", A, false},
    // device web client and firmware
    CommandInfo{"device_security", A, false},
    CommandInfo{"net_remove_protection", A, false},
};

constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 27;

json not_available(std::string_view name) {
  const std::string params = json{{"command", name}}.dump();
  return core::serialize_app_error(
      core::AppError::coded("not_available", params, "not available in this build: " + std::string(name)));
}

// Reads the arguments a not-built command is known to take, so that its argument errors already
// come as they will once it is built; then answers that it is not available.
std::expected<void, ArgError> read_known_args(const Call& call) {
  const std::string_view name = call.command;
  if (name == "mapping_confirm_profile") {
    if (auto slot = read_u32_arg(call, "slot"); !slot) return std::unexpected(slot.error());
  } else if (name == "remote_client_permissions") {
    if (auto id = read_string_command_arg(call, "id"); !id) return std::unexpected(id.error());
    if (auto p = read_required_value_arg(call, "permissions"); !p) return std::unexpected(p.error());
  }
  return {};
}

// share_file alone does not take the Core.
bool takes_core(std::string_view name) {
  return name != "share_file";
}

void run_unbuilt(const ManagedState& state, Call& call) {
  if (takes_core(call.command)) {
    if (auto core = read_core_arg(call, state); !core) return call.answer->reject(core.error());
  }
  if (auto args = read_known_args(call); !args) return call.answer->reject(args.error());
  call.answer->reject(not_available(call.command));
}

// A Core command's Core, or the missing-state rejection (also for a view without one).
std::shared_ptr<core::Core> core_for(const Call& call, const CoreApi& api) {
  auto core = api.core_object();
  if (!core) call.answer->reject(missing_state_text(call.command, "core"));
  return core;
}

void run_built(AppHandle& app, const ManagedState& state, Call& call) {
  const std::string_view name = call.command;
  if (name == "share_file") return run_share_file(app, call);
  auto api = read_core_arg(call, state);
  if (!api) return call.answer->reject(api.error());
  if (name == "app_info") {
    return call.answer->resolve_json_text(app_info_body(app, **api));
  }
  if (name == "app_exit_needs_confirmation") return call.answer->resolve((*api)->is_show_running());
  if (name == "app_exit") {
    auto mode = read_string_command_arg(call, "mode");
    if (!mode) return call.answer->reject(mode.error());
    auto done = app_exit_body(app, **api, *mode);
    if (!done) return call.answer->reject(done.error());
    return call.answer->resolve(nullptr);
  }
  if (name == "settings_get") return call.answer->resolve_json_text((*api)->settings_json());
  if (!is_core_command(name)) return call.answer->reject(not_available(name));
  if (auto core = core_for(call, **api)) run_core_sync(app, core, call);
}

boost::asio::awaitable<void> run_async(AppHandle& app, const ManagedState& state, Call call) {
  const CommandInfo* info = find_command(call.command);
  if (info == nullptr || !info->built || !is_core_command(call.command)) {
    run_unbuilt(state, call);
    co_return;
  }
  auto api = read_core_arg(call, state);
  if (!api) {
    call.answer->reject(api.error());
    co_return;
  }
  auto core = core_for(call, **api);
  if (!core) co_return;
  try {
    co_await run_core_async(app, std::move(core), call);
  } catch (const boost::system::system_error& e) {
    // The runtime is stopping: the task unwinds without an answer, as the shell is going too.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    call.answer->reject(std::string(e.what()));
  } catch (const std::exception& e) {
    call.answer->reject(std::string(e.what()));
  }
}

}  // namespace

std::span<const CommandInfo> command_table() {
  return kCommands;
}

const CommandInfo* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandInfo& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::size_t command_body_limit(std::string_view name) {
  const CommandInfo* info = find_command(name);
  return info ? info->body_limit : kArgsBodyLimit;
}

bool dispatch_invoke(DispatchContext& context, Call& call) {
  const CommandInfo* info = find_command(call.command);
  if (!info) return false;
  if (info->kind == CommandKind::async) {
    // The task owns the call (and so its answer) until it has answered.
    context.runtime.spawn(run_async(context.app, context.state, std::move(call)));
    return true;
  }
  if (info->built) {
    run_built(context.app, context.state, call);
  } else {
    run_unbuilt(context.state, call);
  }
  return true;
}

}  // namespace commands
