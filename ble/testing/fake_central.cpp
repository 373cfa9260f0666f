/*
 * Plays a Bluetooth central from memory: setter calls store outcomes, and the awaitable operations
 * log themselves and then return what was stored. The central passes one call log to its adapters
 * and they pass it to their peripherals, so entries from all of them stand in a single order. Each
 * object guards its state with its own mutex, which is released before a coroutine suspends or a
 * caller's hook runs. Events and notifications are pushed by hand into every stream opened so far,
 * and queues serve as gates that hold an operation until it is released.
 */
#include "ble/testing/fake_central.hpp"

#include <algorithm>
#include <utility>

namespace ble::testing {

namespace asio = boost::asio;

namespace {

BleError fake_error(const std::string& text) {
  return BleError{text};
}

}  // namespace

void CallLog::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> CallLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Matches whole entries, so a peripheral's call is found only with its address: "connect
// AA:BB:CC:DD:EE:FF", not "connect".
std::size_t CallLog::count(const std::string& entry) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

// ---- FakePeripheral ----

FakePeripheral::FakePeripheral(Address address, std::shared_ptr<CallLog> log)
    : address_(address), log_(std::move(log)) {}

std::string FakePeripheral::tag(std::string_view op) const {
  return std::string(op) + ' ' + address_.text();
}

void FakePeripheral::set_properties(std::optional<PeripheralProperties> properties) {
  std::lock_guard lock(mutex_);
  properties_ = std::move(properties);
}
void FakePeripheral::fail_properties(std::string text) {
  std::lock_guard lock(mutex_);
  // The value and the error share one slot, so a later set_properties() also ends the failure.
  properties_ = std::unexpected(fake_error(text));
}
// Changes only what is_connected() reports. No adapter event follows; one has to be sent
// separately with FakeAdapter::emit().
void FakePeripheral::set_connected(bool connected) {
  std::lock_guard lock(mutex_);
  connected_ = connected;
}
void FakePeripheral::fail_connect(std::string text) {
  std::lock_guard lock(mutex_);
  connect_error_ = std::move(text);
}
// Makes connect() wait on a queue until release_connect() pushes a value into it. The hang stays
// on after a release, so each further connect() needs a value of its own.
void FakePeripheral::hang_connect() {
  std::lock_guard lock(mutex_);
  auto [tx, rx] = runtime::unbounded_queue<int>();
  connect_gate_.emplace(std::move(tx));
  connect_wait_ = std::make_shared<runtime::QueueReceiver<int>>(std::move(rx));
  connect_hangs_ = true;
}
void FakePeripheral::release_connect() {
  std::lock_guard lock(mutex_);
  // The queue keeps the value, so a release that comes before connect() lets that call straight
  // through. Without an earlier hang_connect() this does nothing.
  if (connect_gate_) connect_gate_->push(1);
}
void FakePeripheral::fail_discover(std::string text) {
  std::lock_guard lock(mutex_);
  discover_error_ = std::move(text);
}
void FakePeripheral::set_characteristics(std::vector<Characteristic> characteristics) {
  std::lock_guard lock(mutex_);
  characteristics_ = std::move(characteristics);
}
void FakePeripheral::fail_subscribe(const Uuid& characteristic, std::string text) {
  std::lock_guard lock(mutex_);
  subscribe_errors_[characteristic] = std::move(text);
}
void FakePeripheral::set_read_value(Bytes value) {
  std::lock_guard lock(mutex_);
  read_value_ = std::move(value);
}
void FakePeripheral::fail_read(std::string text) {
  std::lock_guard lock(mutex_);
  read_value_ = std::unexpected(fake_error(text));
}
void FakePeripheral::on_write(std::function<std::optional<std::string>(const Bytes& value)> hook) {
  std::lock_guard lock(mutex_);
  on_write_ = std::move(hook);
}
void FakePeripheral::fail_notifications(std::string text) {
  std::lock_guard lock(mutex_);
  notifications_error_ = std::move(text);
}
void FakePeripheral::fail_disconnect(std::string text) {
  std::lock_guard lock(mutex_);
  disconnect_error_ = std::move(text);
}
bool FakePeripheral::notify(Notification n) {
  std::lock_guard lock(mutex_);
  bool delivered = false;
  // The push stands left of || so that it runs for every stream; the other way round, the first
  // delivery would skip the rest. The result is true if at least one push succeeded, and false
  // when no stream is open.
  for (auto& s : streams_) delivered = s.push(n) || delivered;
  return delivered;
}
void FakePeripheral::end_notifications() {
  // Declared before the lock, so it is destroyed after the unlock: the senders go, and their
  // streams end, without mutex_ held. Streams opened later are unaffected.
  std::vector<runtime::QueueSender<Notification>> ended;
  std::lock_guard lock(mutex_);
  ended.swap(streams_);
}
std::vector<Bytes> FakePeripheral::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

asio::awaitable<BleResult<std::optional<PeripheralProperties>>> FakePeripheral::properties() {
  log_->add(tag("properties"));
  std::lock_guard lock(mutex_);
  co_return properties_;
}

asio::awaitable<BleResult<bool>> FakePeripheral::is_connected() {
  log_->add(tag("is_connected"));
  std::lock_guard lock(mutex_);
  co_return connected_;
}

asio::awaitable<BleResult<void>> FakePeripheral::connect() {
  log_->add(tag("connect"));
  std::shared_ptr<runtime::QueueReceiver<int>> wait;
  {
    std::lock_guard lock(mutex_);
    // Sharing ownership keeps this receiver alive for the waiting call even if hang_connect()
    // replaces it meanwhile.
    if (connect_hangs_) wait = connect_wait_;
  }
  // Waits with the mutex free; otherwise release_connect() could not take it to push the value
  // that ends the wait.
  if (wait) co_await wait->pop();
  std::lock_guard lock(mutex_);
  // Read after the wait, so a fail_connect() made while the call hangs still decides its outcome.
  // On failure connected_ keeps its value.
  if (connect_error_) co_return std::unexpected(fake_error(*connect_error_));
  connected_ = true;
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<void>> FakePeripheral::discover_services() {
  log_->add(tag("discover"));
  std::lock_guard lock(mutex_);
  // Reports only the scripted outcome; characteristics() returns its list whether or not discovery
  // ran.
  if (discover_error_) co_return std::unexpected(fake_error(*discover_error_));
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<std::vector<Characteristic>>> FakePeripheral::characteristics() {
  log_->add(tag("characteristics"));
  std::lock_guard lock(mutex_);
  co_return characteristics_;
}

asio::awaitable<BleResult<void>> FakePeripheral::subscribe(const Characteristic& c) {
  log_->add(tag("subscribe") + ' ' + c.uuid.text());
  std::lock_guard lock(mutex_);
  if (auto it = subscribe_errors_.find(c.uuid); it != subscribe_errors_.end()) {
    co_return std::unexpected(fake_error(it->second));
  }
  // A subscription leaves no trace but the log entry: notify() pushes to every open stream,
  // whatever was subscribed.
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<NotificationStream>> FakePeripheral::notifications() {
  log_->add(tag("notifications"));
  auto [tx, rx] = runtime::unbounded_queue<Notification>();
  std::lock_guard lock(mutex_);
  if (notifications_error_) co_return std::unexpected(fake_error(*notifications_error_));
  // Registered only on success, and from here on: notifications pushed earlier are not replayed to
  // this stream.
  streams_.push_back(std::move(tx));
  co_return std::move(rx);
}

asio::awaitable<BleResult<Bytes>> FakePeripheral::read(const Characteristic& c) {
  log_->add(tag("read") + ' ' + c.uuid.text());
  std::lock_guard lock(mutex_);
  // One scripted result serves every characteristic; which one was asked for shows only in the
  // log.
  co_return read_value_;
}

asio::awaitable<BleResult<void>> FakePeripheral::write_with_response(const Characteristic& c,
                                                                     std::span<const std::uint8_t> value) {
  log_->add(tag("write") + ' ' + c.uuid.text());
  Bytes copy(value.begin(), value.end());
  std::function<std::optional<std::string>(const Bytes&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the hook decides, so written() also lists the writes that fail.
    written_.push_back(copy);
    hook = on_write_;
  }
  // Called on a copy and without the lock, so a hook may use this peripheral, for example to
  // answer a write with notify(), which takes mutex_ itself. A text it returns becomes the write's
  // error; nullopt means success.
  if (hook) {
    if (auto failure = hook(copy)) co_return std::unexpected(fake_error(*failure));
  }
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<void>> FakePeripheral::disconnect() {
  log_->add(tag("disconnect"));
  std::lock_guard lock(mutex_);
  // A scripted failure leaves connected_ as it was.
  if (disconnect_error_) co_return std::unexpected(fake_error(*disconnect_error_));
  connected_ = false;
  co_return BleResult<void>{};
}

// ---- FakeAdapter ----

FakeAdapter::FakeAdapter(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

// The new peripheral writes to the adapter's log, and the returned pointer is the same object that
// peripherals() and peripheral() hand out, so it can be scripted at any time.
std::shared_ptr<FakePeripheral> FakeAdapter::add_peripheral(Address address) {
  auto p = std::make_shared<FakePeripheral>(address, log_);
  std::lock_guard lock(mutex_);
  peripherals_.push_back(p);
  return p;
}
void FakeAdapter::fail_start_scan(std::string text) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(text);
}
void FakeAdapter::fail_stop_scan(std::string text) {
  std::lock_guard lock(mutex_);
  stop_error_ = std::move(text);
}
void FakeAdapter::fail_peripherals(std::string text) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(text);
}
void FakeAdapter::fail_events(std::string text) {
  std::lock_guard lock(mutex_);
  events_error_ = std::move(text);
}
void FakeAdapter::fail_peripheral_lookup(std::string text) {
  std::lock_guard lock(mutex_);
  lookup_error_ = std::move(text);
}
void FakeAdapter::on_start_scan(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(hook);
}
bool FakeAdapter::emit(AdapterEvent event) {
  std::lock_guard lock(mutex_);
  bool delivered = false;
  // Push first, as in FakePeripheral::notify(), so that one successful delivery does not keep the
  // event from the remaining streams.
  for (auto& s : streams_) delivered = s.push(event) || delivered;
  return delivered;
}
void FakeAdapter::end_events() {
  // Outlives the lock, so the streams end after mutex_ is released.
  std::vector<runtime::QueueSender<AdapterEvent>> ended;
  std::lock_guard lock(mutex_);
  ended.swap(streams_);
}
int FakeAdapter::scans_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}
std::vector<std::vector<Uuid>> FakeAdapter::scan_filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

asio::awaitable<BleResult<void>> FakeAdapter::start_scan(std::vector<Uuid> services) {
  log_->add("start_scan");
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Stored before the error check, so scan_filters() includes the filters of failed starts,
    // while scans_running() does not count those.
    filters_.push_back(std::move(services));
    if (start_error_) co_return std::unexpected(fake_error(*start_error_));
    ++running_;
    hook = on_start_;
  }
  // Runs unlocked and after the scan is counted, so the hook can call add_peripheral() or emit()
  // on this adapter and already sees the scan in scans_running().
  if (hook) hook();
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<void>> FakeAdapter::stop_scan() {
  log_->add("stop_scan");
  std::lock_guard lock(mutex_);
  // The count drops even when the stop is scripted to fail: after two starts, one failing stop
  // leaves 1. A stop with nothing running stays at 0.
  running_ = std::max(0, running_ - 1);
  if (stop_error_) co_return std::unexpected(fake_error(*stop_error_));
  co_return BleResult<void>{};
}

asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> FakeAdapter::peripherals() {
  log_->add("peripherals");
  std::lock_guard lock(mutex_);
  if (list_error_) co_return std::unexpected(fake_error(*list_error_));
  // The iterator pair converts each FakePeripheral pointer to the interface type. The list is a
  // snapshot in the order of addition, sharing ownership of the peripherals.
  co_return std::vector<std::shared_ptr<Peripheral>>(peripherals_.begin(), peripherals_.end());
}

asio::awaitable<BleResult<EventStream>> FakeAdapter::events() {
  log_->add("events");
  std::lock_guard lock(mutex_);
  if (events_error_) co_return std::unexpected(fake_error(*events_error_));
  auto [tx, rx] = runtime::unbounded_queue<AdapterEvent>();
  streams_.push_back(std::move(tx));
  co_return std::move(rx);
}

asio::awaitable<BleResult<std::shared_ptr<Peripheral>>> FakeAdapter::peripheral(Address address) {
  log_->add("peripheral " + address.text());
  std::lock_guard lock(mutex_);
  if (lookup_error_) co_return std::unexpected(fake_error(*lookup_error_));
  // If an address was added twice, the peripheral added first is returned.
  for (const auto& p : peripherals_) {
    if (p->address() == address) co_return std::shared_ptr<Peripheral>(p);
  }
  co_return std::unexpected(fake_error("unknown peripheral " + address.text()));
}

// ---- FakeCentral ----

FakeCentral::FakeCentral() : log_(std::make_shared<CallLog>()) {}

std::shared_ptr<FakeAdapter> FakeCentral::add_adapter() {
  auto a = std::make_shared<FakeAdapter>(log_);
  std::lock_guard lock(mutex_);
  adapters_.push_back(a);
  return a;
}
void FakeCentral::fail_adapters(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}
// Lifts only the scripted error; a gate set by hold_adapters() stays in place.
void FakeCentral::clear_failure() {
  std::lock_guard lock(mutex_);
  error_.reset();
}
// From here on each adapters() call waits for one value from release_adapters(). The gate is not
// removed by a release, and values pushed early are kept for later calls.
void FakeCentral::hold_adapters() {
  std::lock_guard lock(mutex_);
  auto [tx, rx] = runtime::unbounded_queue<int>();
  gate_sender_.emplace(std::move(tx));
  gate_ = std::make_shared<runtime::QueueReceiver<int>>(std::move(rx));
}
void FakeCentral::release_adapters() {
  std::lock_guard lock(mutex_);
  if (gate_sender_) gate_sender_->push(1);
}

asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> FakeCentral::adapters() {
  log_->add("adapters");
  std::shared_ptr<runtime::QueueReceiver<int>> gate;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock so that the wait below can run without it, leaving release_adapters()
    // free to take the mutex.
    gate = gate_;
  }
  if (gate) co_await gate->pop();
  std::lock_guard lock(mutex_);
  // The error and the adapter list are read after the gate opens, so whatever is scripted or added
  // while the call is held shows in its result.
  if (error_) co_return std::unexpected(fake_error(*error_));
  co_return std::vector<std::shared_ptr<Adapter>>(adapters_.begin(), adapters_.end());
}

}  // namespace ble::testing
