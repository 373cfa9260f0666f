/*
 * Turns a found peripheral into a session ready for commands and offers the waits for its
 * notifications. open_improv_session connects if needed, discovers services, looks up the four
 * characteristics and subscribes to the three that report back, before the caller writes a
 * command. Afterwards next_improv_notification takes single notifications from the stream, and
 * await_improv_result filters them for the answer to one command. The waits take a fixed deadline,
 * so repeated calls share one time limit.
 */
#include "provision/improv_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include "provision/ble_link.hpp"
#include "provision/improv_packets.hpp"

namespace provision {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::expected<ble::Characteristic, core::AppError> find_improv_characteristic(
    std::span<const ble::Characteristic> set, const ble::Uuid& uuid) {
  const auto it =
      std::find_if(set.begin(), set.end(), [&uuid](const ble::Characteristic& c) { return c.uuid == uuid; });
  if (it == set.end()) return std::unexpected(ble_app_error(kNotImprovText));
  // Returned as a copy, so the session does not depend on the characteristic list it was found in.
  return *it;
}

namespace {

// Connects, bounded by kImprovConnectBound on `clock`.
asio::awaitable<std::expected<void, core::AppError>> connect_within_bound(ble::Peripheral& peripheral,
                                                                          runtime::TimerClock& clock) {
  const auto deadline = clock.now() + kImprovConnectBound;
  // Whichever side loses is cancelled, so a timeout also abandons the connection attempt. A
  // connect that fails with an error value still counts as finished and is examined below.
  auto first = co_await (peripheral.connect() || clock.sleep_until(deadline));
  if (first.index() == 1) co_return std::unexpected(ble_app_error("connect timeout"));
  auto connected = std::move(std::get<0>(first));
  if (!connected) co_return std::unexpected(ble_app_error(std::move(connected.error().text)));
  co_return std::expected<void, core::AppError>{};
}

}  // namespace

asio::awaitable<std::expected<ImprovSession, core::AppError>> open_improv_session(
    ble::Peripheral& peripheral, runtime::TimerClock& clock) {
  const auto connected = co_await peripheral.is_connected();
  // A failed query is treated as not connected, so a connection attempt follows.
  if (!connected || !*connected) {
    if (auto up = co_await connect_within_bound(peripheral, clock); !up)
      co_return std::unexpected(std::move(up.error()));
  }
  // Discovery comes first because the characteristics belong to the services it finds.
  if (auto discovered = co_await peripheral.discover_services(); !discovered) {
    co_return std::unexpected(ble_app_error(std::move(discovered.error().text)));
  }
  auto set = co_await peripheral.characteristics();
  if (!set) co_return std::unexpected(ble_app_error(std::move(set.error().text)));

  ImprovSession session;
  // Pairs each session member with the UUID it is filled from. The lookups finish before anything
  // is subscribed, so a device lacking one of the four is refused without a subscription.
  const std::pair<ble::Characteristic ImprovSession::*, const ble::Uuid*> lookups[] = {
      {&ImprovSession::current_state, &kImprovCurrentState},
      {&ImprovSession::error_state, &kImprovErrorState},
      {&ImprovSession::rpc_command, &kImprovRpcCommand},
      {&ImprovSession::rpc_result, &kImprovRpcResult},
  };
  for (const auto& [member, uuid] : lookups) {
    auto found = find_improv_characteristic(*set, *uuid);
    if (!found) co_return std::unexpected(std::move(found.error()));
    session.*member = std::move(*found);
  }
  // rpc_command is left out because it is written to and not listened to.
  for (const ble::Characteristic* c : {&session.current_state, &session.error_state, &session.rpc_result}) {
    if (auto subscribed = co_await peripheral.subscribe(*c); !subscribed) {
      co_return std::unexpected(ble_app_error(std::move(subscribed.error().text)));
    }
  }
  co_return session;
}

asio::awaitable<std::optional<ble::Notification>> next_improv_notification(
    ble::NotificationStream& stream, runtime::TimerClock::time_point deadline, runtime::TimerClock& clock) {
  // The queue is emptied before the stream's end or the deadline is looked at, so a notification
  // that has already arrived is still delivered after either.
  if (auto queued = stream.try_pop()) co_return queued;
  if (stream.senders_gone()) co_return std::nullopt;
  if (clock.now() >= deadline) co_return std::nullopt;
  auto first = co_await (stream.pop() || clock.sleep_until(deadline));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// Three outcomes: the strings of the matching result, an empty optional when the deadline passes
// or the stream ends, and an error when the prop reports a nonzero error state.
asio::awaitable<std::expected<std::optional<std::vector<std::string>>, core::AppError>> await_improv_result(
    ble::NotificationStream& stream, runtime::TimerClock::time_point deadline, std::uint8_t command,
    runtime::TimerClock& clock) {
  for (;;) {
    auto next = co_await next_improv_notification(stream, deadline, clock);
    if (!next) co_return std::nullopt;
    if (next->characteristic == kImprovErrorState) {
      if (!next->value.empty() && next->value[0] != 0) {
        co_return std::unexpected(ble_app_error(std::string(improv_error_state_text(next->value[0]))));
      }
      continue;
    }
    // Other notifications, current-state changes among them, are used up here and do not reach the
    // caller.
    if (next->characteristic != kImprovRpcResult) continue;
    auto result = parse_improv_rpc_result(next->value);
    // An unreadable result or one for another command is dropped and the wait goes on to the same
    // deadline.
    if (result && result->command == command) co_return std::move(result->strings);
  }
}

}  // namespace provision
