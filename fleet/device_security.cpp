/*
 * Asks props for their info reports and turns each report into a row about the prop's protection.
 * device_security parses the whole MAC list first, then runs one check_into per prop at once and
 * returns the rows when all have been joined. check_device_security finds the prop's address
 * through the controller and writes a failure into that row's error, so one silent prop does not
 * fail the others.
 */
#include "fleet/device_security.hpp"

#include "base/ascii.hpp"
#include "fleet/protect.hpp"
#include "propapi/device_http.hpp"
#include "runtime/join_all.hpp"

namespace fleet {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> check_into(controller::ControllerHandle c, net::HttpClient client,
                                 proto::MacAddress mac, DeviceSecurityRow* out) {
  *out = co_await check_device_security(std::move(c), std::move(client), mac);
}

}  // namespace

DeviceSecurityRow device_security_from_info(const propapi::DeviceHttpInfo& info) {
  DeviceSecurityRow row;
  row.mac = base::ascii_lower(info.mac);
  if (!info.board.empty()) row.board = info.board;
  row.signed_ota = propapi::info_signed_ota(info);
  row.ota_pubkey = propapi::ota_pubkey_of(info);
  row.net_key_set = propapi::info_net_key_set(info);
  return row;
}

asio::awaitable<DeviceSecurityRow> check_device_security(controller::ControllerHandle c,
                                                         net::HttpClient client, proto::MacAddress mac) {
  DeviceSecurityRow row;
  // Failure rows name the MAC that was asked for; a row made from a report carries the MAC the
  // prop gave.
  row.mac = proto::format_mac(mac);
  const auto record = controller::controller_device_endpoint(*c, mac);
  if (!record) {
    row.error = net::fmt_net_error(net::NetError::UnknownDevice{row.mac});
    co_return row;
  }
  auto info = co_await propapi::get_device_info(record->ip.with_port(record->http_port), std::move(client));
  if (!info) {
    row.error = net::fmt_net_error(info.error());
    co_return row;
  }
  co_return device_security_from_info(*info);
}

asio::awaitable<std::expected<std::vector<DeviceSecurityRow>, KeyCommandError>> device_security(
    controller::ControllerHandle c, net::HttpClient client, std::vector<std::string> macs) {
  auto parsed = parse_mac_list(macs);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // Sized before the tasks are made and not resized while they run: each task writes through a
  // pointer to its own slot, which also keeps the list order.
  std::vector<DeviceSecurityRow> rows(parsed->size());
  std::vector<asio::awaitable<void>> tasks;
  tasks.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i)
    tasks.push_back(check_into(c, client, (*parsed)[i], &rows[i]));
  co_await runtime::join_all(std::move(tasks));
  co_return rows;
}

}  // namespace fleet
