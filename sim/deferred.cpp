/*
 * Decides whether an outgoing datagram is lost, sent at once or sent later, and holds the
 * coroutines for delayed sends, reboot and power-off. The loss draw comes before the jitter draw,
 * so a dropped datagram uses no jitter. Delayed tasks own what they need and act after their
 * sleep.
 */
#include "sim/deferred.hpp"

#include <chrono>

namespace sim {
namespace {

boost::asio::awaitable<void> sleep_us(runtime::TimerClock& timer, std::int64_t us) {
  co_await timer.sleep_until(timer.now() + std::chrono::microseconds(us));
}

}  // namespace

boost::asio::awaitable<void> run_delayed_send(DelayedSend send, runtime::TimerClock& timer) {
  co_await sleep_us(timer, send.delay_us);
  if (send.socket) co_await send.socket->send(std::move(send.bytes), send.dest);
}

boost::asio::awaitable<void> run_delayed_reboot(std::shared_ptr<SimDevice> device) {
  co_await sleep_us(*device->env.clock, 200'000);
  reboot_sim_device(*device);
}

boost::asio::awaitable<void> run_delayed_power_off(std::shared_ptr<SimDevice> device) {
  co_await sleep_us(*device->env.clock, 100'000);
  std::lock_guard lock(device->state_mutex);
  device->state.powered = false;
}

void dispatch_sim_datagram(SimDevice& device, bool is_sync_req, std::vector<std::uint8_t> bytes,
                           const net::SocketAddress& dest) {
  if (sim_should_drop(device)) return;
  const std::shared_ptr<SimDatagramSink>& socket = device.env.socket;
  if (!socket) return;
  if (is_sync_req) {
    socket->try_send(bytes, dest);
    return;
  }
  const std::int64_t delay = random_jitter_us(device);
  // A draw of 499 µs goes out at once and 500 µs is spawned. Without a spawner the delay is given
  // up, not the datagram.
  if (delay < kDelayedSendMinUs || !device.env.spawn) {
    socket->try_send(bytes, dest);
    return;
  }
  device.env.spawn(run_delayed_send(DelayedSend{std::move(bytes), dest, socket, delay}, *device.env.clock));
}

}  // namespace sim
