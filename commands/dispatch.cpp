/*
 * Finds a command's row by name in one static table and runs it. The lookup drops names of
 * impossible length, then compares the rows in order and gives a pointer into the table. From
 * there dispatch_invoke goes one of two ways: an async row gets the call moved into a task on the
 * runtime, and a row of another kind runs on the calling thread before the function returns. The
 * helpers in detail fetch the Core and turn failures into rejections; when a Core helper gives
 * null it has already rejected the call, so its caller must return without answering.
 */
#include "commands/dispatch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <utility>
#include <vector>

#include "commands/app_commands.hpp"
#include "commands/args.hpp"
#include "commands/command_args.hpp"
#include "commands/core_commands.hpp"
#include "commands/fleet_commands.hpp"
#include "commands/gig_commands.hpp"
#include "commands/glue.hpp"
#include "commands/jam_commands.hpp"
#include "commands/radio_commands.hpp"
#include "commands/remote_client_glue.hpp"
#include "commands/remote_commands.hpp"
#include "commands/safety_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/vdev_commands.hpp"
#include "core/app_error.hpp"
#include "core/preflight.hpp"
#include "provision/ble_link.hpp"
#include "runtime/runtime.hpp"

namespace commands {

namespace {

using boost::asio::awaitable;
// Short names that keep the rows of table() on one line. In on_core the kind stands before the
// body limit, which is why ui_store_set spells out S: it has to name a kind to reach its own
// limit.
constexpr CommandKind S = CommandKind::sync;
constexpr CommandKind A = CommandKind::async;
// dispatch_invoke tests only for async, so a row of this kind goes through run_sync on the calling
// thread, just as a sync row does.
constexpr CommandKind I = CommandKind::inline_;

template <ArgKey... Keys>
using Later = LaterArgs<Keys...>;
using library::ShowEntry;
using library::ShowSummary;

// Every command of the program, declared once: its name, its kind, its arguments, its answer and
// its glue. A command not built yet answers "not available" after reading what it is known to take.
const std::vector<CommandInfo>& table() {
  // Built on the first call and kept until the program ends, so the pointers from find_command and
  // the span from command_table stay valid without a copy. The language makes concurrent first
  // calls wait for the one initialisation, and the const vector is only read after that. The
  // lookup takes the first row with a matching name, so a second row of the same name would never
  // run.
  static const std::vector<CommandInfo> kCommands = {
      // dispatcher's own glue
      on_core<&glue::jam_get>("jam_get", I),
      on_core<&glue::net_status>("net_status", I),
      on_api<&glue::settings_get>("settings_get", I),
      on_core<&glue::net_key_clear>("net_key_clear", I),
      on_core<&glue::net_key_reveal>("net_key_reveal", I),
      on_core<&glue::net_key_generate>("net_key_generate", I),
      on_core<&glue::transport_pause>("transport_pause", I),
      on_core<&glue::mapping_confirm_profile>("mapping_confirm_profile", I),
      on_core<&glue::remote_client_permissions>("remote_client_permissions", I),
      on_core<&glue::library_import_bytes>("library_import_bytes", I, kFileBodyLimit, BodyForm::file),
      // application
      on_api<&glue::app_exit>("app_exit"),
      on_api<&glue::app_exit_needs_confirmation>("app_exit_needs_confirmation"),
      on_api<&glue::app_info>("app_info"),
      // props
      on_core_task<&glue::device_add_ip>("device_add_ip"),
      on_core_task<&glue::device_identify>("device_identify"),
      on_core_task<&glue::device_reboot>("device_reboot"),
      on_core_task<&glue::device_rename>("device_rename"),
      on_core_task<&glue::device_selftest>("device_selftest"),
      on_core_task<&glue::device_test>("device_test"),
      on_core_task<&glue::devices_flash>("devices_flash"),
      on_core<&glue::device_forget>("device_forget"),
      on_core<&glue::devices_list>("devices_list"),
      // network keys and firmware
      on_core_task<&glue::net_key_statuses>("net_key_statuses"),
      on_core_task<&glue::net_protect_devices>("net_protect_devices"),
      on_core_task<&glue::ota_update>("ota_update"),
      on_core<&glue::net_key_set>("net_key_set"),
      on_core<&glue::net_device_key_clear>("net_device_key_clear"),
      on_core<&glue::net_device_key_set>("net_device_key_set"),
      on_core<&glue::net_device_keys>("net_device_keys"),
      on_core<&glue::firmware_images>("firmware_images"),
      on_core<&glue::profile_statuses>("profile_statuses"),
      // library and shows
      on_core_task<&glue::show_open>("show_open"),
      on_core_task<&glue::library_import_url>("library_import_url"),
      on_core_task<&glue::library_import_path>("library_import_path"),
      on_core<&glue::show_close>("show_close"),
      on_core<&glue::show_slot_lfsb>("show_slot_lfsb"),
      on_core<&glue::library_list>("library_list"),
      on_core<&glue::library_rename>("library_rename"),
      on_core<&glue::library_delete>("library_delete"),
      on_core<&glue::library_bytes>("library_bytes"),
      on_app<&glue::share_file>("share_file", kFileBodyLimit, BodyForm::file),
      // settings, network restart, diagnostics, legacy props
      on_core_task<&glue::settings_set>("settings_set"),
      on_core_task<&glue::net_restart>("net_restart"),
      on_core_task<&glue::diagnostics>("diagnostics"),
      on_core_task<&glue::legacy_devices>("legacy_devices"),
      on_core_task<&glue::legacy_upgrade>("legacy_upgrade"),
      // transport, session, mapping, UI store
      on_core<&glue::session_get>("session_get"),
      on_core<&glue::mapping_set>("mapping_set"),
      on_core<&glue::mapping_reset>("mapping_reset"),
      on_core<&glue::transport_play>("transport_play"),
      on_core<&glue::transport_stop>("transport_stop"),
      on_core<&glue::transport_seek>("transport_seek"),
      on_core<&glue::transport_loop>("transport_loop"),
      on_core<&glue::transport_get>("transport_get"),
      on_core<&glue::transport_blackout>("transport_blackout"),
      on_core<&glue::transport_brightness>("transport_brightness"),
      on_core<&glue::ui_store_get>("ui_store_get"),
      on_core<&glue::ui_store_set>("ui_store_set", S, kDocumentBodyLimit),
      // safety
      on_core<&glue::safety_release>("safety_release"),
      on_core<&glue::safety_take_over>("safety_take_over"),
      on_core<&glue::safety_ownership>("safety_ownership"),
      on_core<&glue::safety_health>("safety_health"),
      on_core<&glue::safety_dmx_safe_now>("safety_dmx_safe_now"),
      on_core<&glue::safety_reattach>("safety_reattach"),
      on_core<&glue::safety_reattach_offer>("safety_reattach_offer"),
      on_core<&glue::safety_reattach_dismiss>("safety_reattach_dismiss"),
      on_core_task<&glue::preflight_run>("preflight_run"),
      // set lists
      on_core<&glue::setlist_save>("setlist_save"),
      on_core<&glue::setlists_get>("setlists_get"),
      on_core<&glue::setlist_end>("setlist_end"),
      on_core<&glue::setlist_delete>("setlist_delete"),
      on_core<&glue::setlist_safety_get>("setlist_safety_get"),
      on_core<&glue::setlist_safety_set>("setlist_safety_set"),
      // remote control
      on_core<&glue::remote_host_get>("remote_host_get"),
      on_core<&glue::remote_pairing_open>("remote_pairing_open"),
      on_core<&glue::remote_pairing_close>("remote_pairing_close"),
      on_core<&glue::remote_client_forget>("remote_client_forget"),
      on_core<&glue::remote_get>("remote_get"),
      on_core<&glue::remote_forget>("remote_forget"),
      on_core<&glue::remote_disconnect>("remote_disconnect"),
      on_core<&glue::remote_primaries>("remote_primaries"),
      // jam and show control
      on_core<&glue::jam_start>("jam_start"),
      on_core<&glue::jam_end>("jam_end"),
      on_core<&glue::jam_bank>("jam_bank"),
      on_core<&glue::jam_status>("jam_status"),
      on_core<&glue::jam_launch>("jam_launch"),
      on_core<&glue::jam_stop>("jam_stop"),
      on_core<&glue::jam_cancel>("jam_cancel"),
      on_core<&glue::jam_rejoin>("jam_rejoin"),
      on_core<&glue::jam_tempo>("jam_tempo"),
      on_core<&glue::jam_tempo_source>("jam_tempo_source"),
      on_core<&glue::jam_tap>("jam_tap"),
      on_core<&glue::jam_nudge>("jam_nudge"),
      on_core<&glue::jam_downbeat>("jam_downbeat"),
      on_core<&glue::jam_master>("jam_master"),
      on_core<&glue::jam_dip>("jam_dip"),
      on_core<&glue::jam_strobe>("jam_strobe"),
      on_core<&glue::jam_blackout>("jam_blackout"),
      on_core<&glue::jam_midi>("jam_midi"),
      on_core<&glue::showctl_get>("showctl_get"),
      on_core<&glue::showctl_dmx_arm>("showctl_dmx_arm"),
      on_core<&glue::showctl_dmx_safe>("showctl_dmx_safe"),
      // virtual prop
      on_core<&glue::vdev_get>("vdev_get"),
      on_core<&glue::vdev_rename>("vdev_rename"),
      on_core<&glue::vdev_frame>("vdev_frame"),
      // gig mode and set lists
      on_core_task<&glue::setlist_start>("setlist_start"),
      on_core_task<&glue::setlist_go>("setlist_go"),
      on_core_task<&glue::setlist_next>("setlist_next"),
      on_core_task<&glue::setlist_prev>("setlist_prev"),
      on_core_task<&glue::setlist_jump>("setlist_jump"),
      on_core_task<&glue::setlist_handoff>("setlist_handoff"),
      on_core_task<&glue::setlist_preflight>("setlist_preflight"),
      // remote control between instances
      on_core_task<&glue::remote_host_set>("remote_host_set"),
      on_core_task<&glue::remote_command>("remote_command"),
      on_core_task<&glue::remote_connect>("remote_connect"),
      on_core_task<&glue::remote_discover>("remote_discover"),
      // live performance
      on_core_task<&glue::showctl_set>("showctl_set"),
      // provisioning and radio
      on_core_task<&glue::ble_scan>("ble_scan"),
      on_core_task<&glue::ble_identify>("ble_identify"),
      on_core_task<&glue::ble_provision>("ble_provision"),
      on_core_task<&glue::device_radio_get>("device_radio_get"),
      on_core_task<&glue::device_radio_set>("device_radio_set"),
      on_core_task<&glue::showbox_find>("showbox_find"),
      on_core_task<&glue::showbox_status>("showbox_status"),
      on_core_task<&glue::showbox_cmd>("showbox_cmd"),
      on_core_task<&glue::showbox_setlist_put>("showbox_setlist_put"),
      // simulator and virtual prop
      on_core_task<&glue::vdev_start>("vdev_start"),
      on_core_task<&glue::vdev_stop>("vdev_stop"),
      // device web client and firmware
      on_core_task<&glue::device_security>("device_security"),
      on_core_task<&glue::net_remove_protection>("net_remove_protection"),
  };
  return kCommands;
}

// The bounds of the names in table(), used by find_command to turn a name away early. They have to
// follow the table: a new row with a name outside them would be listed by command_table but never
// found. The lower bound is met by jam_get, jam_end, jam_tap and jam_dip, with 7 characters each.
constexpr std::size_t kShortestName = 7;
// Met by app_exit_needs_confirmation: 8 characters for app_exit, 6 for _needs and 13 for
// _confirmation make 27.
constexpr std::size_t kLongestName = 27;

}  // namespace

namespace detail {

using nlohmann::json;

// Gives the serialized text of the error, ready to be passed to reject, not the AppError itself.
json not_available(std::string_view name) {
  // The parameters travel as JSON text inside the error. Dumping an object rather than joining
  // strings escapes a quote or backslash in the name; for jam_get the text is
  // {"command":"jam_get"}.
  const std::string params = json{{"command", name}}.dump();
  return core::serialize_app_error(
      core::AppError::coded("not_available", params, "not available in this build: " + std::string(name)));
}

// Null means that the call has been rejected with the reader's own error. A caller that gets null
// only returns, since a second answer would break the rule of one answer per call.
std::shared_ptr<CoreApi> read_core_api(const ManagedState& state, Call& call) {
  auto api = read_core_arg(call, state);
  if (!api) {
    call.answer->reject(api.error());
    return nullptr;
  }
  return *api;
}

// A Core command's Core, or the missing-state rejection (also for a view without one).
std::shared_ptr<core::Core> read_core_object(const ManagedState& state, Call& call) {
  auto api = read_core_api(state, call);
  if (!api) return nullptr;
  auto core = api->core_object();
  // The two null results differ in who answered: for a missing view read_core_api has already
  // rejected, while a view without a Core is rejected here. Either way the call is answered when
  // null comes back.
  if (!core) call.answer->reject(missing_state_text(call.command, "core"));
  return core;
}

// The order of the checks decides which error the page sees. A missing Core comes first, where the
// command takes one, then bad arguments, and only a call that passes both is told that the command
// is not available. Nothing is answered here when read gives false, so read must have rejected the
// call itself.
void answer_not_built(const ManagedState& state, Call& call, bool takes_core, bool (*read)(Call&)) {
  if (takes_core && !read_core_api(state, call)) return;
  if (!read(call)) return;
  call.answer->reject(not_available(call.command));
}

// Throws the stored exception again to sort it by type. failure must hold an exception, as
// rethrowing a null pointer is undefined. The system_error handler has to stand first, because
// that type derives from std::exception and the general handler would take it. Something thrown
// that is not a std::exception passes through to the caller, with the call unanswered here.
void reject_thrown(Call& call, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    // A cancelled operation is not reported as a failed command: the exception goes on to the
    // caller, so the cancellation keeps unwinding, and no rejection is made here.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    // The rejection is the bare text of the exception, not a serialized AppError as in
    // not_available, so it carries no code or parameters.
    call.answer->reject(std::string(e.what()));
  } catch (const std::exception& e) {
    call.answer->reject(std::string(e.what()));
  }
}

}  // namespace detail

// Compares exactly and gives the first match, or null for no match or an empty span. The pointer
// leads into the caller's storage and lasts only as long as that does.
const CommandInfo* find_in(std::span<const CommandInfo> commands, std::string_view name) {
  for (const CommandInfo& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::span<const CommandInfo> command_table() {
  return table();
}

const CommandInfo* find_command(std::string_view name) {
  // The length test changes no result while the bounds fit the table; it only saves the
  // comparisons. A name of 4 characters, or an empty one, is refused here without the table being
  // touched or even built.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  return find_in(table(), name);
}

std::size_t command_body_limit(std::string_view name) {
  // Needs only the name, so the limit can be asked for before there is a Call. The row's own limit
  // wins: library_import_bytes has kFileBodyLimit and ui_store_set has kDocumentBodyLimit.
  const CommandInfo* info = find_command(name);
  return info ? info->body_limit : kArgsBodyLimit;
}

bool dispatch_invoke(DispatchContext& context, Call& call) {
  // The row lies in the static table, so this pointer stays good for a task that runs on after
  // this function has returned.
  const CommandInfo* info = find_command(call.command);
  if (!info) return false;
  // In this branch the caller's call is moved from. After a true result the caller must not read
  // its fields or answer it, because the answer now belongs to the task.
  if (info->kind == CommandKind::async) {
    // The task owns the call (and so its answer) until it has answered.
    context.runtime.spawn(info->run_async(context.app, context.state, std::move(call)));
    // True says that the call was handed over, not that it has succeeded or finished; errors reach
    // the page through the answer.
    return true;
  }
  // The call is only lent here, by reference, and stays the caller's object, so it has to live
  // until run_sync returns.
  info->run_sync(context.app, context.state, call);
  return true;
}

}  // namespace commands
