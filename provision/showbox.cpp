/*
 * Finds show boxes and drives them over HTTP. A find either checks one typed address or probes the
 * soft AP address and the online props side by side, keeping those whose info reports the show box
 * mode. The commands resolve their address with probe_showbox_info, send through send_to_box, and
 * then read the status afresh, so the view they return comes from the box and not from what was
 * sent. Request failures and unreadable replies pass through map_radio_http_error. No state is
 * kept here between calls.
 */
#include "provision/showbox.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "controller/props_http.hpp"
#include "controller/radio_mode.hpp"
#include "net/http_client.hpp"
#include "propapi/device_http.hpp"
#include "provision/radio_http.hpp"
#include "provision/showbox_address.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_all.hpp"

namespace provision {

namespace {

constexpr std::string_view kInfoPath = "/api/info";
constexpr std::string_view kStatusPath = "/api/showbox";
constexpr std::string_view kCmdPath = "/api/showbox/cmd";
constexpr std::string_view kSetListPath = "/api/showbox/setlist";
// Probed in each search, whether or not the controller's device table lists a prop there.
const net::SocketAddress kSoftApAddress = net::SocketAddress::v4(net::Ipv4Address{{192, 168, 4, 1}}, 80);
constexpr std::string_view kNoControllerText = "the device controller is not running";

// One address to probe in a search. `source` is a view of a string literal, so it needs no owner;
// `info` stays none when the probe fails, runs out of time or meets a prop that is no show box.
struct Candidate {
  net::SocketAddress address;
  std::string_view source;
  std::optional<nlohmann::json> info;  // the reply of a box, once probed
};

bool is_show_box(const nlohmann::json& info) {
  return controller::radio_mode_of_info(info) == controller::RadioMode::Showbox;
}

// The options may supply another clock; without one the system timer clock is used. The deadline
// and the sleeps must come from the same clock, so search fetches it once and hands it to its
// probes.
runtime::TimerClock& showbox_clock(const core::Core& core) {
  return core.options.showbox_clock ? *core.options.showbox_clock : runtime::system_timer_clock();
}

std::expected<controller::ControllerHandle, core::AppError> controller_of(core::Core& core) {
  controller::ControllerHandle controller = core.controller_handle();
  if (!controller) return std::unexpected(core::AppError::other(std::string(kNoControllerText)));
  return controller;
}

// The candidate's GET /api/info raced against the deadline; the loser is cancelled.
boost::asio::awaitable<void> probe_candidate(net::HttpClient client, runtime::TimerClock& clock,
                                             runtime::TimerClock::time_point deadline, Candidate& candidate) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Calling these coroutines does not start them; both begin when the combined expression is
  // awaited.
  auto probe = propapi::device_get_json(candidate.address, client, std::string(kInfoPath));
  auto bound = clock.sleep_until(deadline);
  auto raced = co_await (std::move(probe) || std::move(bound));
  // Index 0 is the probe, index 1 the sleep. A probe that finishes with an error also gives index
  // 0, so the reply still has to be tested below.
  if (raced.index() != 0) co_return;
  auto& reply = std::get<0>(raced);
  if (reply && is_show_box(*reply)) candidate.info = std::move(*reply);
}

// Unlike a search, which drops a candidate that fails, this reports why the typed address gave no
// box: it does not parse, the request failed, or the device is in another mode.
boost::asio::awaitable<std::expected<std::vector<core::ShowboxRow>, core::AppError>> find_typed(
    core::Core& core, const net::HttpClient& client, std::string_view text) {
  auto address = co_await parse_show_box_address(text);
  if (!address) co_return std::unexpected(std::move(address.error()));
  auto info = co_await propapi::device_get_json(*address, client, std::string(kInfoPath));
  if (!info) co_return std::unexpected(map_radio_http_error(info.error()));
  if (!is_show_box(*info))
    co_return std::unexpected(core::AppError::other(address->to_string() + std::string(kNotAShowBoxText)));
  co_return std::vector<core::ShowboxRow>{core::showbox_row_from_info(core, *address, *info, "manual")};
}

boost::asio::awaitable<std::vector<core::ShowboxRow>> search(core::Core& core,
                                                             const controller::Controller& controller,
                                                             const net::HttpClient& client) {
  std::vector<Candidate> candidates;
  candidates.push_back({kSoftApAddress, "softap", {}});
  for (const controller::DeviceRecord& device : controller::controller_devices_snapshot(controller)) {
    if (device.online) candidates.push_back({device.ip.with_port(device.http_port), "lan", {}});
  }
  runtime::TimerClock& clock = showbox_clock(core);
  // One instant shared by the probes, not a limit for each in turn, so ten silent props hold up
  // the search no longer than one.
  const auto deadline = clock.now() + kShowBoxProbeLimit;
  std::vector<boost::asio::awaitable<void>> probes;
  probes.reserve(candidates.size());
  // Each probe keeps a reference to its element, so `candidates` must not grow or be reordered
  // until the join below is done.
  for (Candidate& candidate : candidates)
    probes.push_back(probe_candidate(client, clock, deadline, candidate));
  // The results are read only after this, when no probe can still write to a candidate.
  co_await runtime::join_all(std::move(probes));

  std::vector<core::ShowboxRow> rows;
  // Walks the candidates and not the replies as they came in, so the soft AP row is first and the
  // others keep the snapshot's order, however fast each answered.
  for (const Candidate& candidate : candidates) {
    if (candidate.info)
      rows.push_back(core::showbox_row_from_info(core, candidate.address, *candidate.info, candidate.source));
  }
  co_return rows;
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<core::ShowboxRow>, core::AppError>> showbox_find(
    core::Core& core, std::optional<std::string> address) {
  auto controller = controller_of(core);
  if (!controller) co_return std::unexpected(std::move(controller.error()));
  const net::HttpClient client = co_await controller::controller_http_client(**controller);
  // Blank text counts as no address and starts a search. Only the test uses the trimmed text; the
  // parser gets the text as typed.
  if (address && !base::trim_unicode_whitespace(*address).empty()) {
    auto found = co_await find_typed(core, client, *address);
    co_return found;
  }
  auto rows = co_await search(core, **controller, client);
  co_return rows;
}

boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> get_showbox_status(
    core::Core& core, std::string address) {
  // Only the endpoint's address is used on this path. send_to_box passes true instead and also
  // uses the peer and the key.
  auto endpoint = co_await probe_showbox_info(core, address, false);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  // Asked for after the probe has suspended, so a controller that has gone in the meantime gives
  // the "not running" error here.
  auto controller = controller_of(core);
  if (!controller) co_return std::unexpected(std::move(controller.error()));
  const net::HttpClient client = co_await controller::controller_http_client(**controller);
  auto reply = co_await propapi::device_get_json(endpoint->address, client, std::string(kStatusPath));
  if (!reply) co_return std::unexpected(map_radio_http_error(reply.error()));
  auto status = deserialize_show_box_status_value(*reply);
  if (!status)
    co_return std::unexpected(map_radio_http_error(net::NetError::Protocol{std::move(status.error())}));
  co_return showbox_status_view(endpoint->address.to_string(), *status);
}

boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_status(core::Core& core,
                                                                                        std::string address) {
  auto view = co_await get_showbox_status(core, std::move(address));
  co_return view;
}

namespace {

// The body sent to the box behind `address` with its key, when one applies; the reply's value.
boost::asio::awaitable<std::expected<std::pair<net::SocketAddress, nlohmann::json>, core::AppError>>
send_to_box(core::Core& core, std::string_view address, std::string method, std::string_view target,
            std::string body) {
  auto endpoint = co_await probe_showbox_info(core, address, true);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  auto controller = controller_of(core);
  if (!controller) co_return std::unexpected(std::move(controller.error()));
  const net::HttpClient client = co_await controller::controller_http_client(**controller);
  // The peer and the key are moved out of the endpoint, as this is their only use; the address is
  // needed again for the result.
  auto reply = co_await propapi::device_send_json_authed(client, endpoint->address, std::move(endpoint->peer),
                                                         std::move(method), std::string(target),
                                                         std::move(body), std::move(endpoint->key));
  if (!reply) co_return std::unexpected(map_radio_http_error(reply.error()));
  // The address goes back with the reply so that a caller can name the box actually reached and
  // not the text typed.
  co_return std::pair{endpoint->address, std::move(*reply)};
}

}  // namespace

boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_cmd(core::Core& core,
                                                                                     std::string address,
                                                                                     ShowBoxCmdArgs cmd) {
  // Arguments that do not convert end the command before anything is sent.
  auto body = showbox_cmd_from_args(cmd);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto sent = co_await send_to_box(core, address, "POST", kCmdPath, serialize_show_box_cmd_value(*body));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The reply only has to read as a command result; its content is not passed on. If it does not
  // read, the command fails although the box has already answered the request.
  if (auto result = deserialize_show_box_cmd_result_value(sent->second); !result)
    co_return std::unexpected(map_radio_http_error(net::NetError::Protocol{std::move(result.error())}));
  // `address` is moved only now: send_to_box held a view of it while it ran, and that view had to
  // stay valid across its suspensions.
  auto view = co_await get_showbox_status(core, std::move(address));
  co_return view;
}

std::string showbox_setlist_log_line(std::string_view address, std::size_t cues) {
  return "show box " + std::string(address) + ": set list with " + std::to_string(cues) + " cues";
}

boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_setlist_put(
    core::Core& core, std::string address, SetListView setlist) {
  // The whole list is converted before the request, so one that cannot be converted leaves the
  // box's set list as it was.
  auto converted = setlist_view_to_showbox(setlist);
  if (!converted) co_return std::unexpected(std::move(converted.error()));
  auto sent =
      co_await send_to_box(core, address, "PUT", kSetListPath, serialize_show_box_set_list_value(*converted));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Logged as soon as the box has taken the list, before the status is read: if that read fails,
  // the call returns an error but the line stands. The count is that of the converted entries.
  core::log_to_ui(core, "info", showbox_setlist_log_line(sent->first.to_string(), converted->entries.size()));
  auto view = co_await get_showbox_status(core, std::move(address));
  co_return view;
}

}  // namespace provision
