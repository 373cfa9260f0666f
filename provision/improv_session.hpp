// A connected Improv prop: its four characteristics, looked up and subscribed, and the waits on
// its notification stream for the next notification or the result of one RPC command.
//
// All of it runs inside the one task that owns the connection; the stream, the deadline and the
// clock belong to that task. A deadline is an instant of `clock`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ble/central.hpp"
#include "core/app_error.hpp"
#include "runtime/clock.hpp"

namespace provision {

inline constexpr std::chrono::seconds kImprovConnectBound{15};
inline constexpr const char* kNotImprovText = "not an Improv device (characteristic missing)";

// The four Improv characteristics of a connected prop; it does not own the connection.
struct ImprovSession {
  ble::Characteristic current_state;
  ble::Characteristic error_state;
  ble::Characteristic rpc_command;
  ble::Characteristic rpc_result;
};

// The first of `set` with the UUID `uuid` (its service is not looked at), or kNotImprovText.
std::expected<ble::Characteristic, core::AppError> find_improv_characteristic(
    std::span<const ble::Characteristic> set, const ble::Uuid& uuid);

// Connects unless connected (bounded by 15 s: "connect timeout"), discovers the services, looks up
// the four characteristics and subscribes current state, error state and RPC result, in that
// order; the first failure ends it. On failure nothing is disconnected here.
boost::asio::awaitable<std::expected<ImprovSession, core::AppError>> open_improv_session(
    ble::Peripheral& peripheral, runtime::TimerClock& clock);

// The next notification, or none once `deadline` has passed or the stream has ended. One already
// queued is returned even when no time is left.
boost::asio::awaitable<std::optional<ble::Notification>> next_improv_notification(
    ble::NotificationStream& stream, runtime::TimerClock::time_point deadline, runtime::TimerClock& clock);

// The strings of the prop's result for `command`; none when the deadline passes or the stream
// ends first; the error-state text (kind bluetooth) when the prop reports an error. Results for
// other commands, unreadable results, state changes and error code 0 are passed over.
boost::asio::awaitable<std::expected<std::optional<std::vector<std::string>>, core::AppError>>
await_improv_result(ble::NotificationStream& stream, runtime::TimerClock::time_point deadline,
                    std::uint8_t command, runtime::TimerClock& clock);

}  // namespace provision
