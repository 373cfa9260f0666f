// The Bluetooth LE central as the program uses it: adapters, background scans filtered on
// service UUIDs, the peripherals an adapter knows and its event stream, and for one peripheral
// its properties, connection, GATT characteristics, subscriptions, notification stream, reads and
// writes with response.
//
// Handles (Central, Adapter, Peripheral) are shared: callers copy the std::shared_ptr and drop it
// when done. Every operation is an awaitable run inside the calling task; a failure is a BleError
// whose text is the central's own. Operations are cancellable: a task cancelled while it awaits
// one ends with operation_aborted (thrown), and no completion of that operation runs afterwards.
// Nothing else throws.
//
// Implementations: BlueZ over D-Bus (ble/bluez_central.hpp) and the scripted fake of the tests
// (ble/testing/fake_central.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/queue.hpp"

namespace ble {

using Bytes = std::vector<std::uint8_t>;

// A 128-bit UUID; compared as its value, whatever the case of the text it was read from.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The canonical form 8-4-4-4-12 hexadecimal digits, either case.
  static std::optional<Uuid> parse(std::string_view text);
  // A 16-bit UUID on the Bluetooth base UUID (0000xxxx-0000-1000-8000-00805f9b34fb).
  static Uuid from_u16(std::uint16_t short_uuid);
  // Canonical lower-case text.
  std::string text() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A 6-byte Bluetooth address, most significant byte first.
struct Address {
  std::array<std::uint8_t, 6> bytes{};

  // Six two-digit hexadecimal numbers joined by ":", either case.
  static std::optional<Address> parse(std::string_view text);
  // The id text: upper-case, "AA:BB:CC:DD:EE:FF".
  std::string text() const;

  friend auto operator<=>(const Address&, const Address&) = default;
};

struct BleError {
  std::string text;
};

template <class T>
using BleResult = std::expected<T, BleError>;

// What the central knows of one peripheral.
struct PeripheralProperties {
  Address address;
  std::vector<std::string> names;  // the advertised local name first, then any other name
  std::optional<std::int16_t> rssi;
  std::map<Uuid, Bytes> service_data;
  std::vector<Uuid> services;  // advertised service UUIDs
  std::map<std::uint16_t, Bytes> manufacturer_data;
  std::optional<std::int16_t> tx_power;
};

// Property flags of a characteristic.
enum CharacteristicFlag : std::uint32_t {
  kCharRead = 1u << 0,
  kCharWrite = 1u << 1,
  kCharWriteWithoutResponse = 1u << 2,
  kCharNotify = 1u << 3,
  kCharIndicate = 1u << 4,
};

// The central's description of one GATT characteristic.
struct Characteristic {
  Uuid uuid;
  Uuid service;
  std::vector<Uuid> descriptors;
  std::uint32_t flags = 0;  // CharacteristicFlag bits

  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

// A value notified by a subscribed characteristic.
struct Notification {
  Uuid characteristic;
  Bytes value;
};

struct AdapterEvent {
  enum class Kind : std::uint8_t {
    device_discovered,
    device_updated,
    device_connected,
    device_disconnected,
    other,  // services modified, advertisement data, RSSI, adapter state
  };
  Kind kind = Kind::other;
  Address address;
};

// Values in arrival order; none once the source has ended.
using NotificationStream = runtime::QueueReceiver<Notification>;
using EventStream = runtime::QueueReceiver<AdapterEvent>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual Address address() const = 0;
  // None when nothing is known of it yet.
  virtual boost::asio::awaitable<BleResult<std::optional<PeripheralProperties>>> properties() = 0;
  virtual boost::asio::awaitable<BleResult<bool>> is_connected() = 0;
  // Completes when the GATT connection is up.
  virtual boost::asio::awaitable<BleResult<void>> connect() = 0;
  // Afterwards characteristics() lists every characteristic of every service.
  virtual boost::asio::awaitable<BleResult<void>> discover_services() = 0;
  virtual boost::asio::awaitable<BleResult<std::vector<Characteristic>>> characteristics() = 0;
  // From then on the characteristic's notifications reach the notification stream.
  virtual boost::asio::awaitable<BleResult<void>> subscribe(const Characteristic& c) = 0;
  // The notifications of the subscribed characteristics from now on.
  virtual boost::asio::awaitable<BleResult<NotificationStream>> notifications() = 0;
  virtual boost::asio::awaitable<BleResult<Bytes>> read(const Characteristic& c) = 0;
  virtual boost::asio::awaitable<BleResult<void>> write_with_response(
      const Characteristic& c, std::span<const std::uint8_t> value) = 0;
  virtual boost::asio::awaitable<BleResult<void>> disconnect() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Scans in the background until stop_scan(); the central may report only advertisers of
  // `services`.
  virtual boost::asio::awaitable<BleResult<void>> start_scan(std::vector<Uuid> services) = 0;
  virtual boost::asio::awaitable<BleResult<void>> stop_scan() = 0;
  // The peripherals the adapter knows now, in the central's order.
  virtual boost::asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
  // The adapter's events from now on.
  virtual boost::asio::awaitable<BleResult<EventStream>> events() = 0;
  virtual boost::asio::awaitable<BleResult<std::shared_ptr<Peripheral>>> peripheral(Address address) = 0;
};

class Central {
 public:
  virtual ~Central() = default;

  // In the central's order; possibly empty.
  virtual boost::asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace ble
