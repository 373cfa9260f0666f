/*
 * Drives a prop through a sequence of Bluetooth commands: identify, or device information,
 * optional name and Wi-Fi settings. open_prop finds the prop and opens its session;
 * provision_improv_device then opens the notification stream and hands peripheral, session and
 * stream to a ProvisionRun. The run sends one command at a time and waits for its answer before
 * the next, since the answers arrive on the one shared stream. Its state_ and result_ carry what
 * has been learnt so far from step to step.
 */
#include "provision/improv_provision.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "base/utf8.hpp"
#include "ble/central.hpp"
#include "provision/ble_link.hpp"
#include "provision/improv_packets.hpp"
#include "provision/improv_session.hpp"

namespace provision {

namespace asio = boost::asio;

namespace {

// These two values of the state byte steer a run: the first holds it back until the prop reports
// another state, the second marks the goal.
constexpr std::uint8_t kStateAuthorizationRequired = 1;
constexpr std::uint8_t kStateProvisioned = 4;

// A connected prop with its characteristics looked up and subscribed.
struct OpenProp {
  // Shared ownership keeps the peripheral alive while ProvisionRun uses it by reference.
  std::shared_ptr<ble::Peripheral> peripheral;
  ImprovSession session;
};

// connect_improv_device finds the peripheral; the connection itself is made by
// open_improv_session.
asio::awaitable<std::expected<OpenProp, core::AppError>> open_prop(core::Core& core, std::string id) {
  auto peripheral = co_await connect_improv_device(core, std::move(id));
  if (!peripheral) co_return std::unexpected(std::move(peripheral.error()));
  auto session = co_await open_improv_session(**peripheral, ble_clock(core));
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return OpenProp{std::move(*peripheral), std::move(*session)};
}

// Asks the prop to disconnect and waits for it; a failure is of no interest to the caller.
asio::awaitable<void> disconnect_quietly(ble::Peripheral& peripheral) {
  (void)co_await peripheral.disconnect();
}

// The first byte of a non-empty value.
std::optional<std::uint8_t> state_byte(const ble::Notification& n) {
  // A notification from another characteristic gives none as well, so callers can pass in whatever
  // arrives.
  if (n.characteristic != kImprovCurrentState || n.value.empty()) return std::nullopt;
  return n.value[0];
}

std::optional<std::string> first_string(std::vector<std::string> strings) {
  if (strings.empty()) return std::nullopt;
  return std::move(strings.front());
}

// One provisioning run from the opened notification stream on; the caller disconnects.
class ProvisionRun {
 public:
  ProvisionRun(ble::Peripheral& peripheral, const ImprovSession& session, ble::NotificationStream& stream,
               runtime::TimerClock& clock, runtime::TimerClock::time_point deadline)
      : peripheral_(peripheral), session_(session), stream_(stream), clock_(clock), deadline_(deadline) {}

  asio::awaitable<std::expected<ProvisionResult, core::AppError>> run(const Bytes& wifi,
                                                                      const std::optional<Bytes>& name) {
    // Reading the state gives the run a starting point without waiting for a notification. A
    // failed or empty read counts as 0, which is not the authorization state, so the run goes on
    // to the commands.
    auto read = co_await peripheral_.read(session_.current_state);
    state_ = read && !read->empty() ? (*read)[0] : 0;

    // Notifications other than a state change are dropped here. No notification means that the
    // deadline passed or the stream ended, and both are reported as not authorized.
    while (state_ == kStateAuthorizationRequired) {
      auto next = co_await next_improv_notification(stream_, deadline_, clock_);
      if (!next) co_return std::unexpected(ble_app_error(kNotAuthorizedText));
      if (auto s = state_byte(*next)) state_ = *s;
    }

    // Empty data is within the length limit, so the build cannot fail and the dereference is
    // valid.
    const Bytes info_request = *build_improv_rpc(kImprovDeviceInfo, {});
    // Device information is optional: a failed write or no answer in time leaves device_info empty
    // and the run goes on. An error state reported during the wait does end it.
    if (co_await peripheral_.write_with_response(session_.rpc_command, info_request)) {
      auto info = co_await await_improv_result(stream_, short_deadline(kImprovDeviceInfoWait),
                                               kImprovDeviceInfo, clock_);
      if (!info) co_return std::unexpected(std::move(info.error()));
      if (*info) result_.device_info = std::move(**info);
    }

    // Unlike device information, a failed name write ends the run. A missing answer is still
    // accepted, because await_improv_result gives an empty optional for it and not an error.
    if (name) {
      if (auto written = co_await peripheral_.write_with_response(session_.rpc_command, *name); !written) {
        co_return std::unexpected(ble_app_error(std::move(written.error().text)));
      }
      auto named =
          co_await await_improv_result(stream_, short_deadline(kImprovNameWait), kImprovSetName, clock_);
      if (!named) co_return std::unexpected(std::move(named.error()));
    }

    if (auto written = co_await peripheral_.write_with_response(session_.rpc_command, wifi); !written) {
      co_return std::unexpected(ble_app_error(std::move(written.error().text)));
    }
    co_return co_await await_wifi();
  }

 private:
  // Counts from the moment of the call, which comes after the write has finished, so a slow write
  // does not shorten the wait for its answer.
  runtime::TimerClock::time_point short_deadline(std::chrono::seconds wait) const {
    return clock_.now() + wait;
  }

  // Joining is reported by two notifications that may come in either order: the RPC result with
  // the address, and the state change. If the result comes first, its url is kept until the state
  // arrives; if the state comes first, a short extra wait follows for the result.
  asio::awaitable<std::expected<ProvisionResult, core::AppError>> await_wifi() {
    for (;;) {
      auto next = co_await next_improv_notification(stream_, deadline_, clock_);
      if (!next) co_return std::unexpected(ble_app_error(kNoWifiText));
      if (next->characteristic == kImprovRpcResult) {
        auto parsed = parse_improv_rpc_result(next->value);
        // Skips unreadable results and those for another command, such as a late answer to the
        // device information request.
        if (!parsed || parsed->command != kImprovWifiSettings) continue;
        result_.url = first_string(std::move(parsed->strings));
        // A change to provisioned seen by this loop returns below, so this test holds only when
        // the prop was already provisioned before the Wi-Fi packet was sent. The result alone then
        // completes the run.
        if (state_ == kStateProvisioned) co_return result_;
      } else if (next->characteristic == kImprovErrorState) {
        // Code 0 means no error, so it must not end the wait.
        if (next->value.empty() || next->value[0] == 0) continue;
        co_return std::unexpected(ble_app_error(std::string(improv_error_state_text(next->value[0]))));
      } else if (auto s = state_byte(*next)) {
        state_ = *s;
        if (state_ != kStateProvisioned) continue;
        if (result_.url) co_return result_;
        auto address = co_await await_improv_result(stream_, short_deadline(kImprovAddressWait),
                                                    kImprovWifiSettings, clock_);
        if (!address) co_return std::unexpected(std::move(address.error()));
        // Without an address the run still succeeds, with `url` left empty.
        if (*address) result_.url = first_string(std::move(**address));
        co_return result_;
      }
    }
  }

  // The references must outlive the run; provision_improv_device keeps their targets in its own
  // coroutine frame.
  ble::Peripheral& peripheral_;
  const ImprovSession& session_;
  ble::NotificationStream& stream_;
  runtime::TimerClock& clock_;
  // One time point shared by the wait for authorization and the wait for Wi-Fi: if the button
  // press takes 30 s of a 45 s timeout, at most 15 s remain for the rest.
  const runtime::TimerClock::time_point deadline_;
  std::uint8_t state_ = 0;
  ProvisionResult result_;
};

}  // namespace

asio::awaitable<std::expected<void, core::AppError>> identify_improv_device(core::Core& core,
                                                                            std::string id) {
  auto prop = co_await open_prop(core, std::move(id));
  if (!prop) co_return std::unexpected(std::move(prop.error()));
  const Bytes identify = *build_improv_rpc(kImprovIdentify, {});
  auto written = co_await prop->peripheral->write_with_response(prop->session.rpc_command, identify);
  // The write's outcome is held in `written` and examined after the disconnect, so a failed write
  // also disconnects.
  co_await disconnect_quietly(*prop->peripheral);
  if (!written) co_return std::unexpected(ble_app_error(std::move(written.error().text)));
  co_return std::expected<void, core::AppError>{};
}

asio::awaitable<std::expected<ProvisionResult, core::AppError>> provision_improv_device(
    core::Core& core, ProvisionArgs args, std::chrono::milliseconds timeout) {
  auto wifi = build_improv_wifi_rpc(args.ssid, args.password);
  if (!wifi) co_return std::unexpected(format_improv_rpc_error(wifi.error()));
  std::optional<Bytes> name_packet;
  // `name` is a view into args.name, so args.name must stay unchanged until the packet is built. A
  // name of white space alone trims to empty and gives no packet.
  if (const std::string_view name = base::trim_unicode_whitespace(args.name); !name.empty()) {
    auto built = build_improv_name_rpc(name);
    if (!built) co_return std::unexpected(format_improv_rpc_error(built.error()));
    name_packet = std::move(*built);
  }

  auto prop = co_await open_prop(core, std::move(args.id));
  if (!prop) co_return std::unexpected(std::move(prop.error()));
  auto stream = co_await prop->peripheral->notifications();
  if (!stream) co_return std::unexpected(ble_app_error(std::move(stream.error().text)));

  runtime::TimerClock& clock = ble_clock(core);
  // The timeout starts here, so the time spent finding and connecting to the prop is not counted.
  ProvisionRun run(*prop->peripheral, prop->session, *stream, clock, clock.now() + timeout);
  auto result = co_await run.run(*wifi, name_packet);
  // The result is kept until after the disconnect, so a run that returned an error disconnects as
  // well.
  co_await disconnect_quietly(*prop->peripheral);
  co_return result;
}

}  // namespace provision
