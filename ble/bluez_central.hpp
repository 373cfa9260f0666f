// The Bluetooth LE central on BlueZ, over D-Bus with sdbus-c++, driven by the task runtime.
//
// The bus is connected at the first operation (so a machine without a bus or without BlueZ starts,
// and the operations fail with the bus's error text). No thread of its own: the connection's file
// descriptor and time-out are waited on by the runtime, on one strand, which processes every
// incoming message; the tasks that issue calls park on their replies. A call whose task is
// cancelled is cancelled on the bus, and no completion of it reaches the task.
//
// What the layer makes up where BlueZ differs from the central the program expects:
// - a peripheral's name is Device1 Name alone (BlueZ fills Alias from the address);
// - UUIDs compare as 128-bit values, whatever the case of BlueZ's text;
// - scans are counted per adapter: BlueZ keeps one discovery per client, so the first start
//   sets the filter and starts it, the last stop stops it, and a scan and a search may overlap;
// - connect is Device1 Connect, discovery a bounded wait for ServicesResolved;
// - a connection made through a peripheral handle ends (Disconnect) when that handle goes;
// - a notification stream holds at most `notification_limit` values: while it is full, further
//   notifications are dropped (a reader that stopped reading cannot grow it without bound).
//
// Thread safety: every handle may be used from any task. The central and its handles keep the
// connection alive; handles must not be used after the runtime that drives them has stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ble/central.hpp"
#include "runtime/clock.hpp"

namespace ble {

struct BluezOptions {
  // A D-Bus address ("unix:path=..."); none: the system bus.
  std::optional<std::string> bus_address;
  // How long discover_services() waits for BlueZ to resolve the services of a connected device.
  std::chrono::milliseconds services_resolved_bound{10000};
  // What the bounded waits are timed on; null: the system clock. Must outlive the central.
  runtime::TimerClock* clock = nullptr;
  std::size_t notification_limit = 256;
};

std::shared_ptr<Central> make_bluez_central(BluezOptions options = {});

}  // namespace ble
