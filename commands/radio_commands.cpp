#include "commands/radio_commands.hpp"

#include <utility>

#include "commands/command_args.hpp"
#include "provision/improv_provision.hpp"
#include "provision/radio_settings.hpp"

namespace commands::glue {

boost::asio::awaitable<std::expected<provision::RadioStatusView, core::AppError>> device_radio_get(
    std::shared_ptr<core::Core> core, const MacArgs& args) {
  std::string mac = args.mac;
  auto view = co_await provision::device_radio_get(*core, std::move(mac));
  co_return view;
}

boost::asio::awaitable<std::expected<provision::RadioPutView, core::AppError>> device_radio_set(
    std::shared_ptr<core::Core> core, const RadioSetArgs& args) {
  std::string mac = args.mac;
  provision::RadioChange change = args.change;
  auto view = co_await provision::device_radio_set(*core, std::move(mac), std::move(change), args.reboot);
  co_return view;
}

boost::asio::awaitable<std::expected<void, core::AppError>> ble_identify(std::shared_ptr<core::Core> core,
                                                                         const IdArgs& args) {
  std::string id = args.id;
  auto done = co_await provision::identify_improv_device(*core, std::move(id));
  co_return done;
}

boost::asio::awaitable<std::expected<provision::ProvisionResult, core::AppError>> ble_provision(
    std::shared_ptr<core::Core> core, const BleProvisionArgs& args) {
  provision::ProvisionArgs given = args.args;
  auto result = co_await provision::provision_improv_device(*core, std::move(given),
                                                            provision::kImprovProvisionTimeout);
  co_return result;
}

}  // namespace commands::glue
