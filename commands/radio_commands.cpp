/*
 * Runs the radio, Bluetooth provisioning and show-box operations as coroutines on the Core. Each
 * one copies what it needs out of its argument record, moves the copies into one operation of the
 * provisioning module, waits for it and hands back its view or error unchanged. The shared pointer
 * parameter lives in the coroutine's frame, so the Core reference given to the operation stays
 * valid while it is suspended. The argument record is only borrowed: it must live until the
 * coroutine has started and made its copies.
 */
#include "commands/radio_commands.hpp"

#include <utility>

#include "commands/command_args.hpp"
#include "provision/improv_provision.hpp"
#include "provision/radio_settings.hpp"
#include "provision/showbox.hpp"

namespace commands::glue {

boost::asio::awaitable<std::expected<provision::RadioStatusView, core::AppError>> device_radio_get(
    std::shared_ptr<core::Core> core, const MacArgs& args) {
  // The copy is this coroutine's own, so the operation does not depend on the caller's record once
  // it waits.
  std::string mac = args.mac;
  auto view = co_await provision::device_radio_get(*core, std::move(mac));
  co_return view;
}

boost::asio::awaitable<std::expected<provision::RadioPutView, core::AppError>> device_radio_set(
    std::shared_ptr<core::Core> core, const RadioSetArgs& args) {
  std::string mac = args.mac;
  provision::RadioChange change = args.change;
  // The reboot flag is read while the call's arguments are built, before anything can suspend, so
  // it needs no local copy.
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
  // The time limit is fixed here, not taken from the caller's arguments.
  auto result = co_await provision::provision_improv_device(*core, std::move(given),
                                                            provision::kImprovProvisionTimeout);
  co_return result;
}

boost::asio::awaitable<std::expected<std::vector<core::ShowboxRow>, core::AppError>> showbox_find(
    std::shared_ptr<core::Core> core, const ShowboxFindArgs& args) {
  // A missing address is passed on as missing; the choice between a given address and a search is
  // left to the operation.
  std::optional<std::string> address = args.address;
  auto rows = co_await provision::showbox_find(*core, std::move(address));
  co_return rows;
}

boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_status(
    std::shared_ptr<core::Core> core, const ShowboxAddressArgs& args) {
  std::string address = args.address;
  auto view = co_await provision::showbox_status(*core, std::move(address));
  co_return view;
}

boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_cmd(
    std::shared_ptr<core::Core> core, const ShowboxCmdCallArgs& args) {
  std::string address = args.address;
  provision::ShowBoxCmdArgs cmd = args.cmd;
  auto view = co_await provision::showbox_cmd(*core, std::move(address), std::move(cmd));
  co_return view;
}

boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_setlist_put(
    std::shared_ptr<core::Core> core, const ShowboxSetlistArgs& args) {
  std::string address = args.address;
  // The whole set list is copied, so a change to the caller's record during the upload cannot
  // reach it.
  provision::SetListView setlist = args.setlist;
  auto view = co_await provision::showbox_setlist_put(*core, std::move(address), std::move(setlist));
  co_return view;
}

}  // namespace commands::glue
