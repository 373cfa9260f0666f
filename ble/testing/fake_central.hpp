// A scripted Bluetooth LE central for tests: the test says what each operation answers and reads
// back what was asked, in order. Every operation completes at once except a connect told to
// hang, which waits (cancellably) until the test lets it go.
//
// Thread safety: the script and the log sit behind one mutex, so the test may change the script
// and push notifications or events from its own thread while tasks use the fake.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble/central.hpp"

namespace ble::testing {

// What the fake was asked, across all its objects, in order: "adapters", "start_scan",
// "stop_scan", "peripherals", "events", "peripheral AA:..", "properties AA:..",
// "is_connected AA:..", "connect AA:..", "discover AA:..", "characteristics AA:..",
// "subscribe AA:.. <uuid>", "notifications AA:..", "read AA:.. <uuid>", "write AA:.. <uuid>",
// "disconnect AA:..".
class CallLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  std::size_t count(const std::string& entry) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakePeripheral final : public Peripheral {
 public:
  FakePeripheral(Address address, std::shared_ptr<CallLog> log);

  // ---- script (under the fake's mutex) ----
  void set_properties(std::optional<PeripheralProperties> properties);
  void fail_properties(std::string text);
  void set_connected(bool connected);
  void fail_connect(std::string text);
  // connect() waits until release_connect() (or its task is cancelled).
  void hang_connect();
  void release_connect();
  void fail_discover(std::string text);
  void set_characteristics(std::vector<Characteristic> characteristics);
  void fail_subscribe(const Uuid& characteristic, std::string text);
  void set_read_value(Bytes value);
  void fail_read(std::string text);
  // Runs on every write_with_response() after it was logged and recorded, outside the fake's
  // mutex (so it may notify()); a text fails that write with it.
  void on_write(std::function<std::optional<std::string>(const Bytes& value)> hook);
  void fail_notifications(std::string text);
  void fail_disconnect(std::string text);
  // A notification to the streams opened by notifications(); false when none is open.
  bool notify(Notification n);
  // Ends every notification stream opened so far.
  void end_notifications();

  // ---- Peripheral ----
  Address address() const override { return address_; }
  boost::asio::awaitable<BleResult<std::optional<PeripheralProperties>>> properties() override;
  boost::asio::awaitable<BleResult<bool>> is_connected() override;
  boost::asio::awaitable<BleResult<void>> connect() override;
  boost::asio::awaitable<BleResult<void>> discover_services() override;
  boost::asio::awaitable<BleResult<std::vector<Characteristic>>> characteristics() override;
  boost::asio::awaitable<BleResult<void>> subscribe(const Characteristic& c) override;
  boost::asio::awaitable<BleResult<NotificationStream>> notifications() override;
  boost::asio::awaitable<BleResult<Bytes>> read(const Characteristic& c) override;
  boost::asio::awaitable<BleResult<void>> write_with_response(const Characteristic& c,
                                                              std::span<const std::uint8_t> value) override;
  boost::asio::awaitable<BleResult<void>> disconnect() override;

  // Values written with response, in order.
  std::vector<Bytes> written() const;

 private:
  std::string tag(std::string_view op) const;

  const Address address_;
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  BleResult<std::optional<PeripheralProperties>> properties_{std::nullopt};
  bool connected_ = false;
  std::optional<std::string> connect_error_;
  bool connect_hangs_ = false;
  std::optional<runtime::QueueSender<int>> connect_gate_;
  std::shared_ptr<runtime::QueueReceiver<int>> connect_wait_;
  std::optional<std::string> discover_error_;
  std::vector<Characteristic> characteristics_;
  std::map<Uuid, std::string> subscribe_errors_;
  BleResult<Bytes> read_value_;
  std::function<std::optional<std::string>(const Bytes&)> on_write_;
  std::optional<std::string> notifications_error_, disconnect_error_;
  std::vector<runtime::QueueSender<Notification>> streams_;
  std::vector<Bytes> written_;
};

class FakeAdapter final : public Adapter {
 public:
  explicit FakeAdapter(std::shared_ptr<CallLog> log);

  // ---- script ----
  // A peripheral the adapter knows from now on (also one a scan "finds"), after those before it.
  std::shared_ptr<FakePeripheral> add_peripheral(Address address);
  void fail_start_scan(std::string text);
  void fail_stop_scan(std::string text);
  void fail_peripherals(std::string text);
  void fail_events(std::string text);
  void fail_peripheral_lookup(std::string text);
  // Runs on every start_scan() after it was logged (a scan that finds something, say).
  void on_start_scan(std::function<void()> hook);
  // An event to every stream opened by events(); false when none is open.
  bool emit(AdapterEvent event);
  void end_events();

  // Scans started and not yet stopped.
  int scans_running() const;

  // ---- Adapter ----
  boost::asio::awaitable<BleResult<void>> start_scan(std::vector<Uuid> services) override;
  boost::asio::awaitable<BleResult<void>> stop_scan() override;
  boost::asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override;
  boost::asio::awaitable<BleResult<EventStream>> events() override;
  boost::asio::awaitable<BleResult<std::shared_ptr<Peripheral>>> peripheral(Address address) override;

  // The filters of every scan started, in order.
  std::vector<std::vector<Uuid>> scan_filters() const;

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakePeripheral>> peripherals_;
  std::optional<std::string> start_error_, stop_error_, list_error_, events_error_, lookup_error_;
  std::function<void()> on_start_;
  std::vector<runtime::QueueSender<AdapterEvent>> streams_;
  std::vector<std::vector<Uuid>> filters_;
  int running_ = 0;
};

class FakeCentral final : public Central {
 public:
  FakeCentral();

  // The adapters listed from now on (none at first).
  std::shared_ptr<FakeAdapter> add_adapter();
  void fail_adapters(std::string text);
  void clear_failure();
  // adapters() waits for release_adapters() before it answers (one release per held call).
  void hold_adapters();
  void release_adapters();

  boost::asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

  const std::shared_ptr<CallLog>& log() const { return log_; }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAdapter>> adapters_;
  std::optional<std::string> error_;
  std::optional<runtime::QueueSender<int>> gate_sender_;
  std::shared_ptr<runtime::QueueReceiver<int>> gate_;
};

}  // namespace ble::testing
