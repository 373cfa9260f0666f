#include "sim/tasks.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <shared_mutex>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

#include "net/sockaddr.hpp"
#include "proto/wire.hpp"
#include "runtime/named_thread.hpp"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace sim {

// ---- The prop's UDP socket ----------------------------------------------------------------------

// Sends go straight to the descriptor (the kernel serialises them), so any task or thread may send
// while the receive task waits on the Asio socket. close() ends both; it runs after the receive task
// has ended.
class SimUdpSocket final : public SimDatagramSink, public SimDatagramSource {
 public:
  explicit SimUdpSocket(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

  void try_send(std::span<const std::uint8_t> bytes, const net::SocketAddress& dest) override {
    std::shared_lock lock(mutex_);
    if (!socket_) return;
    (void)send_once(bytes, dest);
  }

  asio::awaitable<void> send(std::vector<std::uint8_t> bytes, net::SocketAddress dest) override {
    // A full send buffer drains within milliseconds; a socket that stays full loses the datagram.
    for (int attempt = 0; attempt < 100; ++attempt) {
      {
        std::shared_lock lock(mutex_);
        if (!socket_) co_return;
        if (send_once(bytes, dest) != EAGAIN) co_return;
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // Waits until the socket is readable, then reads one datagram with the kernel's receive time
  // (SO_TIMESTAMPNS, wall clock) when the socket delivers one.
  asio::awaitable<std::optional<Received>> receive(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto [error] =
          co_await socket_->async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
      if (error) co_return std::nullopt;
      sockaddr_storage storage{};
      iovec iov{buffer.data(), buffer.size()};
      alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
      msghdr msg{};
      msg.msg_name = &storage;
      msg.msg_namelen = sizeof storage;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      const ssize_t n = ::recvmsg(socket_->native_handle(), &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;  // taken by nobody else
        co_return std::nullopt;
      }
      timespec now{};
      (void)::clock_gettime(CLOCK_REALTIME, &now);
      auto address = net::from_raw(storage);
      if (!address) co_return std::nullopt;
      Received r{static_cast<std::size_t>(n), *address};
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        const auto age =
            std::chrono::seconds(now.tv_sec - at.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - at.tv_nsec);
        // A wall clock stepped between the two readings gives no usable age.
        if (age > std::chrono::nanoseconds(0) && age < std::chrono::seconds(1)) r.age = age;
      }
      co_return r;
    }
  }

  void close() {
    std::unique_lock lock(mutex_);
    socket_.reset();
  }

 private:
  // 0 when sent, else the errno of the attempt. Under a shared lock with the socket open.
  int send_once(std::span<const std::uint8_t> bytes, const net::SocketAddress& dest) {
    const net::RawAddress raw = net::to_raw(dest);
    const ssize_t sent = ::sendto(socket_->native_handle(), bytes.data(), bytes.size(),
                                  MSG_DONTWAIT | MSG_NOSIGNAL, raw.get(), raw.length);
    return sent < 0 ? errno : 0;
  }

  std::shared_mutex mutex_;
  std::optional<asio::ip::udp::socket> socket_;
};

namespace {

constexpr std::int64_t kPoweredOffHelloUs = 2'000'000;
constexpr std::int64_t kBusyHelloUs = 1'000'000;
constexpr std::int64_t kIdleHelloUs = 2'000'000;
constexpr std::int64_t kSyncCheckUs = 100'000;
constexpr std::int64_t kSyncFastWindowUs = 10'000'000;
constexpr std::int64_t kMaintenanceUs = 20'000;
constexpr std::int64_t kFirmwareRebootUs = 500'000;

// Sleeps `us` on the prop's clock unless `shutdown` changes first: false then.
asio::awaitable<bool> sleep_or_shutdown(SimDevice& device, runtime::WatchReceiver<bool>& shutdown,
                                        std::int64_t us) {
  runtime::TimerClock& clock = *device.env.clock;
  const auto deadline = clock.now() + std::chrono::microseconds(us);
  auto first = co_await (shutdown.changed() || clock.sleep_until(deadline));
  co_return first.index() == 1;
}

// The local time `age` before now; the age only counts on the system clock (a test's manual clock
// does not move with the kernel's).
std::int64_t local_at(SimDevice& device, std::chrono::nanoseconds age) {
  base::MonoInstant at = device.now();
  if (device.env.clock == &runtime::system_timer_clock())
    at -= std::chrono::duration_cast<base::MonoInstant::duration>(age);
  std::lock_guard lock(device.state_mutex);
  return sim_local_now_us(device.state, at);
}

// A beacon at the prop's socket, whatever the simulated network then does with it.
void note_beacon_arrival(SimDevice& device, std::int64_t rx_us) {
  std::lock_guard lock(device.state_mutex);
  std::vector<std::int64_t>& arrivals = device.state.beacon_arrivals_us;
  if (arrivals.size() >= kSimBeaconArrivals) arrivals.erase(arrivals.begin());
  arrivals.push_back(rx_us);
}

std::int64_t local_now(SimDevice& device) {
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  return sim_local_now_us(device.state, at);
}

}  // namespace

// ---- Tasks --------------------------------------------------------------------------------------

asio::awaitable<void> run_sim_receive_loop(std::shared_ptr<SimDevice> device,
                                           std::shared_ptr<SimDatagramSource> source,
                                           runtime::WatchReceiver<bool> shutdown) {
  std::vector<std::uint8_t> buffer(kSimReceiveBuffer, 0);
  for (;;) {
    auto first = co_await (shutdown.changed() || source->receive(buffer));
    if (first.index() == 0) break;
    const std::optional<SimDatagramSource::Received> got = std::get<1>(first);
    if (!got) continue;
    const std::int64_t t_rx = local_at(*device, got->age);
    const std::span<const std::uint8_t> bytes(buffer.data(), got->size);
    if (const auto header = proto::parse_datagram_header(bytes);
        header && header->kind == proto::kind::BEACON)
      note_beacon_arrival(*device, t_rx);
    if (sim_should_drop(*device)) continue;
    std::optional<SimDatagram> datagram = receive_sim_datagram(*device, bytes);
    if (!datagram) continue;
    datagram->rx_us = t_rx;
    SimRxDelay window;
    {
      std::lock_guard lock(device->rx_delay_mutex);
      window = device->rx_delay;
    }
    if (window.max_us == 0 || std::holds_alternative<proto::SyncResp>(datagram->message) ||
        !device->env.spawn) {
      handle_sim_datagram(*device, *datagram, got->from, t_rx);
      continue;
    }
    std::uint32_t delay = window.min_us;
    if (window.min_us < window.max_us) {
      std::lock_guard lock(device->rng_mutex);
      delay = device->rng.in_range_u32(window.min_us, window.max_us);
    }
    device->env.spawn(handle_delayed_sim_datagram(device, std::move(*datagram), got->from, delay));
  }
}

asio::awaitable<void> handle_delayed_sim_datagram(std::shared_ptr<SimDevice> device, SimDatagram datagram,
                                                  net::SocketAddress source, std::uint32_t delay_us) {
  runtime::TimerClock& clock = *device->env.clock;
  co_await clock.sleep_until(clock.now() + std::chrono::microseconds(delay_us));
  handle_sim_datagram(*device, datagram, source, local_now(*device));
}

asio::awaitable<void> reboot_sim_after_firmware(std::shared_ptr<SimDevice> device) {
  runtime::TimerClock& clock = *device->env.clock;
  co_await clock.sleep_until(clock.now() + std::chrono::microseconds(kFirmwareRebootUs));
  reboot_sim_device(*device);
}

std::int64_t sim_first_hello_delay_us(std::uint32_t index) {
  return static_cast<std::int64_t>((std::uint64_t{index} * 37) % 500) * 1000;
}

std::vector<net::SocketAddress> sim_hello_destinations(const SimDevice& device) {
  std::vector<net::SocketAddress> list = device.config.controller_addrs;
  {
    std::lock_guard lock(device.state_mutex);
    if (device.state.controller) list.push_back(*device.state.controller);
    if (device.state.subscriber) list.push_back(*device.state.subscriber);
  }
  std::sort(list.begin(), list.end(), net::socket_addr_less);
  net::dedup_socket_addrs(list);
  return list;
}

asio::awaitable<void> run_sim_hello_loop(std::shared_ptr<SimDevice> device,
                                         runtime::WatchReceiver<bool> shutdown) {
  std::int64_t wait = sim_first_hello_delay_us(device->config.index);
  for (;;) {
    const bool slept = co_await sleep_or_shutdown(*device, shutdown, wait);
    if (!slept) break;
    const std::optional<proto::Hello> hello = build_sim_hello(*device);
    if (!hello) {
      wait = kPoweredOffHelloUs;
      continue;
    }
    const proto::Message message = *hello;
    for (const net::SocketAddress& dest : sim_hello_destinations(*device))
      send_sim_message(*device, message, dest);
    const bool busy = hello->state == proto::DeviceState::armed ||
                      hello->state == proto::DeviceState::playing ||
                      hello->state == proto::DeviceState::paused;
    wait = busy ? kBusyHelloUs : kIdleHelloUs;
  }
}

asio::awaitable<void> run_sim_sync_requests(std::shared_ptr<SimDevice> device,
                                            runtime::WatchReceiver<bool> shutdown) {
  std::int64_t wait = 0;
  for (;;) {
    const bool slept = co_await sleep_or_shutdown(*device, shutdown, wait);
    if (!slept) break;
    wait = kSyncCheckUs;
    {
      std::lock_guard lock(device->state_mutex);
      if (!device->state.powered || !device->state.controller) continue;
    }
    // Drawn before `state` is taken: `netsim` is never taken inside it.
    const std::int64_t jitter = random_jitter_us(*device);
    std::int64_t t1 = 0;
    bool recent = false;
    net::SocketAddress dest;
    {
      const base::MonoInstant at = device->now();
      std::lock_guard lock(device->state_mutex);
      SimState& s = device->state;
      if (!s.powered || !s.controller) continue;
      const std::int64_t now_us = sim_local_now_us(s, at);
      t1 = std::max<std::int64_t>(sat_sub(now_us, jitter), 0);
      if (s.sync_pending.size() >= kSimSyncPending) s.sync_pending.erase(s.sync_pending.begin());
      s.sync_pending.push_back(static_cast<std::uint64_t>(t1));
      recent = sat_sub(now_us, s.controller_seen_at) < kSyncFastWindowUs;
      dest = *s.controller;
    }
    send_sim_message(*device, proto::SyncReq{static_cast<std::uint64_t>(t1)}, dest);
    wait = recent ? 225'000 + static_cast<std::int64_t>(random_below(*device, 50'001))
                  : 900'000 + static_cast<std::int64_t>(random_below(*device, 200'001));
  }
}

asio::awaitable<void> run_sim_maintenance_loop(std::shared_ptr<SimDevice> device,
                                               runtime::WatchReceiver<bool> shutdown) {
  for (;;) {
    const bool slept = co_await sleep_or_shutdown(*device, shutdown, kMaintenanceUs);
    if (!slept) break;
    sim_maintenance_tick(*device);
  }
}

// ---- Start and stop -----------------------------------------------------------------------------

std::expected<std::jthread, std::string> start_named_sim_thread(std::string name,
                                                                std::function<void()> body) {
  try {
    return runtime::start_named_thread(std::move(name),
                                       [body = std::move(body)](std::stop_token) { body(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

SimRunningDevice& SimRunningDevice::operator=(SimRunningDevice&& other) noexcept {
  if (this != &other) {
    shutdown();
    device_ = std::move(other.device_);
    runtime_ = std::exchange(other.runtime_, nullptr);
    http_ = std::move(other.http_);
    tasks_ = std::move(other.tasks_);
    udp_ = std::move(other.udp_);
    render_ = std::move(other.render_);
    mdns_ = std::move(other.mdns_);
    stopped_ = std::exchange(other.stopped_, true);
  }
  return *this;
}

SimRunningDevice::~SimRunningDevice() {
  shutdown();
}

void SimRunningDevice::request_shutdown() {
  if (!device_) return;
  device_->shutdown.send(true);
  device_->stop.store(true);
}

void SimRunningDevice::shutdown() {
  if (!device_ || stopped_) return;
  stopped_ = true;
  request_shutdown();
  http_.reset();
  for (const runtime::TaskHandle& task : tasks_) {
    if (!task.finished() && runtime_ != nullptr && !runtime_->stopped()) {
      try {
        (void)runtime::block_on(*runtime_, task.join());
      } catch (const std::exception&) {
        // The runtime stopped meanwhile: the task went with it.
      }
    }
  }
  tasks_.clear();
  if (udp_) udp_->close();
  if (render_.joinable()) render_.join();
  if (mdns_.joinable()) mdns_.join();
}

std::expected<SimRunningDevice, std::string> start_sim_device(SimDeviceConfig config,
                                                              SimStartOptions options) {
  if (options.runtime == nullptr || options.runtime->stopped()) return std::unexpected("no task runtime");
  runtime::Runtime& rt = *options.runtime;
  SimRunningDevice run;
  run.runtime_ = &rt;
  // Whatever fails below, `run` stops what was started before the error goes back.
  auto fail = [&run](std::string text) -> std::unexpected<std::string> {
    run.stopped_ = false;
    run.shutdown();
    return std::unexpected(std::move(text));
  };

  auto fd = open_sim_udp_socket(net::SocketAddress::v4(config.ip, config.udp_port));
  if (!fd) return std::unexpected(fd.error().message());
  const auto local = fd->local_address();
  if (!local) return std::unexpected(local.error().message());
  asio::ip::udp::socket socket(rt.executor());
  boost::system::error_code error;
  socket.assign(asio::ip::udp::v4(), fd->native_handle(), error);
  if (error) return std::unexpected(error.message());
  (void)fd->release();
  socket.non_blocking(true, error);
  if (error) return std::unexpected(error.message());
  run.udp_ = std::make_shared<SimUdpSocket>(std::move(socket));

  net::Ipv4Address reported = config.ip;
  if (reported == net::Ipv4Address::any()) reported = first_lan_ipv4().value_or(net::Ipv4Address::loopback());

  SimEnv env;
  env.clock = options.clock;
  env.spawn = [&rt](asio::awaitable<void> task) { (void)rt.spawn(std::move(task)); };
  env.debug_log = options.debug_log;
  env.socket = run.udp_;
  env.bound = net::SocketAddress::v4(reported, local->port);
  const net::SocketAddress http_bind = net::SocketAddress::v4(config.ip, config.http_port);
  std::shared_ptr<SimDevice> device = make_sim_device(std::move(config), std::move(env));
  run.device_ = device;
  // Subscribed before anything can send on the flag, so no task misses it.
  auto receiver = [&device] { return device->shutdown.subscribe(); };

  if (options.http) {
    auto http = options.http(device, http_bind, rt, receiver());
    if (!http) return fail(http.error());
    device->http_port.store((*http)->port());
    run.http_ = std::move(*http);
  }

  run.tasks_.push_back(rt.spawn(run_sim_receive_loop(device, run.udp_, receiver())));
  run.tasks_.push_back(rt.spawn(run_sim_hello_loop(device, receiver())));
  run.tasks_.push_back(rt.spawn(run_sim_sync_requests(device, receiver())));
  run.tasks_.push_back(rt.spawn(run_sim_maintenance_loop(device, receiver())));

  SimThreadStarter threads = options.threads ? options.threads : SimThreadStarter(start_named_sim_thread);
  auto render = threads(fmt::format("lf-sim-render-{}", device->config.index),
                        [device, sleep = options.render_sleep] { run_sim_render_loop(*device, sleep); });
  if (!render) return fail(render.error());
  run.render_ = std::move(*render);

  if (device->config.mdns) {
    auto mdns = threads("", [device, rx = receiver(), responder = options.mdns_responder,
                             warn = options.mdns_warn]() mutable {
      run_sim_mdns_advert(device, std::move(rx), std::move(responder), std::move(warn));
    });
    if (!mdns) return fail(mdns.error());
    run.mdns_ = std::move(*mdns);
  }
  return run;
}

}  // namespace sim
