/*
 * Reaches Bluetooth LE props through one cached adapter: it lists those in range and looks one up
 * by its id text. Both entry points first call open_ble_adapter, and their scans are filtered on
 * the Improv service and run through then_stop_scan, so the radio scan is over before its outcome
 * is used. ble_scan lets the scan run its full time and reads the adapter's peripherals
 * afterwards, while connect_improv_device tries the known peripherals first and watches adapter
 * events when none matches. The state they share is core.ble_adapter, set under
 * core.ble_adapter_mutex.
 */
#include "provision/ble_link.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "core/core.hpp"

namespace provision {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// `text` must be a well-formed UUID, because the parse result is dereferenced unchecked.
ble::Uuid improv_uuid(std::string_view text) {
  return *ble::Uuid::parse(text);
}

// Ends a scan this code started; a failing stop is ignored.
asio::awaitable<void> stop_scan_quietly(ble::Adapter& adapter) {
  (void)co_await adapter.stop_scan();
}

// Runs `body` while a scan this code started is on, then stops the scan, also when the task was
// cancelled during `body` (the cancellation then goes on once the scan is stopped).
template <class T>
asio::awaitable<T> then_stop_scan(ble::Adapter& adapter, asio::awaitable<T> body) {
  // co_await is not allowed inside a catch handler, so the exception is kept here and the scan is
  // stopped after the try block.
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(body));
  } catch (...) {
    failure = std::current_exception();
  }
  // After a cancellation the next co_await would throw at once and leave the scan running; the
  // reset lets the stop go through first.
  if (failure) co_await asio::this_coro::reset_cancellation_state();
  co_await stop_scan_quietly(adapter);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

// Returns a bool because then_stop_scan keeps its body's result in a std::optional, which cannot
// hold void.
asio::awaitable<bool> scan_for(runtime::TimerClock& clock, std::chrono::milliseconds timeout) {
  co_await clock.sleep_until(clock.now() + timeout);
  co_return true;
}

std::string id_text_of(const ble::Address& address) {
  return address.text();
}

// The first peripheral `events` reports as discovered or updated with the id text `id`, or none
// once the deadline has passed or the events have ended.
asio::awaitable<std::shared_ptr<ble::Peripheral>> find_in_events(ble::Adapter& adapter,
                                                                 ble::EventStream& events,
                                                                 const std::string& id,
                                                                 runtime::TimerClock::time_point deadline,
                                                                 runtime::TimerClock& clock) {
  for (;;) {
    // `||` ends with the first side to succeed and cancels the other: index 0 is an event, index 1
    // the deadline. The deadline is a fixed time point, so unrelated events do not lengthen the
    // wait.
    auto next = co_await (events.pop() || clock.sleep_until(deadline));
    if (next.index() == 1) co_return nullptr;
    auto event = std::move(std::get<0>(next));
    if (!event) co_return nullptr;
    using Kind = ble::AdapterEvent::Kind;
    if (event->kind != Kind::device_discovered && event->kind != Kind::device_updated) continue;
    if (id_text_of(event->address) != id) continue;
    auto peripheral = co_await adapter.peripheral(event->address);
    // A failed lookup gives null too, so the caller reports it as a prop that was not found.
    co_return peripheral ? std::move(*peripheral) : nullptr;
  }
}

}  // namespace

// These are set by run-time initialisers, so static initialisers in other source files must not
// rely on them.
const ble::Uuid kImprovService = improv_uuid("00467768-6228-2272-4663-277478268000");
const ble::Uuid kImprovServiceData = ble::Uuid::from_u16(0x4677);
const ble::Uuid kImprovCurrentState = improv_uuid("00467768-6228-2272-4663-277478268001");
const ble::Uuid kImprovErrorState = improv_uuid("00467768-6228-2272-4663-277478268002");
const ble::Uuid kImprovRpcCommand = improv_uuid("00467768-6228-2272-4663-277478268003");
const ble::Uuid kImprovRpcResult = improv_uuid("00467768-6228-2272-4663-277478268004");

runtime::TimerClock& ble_clock(const core::Core& core) {
  return core.options.ble_clock ? *core.options.ble_clock : runtime::system_timer_clock();
}

core::AppError ble_app_error(std::string text) {
  return core::AppError::of(core::AppError::Kind::bluetooth, std::move(text));
}

asio::awaitable<std::expected<std::shared_ptr<ble::Adapter>, core::AppError>> open_ble_adapter(
    core::Core& core) {
  auto guard = co_await core.ble_adapter_mutex.lock();
  // Tested under the lock, which stays held across the listing below: a caller that waited finds
  // the adapter stored by the one before it instead of listing again.
  if (core.ble_adapter) co_return core.ble_adapter;
  if (!core.options.ble_central) co_return std::unexpected(ble_app_error(kNoBleAdapterText));
  auto listed = co_await core.options.ble_central->adapters();
  if (!listed) co_return std::unexpected(ble_app_error(std::move(listed.error().text)));
  if (listed->empty()) co_return std::unexpected(ble_app_error(kNoBleAdapterText));
  core.ble_adapter = listed->front();
  co_return core.ble_adapter;
}

// For example, 200 gives 1000 ms, 12000 stays 12000 ms and 60000 gives 30000 ms; an explicit 0 is
// clamped to 1000 ms and does not mean the default.
std::chrono::milliseconds ble_scan_timeout(std::optional<std::uint32_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(5000);
  return std::chrono::milliseconds(std::clamp<std::uint32_t>(*timeout_ms, 1000, 30000));
}

asio::awaitable<std::expected<std::vector<BleScanRow>, core::AppError>> ble_scan(
    core::Core& core, std::optional<std::uint32_t> timeout_ms) {
  runtime::TimerClock& clock = ble_clock(core);
  const auto timeout = ble_scan_timeout(timeout_ms);
  auto adapter = co_await open_ble_adapter(core);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  std::shared_ptr<ble::Adapter> a = std::move(*adapter);

  if (auto started = co_await a->start_scan(std::vector<ble::Uuid>(1, kImprovService)); !started) {
    co_return std::unexpected(ble_app_error(std::move(started.error().text)));
  }
  // A scan that failed to start has already returned above, so the stop is paired with a
  // successful start.
  co_await then_stop_scan(*a, scan_for(clock, timeout));

  auto known = co_await a->peripherals();
  if (!known) co_return std::unexpected(ble_app_error(std::move(known.error().text)));
  std::vector<BleScanRow> rows;
  for (const auto& peripheral : *known) {
    auto props = co_await peripheral->properties();
    // Two levels are tested: the query may fail, or succeed with no properties. Either way this
    // peripheral is skipped and the listing goes on.
    if (!props || !*props) continue;
    const ble::PeripheralProperties& p = **props;
    BleScanRow row;
    const auto data = p.service_data.find(kImprovServiceData);
    // Both bytes are taken together or not at all, which keeps `state` and `capabilities` either
    // both set or both empty.
    const bool has_data = data != p.service_data.end() && data->second.size() >= 2;
    if (has_data) {
      row.state = data->second[0];
      row.capabilities = data->second[1];
    }
    const bool lists_service =
        std::find(p.services.begin(), p.services.end(), kImprovService) != p.services.end();
    // The adapter's list is checked again here and not trusted to hold just what the scan filter
    // matched. Either sign is enough: the service among the listed services, or usable service
    // data.
    if (!lists_service && !has_data) continue;
    row.id = id_text_of(p.address);
    row.name = p.names.empty() ? row.id : p.names.front();
    row.rssi = p.rssi;
    rows.push_back(std::move(row));
  }
  // A missing RSSI counts as the lowest int16 value, so -70, none, -40 becomes -40, -70, none.
  std::stable_sort(rows.begin(), rows.end(), [](const BleScanRow& x, const BleScanRow& y) {
    constexpr std::int16_t kNone = std::numeric_limits<std::int16_t>::min();
    return x.rssi.value_or(kNone) > y.rssi.value_or(kNone);
  });
  co_return rows;
}

asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, core::AppError>> connect_improv_device(
    core::Core& core, std::string id) {
  runtime::TimerClock& clock = ble_clock(core);
  auto adapter = co_await open_ble_adapter(core);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  std::shared_ptr<ble::Adapter> a = std::move(*adapter);

  auto known = co_await a->peripherals();
  if (!known) co_return std::unexpected(ble_app_error(std::move(known.error().text)));
  for (const auto& peripheral : *known) {
    // The comparison is on exact text, so an id in another letter case does not match.
    if (id_text_of(peripheral->address()) == id) co_return peripheral;
  }

  if (auto started = co_await a->start_scan(std::vector<ble::Uuid>(1, kImprovService)); !started) {
    co_return std::unexpected(ble_app_error(std::move(started.error().text)));
  }
  auto events = co_await a->events();
  if (!events) {
    // then_stop_scan has not been entered yet, so this early return must stop the scan itself.
    co_await stop_scan_quietly(*a);
    co_return std::unexpected(ble_app_error(std::move(events.error().text)));
  }
  // The window starts once the event stream is open, not when the function was called. `events`,
  // `id` and the adapter are passed by reference and stay alive in this coroutine's frame until
  // the search ends.
  std::shared_ptr<ble::Peripheral> found =
      co_await then_stop_scan(*a, find_in_events(*a, *events, id, clock.now() + kImprovFindWindow, clock));
  if (!found) co_return std::unexpected(ble_app_error("device " + id + " not found nearby"));
  co_return found;
}

}  // namespace provision
