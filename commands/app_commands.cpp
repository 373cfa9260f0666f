/*
 * Answers what the page asks about the program, carries out an exit and decides whether the main
 * window may close. Exit and close are tied together by one process-wide flag: app_exit_body sets
 * it, and on_window_close_requested reads it before looking at the core. Until it is set, a
 * running show turns a close request into an event for the page. The functions in glue only hand
 * their arguments to these bodies or to the core.
 */
#include "commands/app_commands.hpp"

#include <atomic>

#include "base/utf8.hpp"

namespace commands {

namespace {
std::atomic<bool> g_exit_confirmed{false};

std::string lossy(std::string_view text) {
  std::string out;
  base::append_utf8_lossy(out, text);
  return out;
}
}  // namespace

records::Record describe_record(records::Tag<AppInfo>) {
  using R = AppInfo;
  static constexpr records::Field kFields[] = {
      records::field<&R::version>("version"),
      records::field<&R::platform>("platform"),
      records::field<&R::mobile>("mobile"),
      records::field<&R::data_dir>("dataDir"),
      records::field<&R::native_ble>("nativeBle"),
      records::field<&R::firmware_version>("firmwareVersion"),
      records::field<&R::firmware_boards>("firmwareBoards"),
      records::field<&R::selftest_golden>("selftestGolden"),
  };
  return {"AppInfo", kFields};
}

std::string app_info_body(const AppHandle& app, const CoreApi& core) {
  std::string data_dir;
  // Without a data directory the field stays an empty string and the rest of the record is still
  // answered.
  if (auto dir = app.data_dir()) data_dir = dir->string();
  const FirmwareSummary firmware = core.firmware();
  AppInfo info;
  info.version = app.version();
  // The front end's platform switch knows "windows" as the desktop build.
  info.platform = "windows";
  info.mobile = false;
  // Paths on Linux are bytes; what does not decode as UTF-8 becomes U+FFFD.
  info.data_dir = lossy(data_dir);
  info.native_ble = true;
  info.firmware_version = lossy(firmware.version);
  for (const std::string& board : firmware.boards) info.firmware_boards.push_back(lossy(board));
  info.selftest_golden = kSelftestGolden;
  return records::to_compact(info);
}

std::expected<void, std::string> app_exit_body(AppHandle& app, CoreApi& core, std::string_view mode) {
  bool keep = false;
  if (mode == "keep") {
    keep = true;
  } else if (mode != "stop") {
    // Returning here, before the core is called, is what leaves the flag and the core untouched
    // for a mode such as "pause".
    return std::unexpected("unknown exit mode " + base::quote_text(mode) + " (keep | stop)");
  }
  core.exit_core(keep);
  // Set before the exit is requested, so that a close request that follows finds it set and is not
  // refused because a show is still running.
  g_exit_confirmed.store(true);
  app.request_exit(0);
  return {};
}

bool exit_confirmed() {
  return g_exit_confirmed.load();
}
void reset_exit_confirmed_for_test() {
  g_exit_confirmed.store(false);
}

bool on_window_close_requested(AppHandle& app, const ManagedState& state) {
  if (exit_confirmed()) return true;
  auto core = state.core();
  // A missing core counts as no running show; it must be tested first because the next operand
  // dereferences it.
  if (!core || !core->is_show_running()) return true;
  app.emit("lf://close-requested", nullptr);
  return false;
}

namespace glue {

Written<AppInfo> app_info(AppHandle& app, CoreApi& core, const NoArgs&) {
  return {app_info_body(app, core)};
}
std::expected<void, std::string> app_exit(AppHandle& app, CoreApi& core, const ModeArgs& args) {
  return app_exit_body(app, core, args.mode);
}
// Looks only at the running show and not at the confirmed flag, unlike the close hook.
bool app_exit_needs_confirmation(AppHandle&, CoreApi& core, const NoArgs&) {
  return core.is_show_running();
}
Written<core::Settings> settings_get(AppHandle&, CoreApi& core, const NoArgs&) {
  return {core.settings_json()};
}

}  // namespace glue

}  // namespace commands
