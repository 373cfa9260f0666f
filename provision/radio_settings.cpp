/*
 * Reads a prop's radio settings and stores changes to them over HTTP, after resolving the MAC to
 * an endpoint through the Core. A read turns the reply record into a RadioStatusView; a write
 * passes through validate_radio_change and write_radio_settings and may end with a reboot command.
 * Request failures stay NetErrors until a command passes them to map_radio_http_error, so both
 * commands word them alike.
 */
#include "provision/radio_settings.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "controller/props_http.hpp"
#include "controller/sends.hpp"
#include "core/device_ops.hpp"
#include "propapi/device_http.hpp"
#include "provision/radio_http.hpp"

namespace provision {

namespace {

constexpr std::string_view kRadioCmdPath = "/api/cmd";
constexpr std::string_view kRebootBody = R"({"cmd":"reboot"})";
constexpr std::uint8_t kLowestChannel = 1;
constexpr std::uint8_t kHighestChannel = 13;

template <class N>
std::string some_or_none(const std::optional<N>& value) {
  // std::to_string promotes a uint8_t to int, so channel 6 gives "Some(6)" and not the character
  // with code 6.
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// What a command needs before its first request. The command keeps it in its coroutine frame, so
// the controller handle is held until the command returns.
struct RadioTarget {
  core::DeviceEndpoint endpoint;
  controller::ControllerHandle controller;
};

// A missing controller is reported as an unknown device, the same error kind for the caller as a
// MAC that names no prop it can reach.
std::expected<RadioTarget, core::AppError> radio_target(core::Core& core, std::string_view mac_text) {
  auto endpoint = core::resolve_device_endpoint(core, mac_text);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  auto controller = core.controller_handle();
  if (!controller) return std::unexpected(core::AppError::unknown_device(mac_text));
  return RadioTarget{std::move(*endpoint), std::move(controller)};
}

}  // namespace

std::expected<RadioWriteSettings, core::AppError> validate_radio_change(const RadioChange& change) {
  RadioWriteSettings settings;
  if (change.mode) {
    // The comparison is exact, so "WIFI" is refused. The show box mode has no branch here and ends
    // in the error too, which keeps it out of the PUT body.
    if (*change.mode == controller::radio_mode_text(controller::RadioMode::Wifi)) {
      settings.mode = controller::RadioMode::Wifi;
    } else if (*change.mode == controller::radio_mode_text(controller::RadioMode::Espnow)) {
      settings.mode = controller::RadioMode::Espnow;
    } else {
      return std::unexpected(core::AppError::other(std::string(kInvalidRadioModeText) + *change.mode));
    }
  }
  // An absent channel passes and stays none; 0 and 14 are the nearest values refused.
  if (change.channel && (*change.channel < kLowestChannel || *change.channel > kHighestChannel))
    return std::unexpected(core::AppError::other(std::string(kRadioChannelText)));
  settings.channel = change.channel;
  settings.group = change.group;
  return settings;
}

boost::asio::awaitable<std::expected<RadioPutResult, net::NetError>> write_radio_settings(
    net::HttpClient client, net::SocketAddress address, proto::MacAddress mac, RadioWriteSettings settings,
    std::optional<proto::NetKey> key) {
  auto reply = co_await propapi::device_send_json_authed(
      std::move(client), address, propapi::TokenPeer{mac}, "PUT", std::string(kRadioPath),
      serialize_radio_settings_value(settings), std::move(key));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto result = deserialize_radio_put_result_value(*reply);
  // An unreadable reply comes after the prop has answered the PUT, so this error does not mean
  // that the settings were left unchanged.
  if (!result) co_return std::unexpected(net::NetError::Protocol{std::move(result.error())});
  co_return *result;
}

std::string radio_set_log_line(std::string_view mac_text, const RadioChange& change, bool rebooting) {
  std::string line(mac_text);
  line += ": radio ";
  // A change of the channel to 6 alone reads "<mac>: radio - ch Some(6) group None".
  line += change.mode ? *change.mode : std::string("-");
  line += " ch " + some_or_none(change.channel);
  line += " group " + some_or_none(change.group);
  if (rebooting) line += ", rebooting";
  return line;
}

boost::asio::awaitable<std::expected<RadioStatusView, core::AppError>> device_radio_get(
    core::Core& core, std::string mac_text) {
  auto target = radio_target(core, mac_text);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const net::HttpClient client = co_await controller::controller_http_client(*target->controller);
  const net::SocketAddress address = target->endpoint.ip.with_port(target->endpoint.http_port);
  auto reply = co_await propapi::device_get_json(address, client, std::string(kRadioPath));
  if (!reply) {
    const auto* device = reply.error().get_if<net::NetError::Device>();
    // A 404 is an answer here, not a failure: the default view has supported false. It has to be
    // caught before the mapping, which would make it a network error.
    if (device != nullptr && device->status == 404) co_return RadioStatusView{};
    co_return std::unexpected(map_radio_http_error(reply.error()));
  }
  auto settings = deserialize_radio_settings_value(*reply);
  // Wrapped as a Protocol error so that it takes the same mapping as a failed request and comes
  // out as a network error.
  if (!settings) co_return std::unexpected(map_radio_http_error(net::NetError::Protocol{settings.error()}));
  co_return RadioStatusView{
      true, settings->mode, settings->channel, settings->group, settings->espnow_up, settings->hub};
}

boost::asio::awaitable<std::expected<RadioPutView, core::AppError>> device_radio_set(core::Core& core,
                                                                                     std::string mac_text,
                                                                                     RadioChange change,
                                                                                     bool reboot) {
  // Checked before the lookup, so a bad change is refused without a request, whether or not the
  // prop is known.
  auto settings = validate_radio_change(change);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto target = radio_target(core, mac_text);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const proto::MacAddress mac = target->endpoint.mac;
  // Looked up once and used for both the PUT and the reboot, which therefore authenticate with the
  // same key.
  const std::optional<proto::NetKey> key = controller::key_for_device(*target->controller, mac);
  const net::HttpClient client = co_await controller::controller_http_client(*target->controller);
  const net::SocketAddress address = target->endpoint.ip.with_port(target->endpoint.http_port);

  auto written = co_await write_radio_settings(client, address, mac, *settings, key);
  if (!written) co_return std::unexpected(map_radio_http_error(written.error()));

  RadioPutView view{written->reboot_required, false};
  // The prop's reply decides as well as the caller: with reboot set but reboot_required false
  // nothing is sent, and rebooted stays false.
  if (reboot && written->reboot_required) {
    auto rebooted =
        co_await propapi::device_send_json_authed(client, address, propapi::TokenPeer{mac}, "POST",
                                                  std::string(kRadioCmdPath), std::string(kRebootBody), key);
    if (!rebooted) co_return std::unexpected(map_radio_http_error(rebooted.error()));
    view.rebooted = true;
  }
  // Reached only when the requests made have succeeded, so a failed reboot leaves no line even
  // though the PUT went through.
  core::log_to_ui(core, "info", radio_set_log_line(mac_text, change, view.rebooted));
  co_return view;
}

}  // namespace provision
