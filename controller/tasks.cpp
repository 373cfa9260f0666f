/*
 * Drives the controller with three coroutine loops that work on one shared Controller. Each loop
 * races its stop signal against a timer tick or a queued datagram, then hands over to a plain
 * function that does the work. The beacon and sweep steps hold a mutex only while they update the
 * state it guards, and release it before they report what changed.
 */
#include "controller/tasks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "runtime/interval.hpp"

namespace controller {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Lock = std::lock_guard<std::mutex>;

}  // namespace

std::chrono::nanoseconds beacon_task_period(double beacon_hz) {
  // NaN is tested first because std::clamp would pass it through to llround. A rate of 25 gives
  // 40,000,000 ns; 0 is raised to 0.5 and gives 2 s.
  const double rate = std::isnan(beacon_hz) ? 10.0 : std::clamp(beacon_hz, 0.5, 100.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / rate)));
}

void beacon_task_step(Controller& c, std::uint64_t tick) {
  controller::ClockTrackResult tracked = controller::ClockTrackResult::nothing;
  {
    Lock lock(c.transport_mutex);
    tracked = controller::transport_track_clock(c.transport, c.monotonic().now());
  }
  // Both outcomes are passed on: true for a stall, false for every other result except nothing.
  if (tracked != controller::ClockTrackResult::nothing) {
    audio_clock_watchdog(c, tracked == controller::ClockTrackResult::stalled);
  }
  takeover_tick(c);
  send_beacon_round(c);
  // Counted in ticks, not time: at 10 Hz this runs once a second, at 100 Hz ten times.
  if (tick % 10 == 0) {
    controller::persist_seq_reservation(*c.identity(), c.sequence_counter()->load());
    persist_transport_change(c);
  }
  if (tick % 100 == 0) refresh_broadcast_targets(c);
}

void sweep_task_step(Controller& c) {
  std::vector<controller::DeviceRecord> gone;
  {
    Lock lock(c.device_table_mutex);
    gone = c.device_table.mark_stale_devices_offline(c.config().device_timeout, c.monotonic().now());
  }
  // Emitted after the table's lock is released, so an event handler can't deadlock on it.
  for (auto& record : gone) c.emit(event::DeviceOffline{std::move(record)});
  update_ownership_status(c, false);
}

boost::asio::awaitable<void> controller_receive_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                     runtime::QueueReceiver<ReceivedDatagram> queue) {
  for (;;) {
    auto next = co_await (stop.changed() || queue.pop());
    if (next.index() == 0) co_return;
    auto& item = std::get<1>(next);
    if (!item) co_return;  // the receive thread has ended and everything it queued is handled
    controller_handle_datagram(*c, *item);
  }
}

boost::asio::awaitable<void> controller_beacon_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                    runtime::TimerClock& clock) {
  // A late tick moves the schedule: the props must never see a burst of rounds.
  runtime::Interval ticks(clock, beacon_task_period(c->config().beacon_hz), runtime::MissedTick::Delay);
  std::uint64_t tick = 0;
  for (;;) {
    auto next = co_await (stop.changed() || ticks.tick());
    if (next.index() == 0) co_return;
    // Incremented first, since a tick of 0 would pass both modulo tests.
    beacon_task_step(*c, ++tick);
  }
}

boost::asio::awaitable<void> controller_sweep_task(ControllerHandle c, runtime::WatchReceiver<bool> stop,
                                                   runtime::TimerClock& clock) {
  runtime::Interval ticks(clock, kSweepPeriod, runtime::MissedTick::Burst);
  for (;;) {
    auto next = co_await (stop.changed() || ticks.tick());
    if (next.index() == 0) co_return;
    sweep_task_step(*c);
  }
}

}  // namespace controller
