#include "commands/radio_commands.hpp"

#include <utility>

#include "commands/command_args.hpp"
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

}  // namespace commands::glue
