// The glue of the settings command and of the legacy-firmware bridge's commands: settings_set
// runs apply_settings with the application's keep-screen-on setter; legacy_devices lists the
// old-firmware props the bridge heard (empty while it is off); legacy_upgrade tells one of them to
// fetch new firmware. All three are tasks (core/settings_apply.hpp, core/legacy_control.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "commands/glue.hpp"
#include "core/app_error.hpp"
#include "core/settings.hpp"
#include "records/record.hpp"

namespace core {
class Core;
}

namespace commands {

struct SettingsSetArgs {
  core::Settings settings;
};
records::Record describe_record(records::Tag<SettingsSetArgs>);

struct IpArgs {
  std::string ip;
};
records::Record describe_record(records::Tag<IpArgs>);

// One old-firmware prop as the migration screen lists it.
struct LegacyDeviceView {
  std::string ip;   // where its datagrams came from
  std::string mac;  // as the bridge recorded it
  friend bool operator==(const LegacyDeviceView&, const LegacyDeviceView&) = default;
};
records::Record describe_record(records::Tag<LegacyDeviceView>);

namespace glue {

boost::asio::awaitable<std::expected<core::Settings, core::AppError>> settings_set(
    AppHandle& app, std::shared_ptr<core::Core> core, const SettingsSetArgs& args);
boost::asio::awaitable<std::vector<LegacyDeviceView>> legacy_devices(std::shared_ptr<core::Core> core,
                                                                     const NoArgs& args);
boost::asio::awaitable<std::expected<void, core::AppError>> legacy_upgrade(std::shared_ptr<core::Core> core,
                                                                           const IpArgs& args);

}  // namespace glue

}  // namespace commands
