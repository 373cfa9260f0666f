// The Bluetooth LE link to Improv props: the Core's shared adapter, the scan that lists the
// Improv props in range, and finding a listed prop again by its id text.
//
// Everything runs inside the calling command's task; nothing here keeps state except the Core's
// cached adapter (Core::ble_adapter). Every scan started here is stopped before the call returns,
// also on failure. Every wait is on the Core's Bluetooth clock (CoreOptions::ble_clock). Failures
// are AppErrors of kind bluetooth: the central's own text, or one of the texts below.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/central.hpp"
#include "core/app_error.hpp"
#include "records/record.hpp"
#include "runtime/clock.hpp"

namespace core {
class Core;
}

namespace provision {

// The Improv service and the UUIDs of its service data and four characteristics.
extern const ble::Uuid kImprovService;
extern const ble::Uuid kImprovServiceData;
extern const ble::Uuid kImprovCurrentState;
extern const ble::Uuid kImprovErrorState;
extern const ble::Uuid kImprovRpcCommand;
extern const ble::Uuid kImprovRpcResult;

inline constexpr const char* kNoBleAdapterText = "no Bluetooth adapter found (is Bluetooth turned on?)";
inline constexpr std::chrono::milliseconds kImprovFindWindow{8000};

// One Improv prop found by a scan.
struct BleScanRow {
  std::string id;    // the address as "AA:BB:CC:DD:EE:FF"
  std::string name;  // the first name the central reports, else the id text
  std::optional<std::int16_t> rssi;
  std::optional<std::uint8_t> state;         // byte 0 of the Improv service data (2 bytes or more)
  std::optional<std::uint8_t> capabilities;  // byte 1; none exactly when `state` is none
};
inline records::Record describe_record(records::Tag<BleScanRow>) {
  using R = BleScanRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::rssi>("rssi"),
      records::field<&R::state>("state"),
      records::field<&R::capabilities>("capabilities"),
  };
  return {"BleScanRow", kFields};
}

// The clock the Core's Bluetooth operations wait on.
runtime::TimerClock& ble_clock(const core::Core& core);

// The AppError of kind bluetooth with `text` as its detail.
core::AppError ble_app_error(std::string text);

// The Core's adapter: the cached one, else the first the central lists (then kept). Callers at the
// same time wait for the first and share its adapter; a failed listing keeps nothing.
boost::asio::awaitable<std::expected<std::shared_ptr<ble::Adapter>, core::AppError>> open_ble_adapter(
    core::Core& core);

// A scan's length: 5 s when none is given, else the given time clamped to 1..30 s.
std::chrono::milliseconds ble_scan_timeout(std::optional<std::uint32_t> timeout_ms);

// Scans for the whole time-out and lists the Improv props the adapter then knows, strongest
// first (no RSSI last; equal RSSI in the adapter's order).
boost::asio::awaitable<std::expected<std::vector<BleScanRow>, core::AppError>> ble_scan(
    core::Core& core, std::optional<std::uint32_t> timeout_ms);

// The prop whose id text is exactly `id`: at once when the adapter knows it, else by scanning
// for at most 8 s ("device {id} not found nearby"). It is not connected.
boost::asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, core::AppError>> connect_improv_device(
    core::Core& core, std::string id);

}  // namespace provision
