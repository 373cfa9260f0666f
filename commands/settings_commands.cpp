/*
 * Describes the command records to the records layer and hands three commands on to the core's
 * coroutines. The two tasks that take arguments copy them out of the const `args` into a local,
 * then move that copy and the core pointer into the core call. The core's result goes back
 * unchanged, except for the bridge's rows, which are rebuilt as views.
 */
#include "commands/settings_commands.hpp"

#include <utility>

#include "core/legacy_control.hpp"
#include "core/settings_apply.hpp"

namespace commands {

records::Record describe_record(records::Tag<SettingsSetArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SettingsSetArgs::settings>("settings")};
  return {"SettingsSetArgs", kFields};
}

records::Record describe_record(records::Tag<IpArgs>) {
  static constexpr records::Field kFields[] = {records::required<&IpArgs::ip>("ip")};
  return {"IpArgs", kFields};
}

records::Record describe_record(records::Tag<LegacyDeviceView>) {
  using R = LegacyDeviceView;
  static constexpr records::Field kFields[] = {records::field<&R::ip>("ip"), records::field<&R::mac>("mac")};
  return {"LegacyDeviceView", kFields};
}

namespace glue {

boost::asio::awaitable<std::expected<core::Settings, core::AppError>> settings_set(
    AppHandle& app, std::shared_ptr<core::Core> core, const SettingsSetArgs& args) {
  core::Settings given = args.settings;
  // The callback holds the AppHandle by reference, so the handle must outlive it, including while
  // apply_settings is suspended.
  std::function<void(bool)> keep_screen_on = [&app](bool on) { app.set_keep_screen_on(on); };
  auto applied = co_await core::apply_settings(std::move(core), std::move(given), std::move(keep_screen_on));
  co_return applied;
}

boost::asio::awaitable<std::vector<LegacyDeviceView>> legacy_devices(std::shared_ptr<core::Core> core,
                                                                     const NoArgs& /*args*/) {
  auto rows = co_await core::legacy_bridge_rows(std::move(core));
  std::vector<LegacyDeviceView> views;
  views.reserve(rows.size());
  // The braces fill the view by position. Both fields are strings, so a changed field order in
  // LegacyDeviceView would still compile and swap address and MAC.
  for (auto& row : rows) views.push_back({std::move(row.ip), std::move(row.mac)});
  co_return views;
}

boost::asio::awaitable<std::expected<void, core::AppError>> legacy_upgrade(std::shared_ptr<core::Core> core,
                                                                           const IpArgs& args) {
  std::string ip = args.ip;
  auto done = co_await core::legacy_upgrade(std::move(core), std::move(ip));
  co_return done;
}

}  // namespace glue

}  // namespace commands
