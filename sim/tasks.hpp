// A running simulated prop: its UDP socket, the four tasks on the shared runtime (receive, HELLO,
// sync requests, housekeeping every 20 ms), its HTTP service, the render thread
// "lf-sim-render-<index>" and, when configured, the mDNS advertisement thread; how it is started
// and stopped.
//
// Every task waits on a two-way choice between the prop's `shutdown` watch and its timer or socket,
// so one more cycle may run after the flag was sent. Tasks sleep on the prop's injected clock.
//
// Ownership: SimRunningDevice owns what start_sim_device started; shutdown() (or its destructor)
// stops it all and waits for it to end, so nothing outlives it but the one-shot tasks already
// spawned (delayed datagrams, a pending reboot), which hold the prop themselves. shutdown() blocks:
// call it from a thread that is not one of the runtime's workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/address.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "sim/datagram.hpp"
#include "sim/device.hpp"
#include "sim/net_service.hpp"
#include "sim/render.hpp"

namespace sim {

inline constexpr std::size_t kSimReceiveBuffer = 2048;

class SimUdpSocket;  // the prop's socket, private to tasks.cpp

// Where the receive task takes datagrams from (the prop's socket; a queue in tests).
class SimDatagramSource {
 public:
  struct Received {
    std::size_t size = 0;  // bytes written into the buffer
    net::SocketAddress from;
    // How long before the receive returned the kernel took the datagram off the wire; 0 when the
    // source cannot tell. The receive time is stamped that much earlier, so that the time the
    // datagram waited for a runtime worker does not count as network delay in the clock sync.
    std::chrono::nanoseconds age{0};
  };
  virtual ~SimDatagramSource() = default;
  // Waits for one datagram; none on a receive error. Cancellable (the losing side of a choice).
  virtual boost::asio::awaitable<std::optional<Received>> receive(std::span<std::uint8_t> buffer) = 0;
};

// ---- The long-lived tasks and the one-shot ones ---------------------------------------------------

boost::asio::awaitable<void> run_sim_receive_loop(std::shared_ptr<SimDevice> device,
                                                  std::shared_ptr<SimDatagramSource> source,
                                                  runtime::WatchReceiver<bool> shutdown);
boost::asio::awaitable<void> run_sim_hello_loop(std::shared_ptr<SimDevice> device,
                                                runtime::WatchReceiver<bool> shutdown);
boost::asio::awaitable<void> run_sim_sync_requests(std::shared_ptr<SimDevice> device,
                                                   runtime::WatchReceiver<bool> shutdown);
boost::asio::awaitable<void> run_sim_maintenance_loop(std::shared_ptr<SimDevice> device,
                                                      runtime::WatchReceiver<bool> shutdown);

// Sleeps `delay_us` on the prop's clock, then handles the datagram with the local time at wake-up.
boost::asio::awaitable<void> handle_delayed_sim_datagram(std::shared_ptr<SimDevice> device,
                                                         SimDatagram datagram, net::SocketAddress source,
                                                         std::uint32_t delay_us);

// Sleeps 500 ms, then reboots the prop (after an accepted firmware image).
boost::asio::awaitable<void> reboot_sim_after_firmware(std::shared_ptr<SimDevice> device);

// The first HELLO's delay: (37 x index) mod 500 ms, in µs.
std::int64_t sim_first_hello_delay_us(std::uint32_t index);
// The HELLO destinations: the configured targets, then the controller and the subscriber when
// known, sorted (IPv4 before IPv6, by address bytes, then port) and without repeats.
std::vector<net::SocketAddress> sim_hello_destinations(const SimDevice& device);

// ---- Start and stop -----------------------------------------------------------------------------

// The prop's HTTP service, started by start_sim_device. Destroying it stops it gracefully (the
// listener closes at once, requests in progress finish); that may block, never on a runtime worker.
class SimHttpService {
 public:
  virtual ~SimHttpService() = default;
  virtual std::uint16_t port() const = 0;  // the bound port
};

// Binds the prop's HTTP service on `bind` (port 0: any free port) and starts serving on `runtime`;
// it may stop accepting by itself once `shutdown` changes. The error text when it cannot start.
using SimHttpStarter = std::function<std::expected<std::unique_ptr<SimHttpService>, std::string>(
    std::shared_ptr<SimDevice> device, const net::SocketAddress& bind, runtime::Runtime& runtime,
    runtime::WatchReceiver<bool> shutdown)>;

// Starts a named thread running `body`; the error text when no thread can be created.
using SimThreadStarter =
    std::function<std::expected<std::jthread, std::string>(std::string name, std::function<void()> body)>;
// The program's: runtime::start_named_thread (an unnamed thread for an empty name).
std::expected<std::jthread, std::string> start_named_sim_thread(std::string name, std::function<void()> body);

struct SimStartOptions {
  runtime::Runtime* runtime = nullptr;  // required; must outlive the running prop
  runtime::TimerClock* clock = &runtime::system_timer_clock();
  SimHttpStarter http;       // empty: no HTTP service (the prop reports HTTP port 0)
  SimThreadStarter threads;  // empty: start_named_sim_thread
  SimMdnsResponderFactory mdns_responder;
  SimWarn mdns_warn;
  std::function<void(std::string_view)> debug_log;
  RenderSleeper render_sleep;  // empty: the render loop's own
};

class SimRunningDevice {
 public:
  SimRunningDevice() = default;
  SimRunningDevice(SimRunningDevice&&) noexcept = default;
  SimRunningDevice& operator=(SimRunningDevice&& other) noexcept;
  ~SimRunningDevice();

  const std::shared_ptr<SimDevice>& device() const { return device_; }
  bool running() const { return static_cast<bool>(device_) && !stopped_; }

  // Sends true on `shutdown` and sets `stop` without waiting; any thread.
  void request_shutdown();
  // request_shutdown, then stops the HTTP service and waits for the tasks and threads to end.
  // Idempotent.
  void shutdown();

 private:
  friend std::expected<SimRunningDevice, std::string> start_sim_device(SimDeviceConfig, SimStartOptions);
  std::shared_ptr<SimDevice> device_;
  runtime::Runtime* runtime_ = nullptr;
  std::unique_ptr<SimHttpService> http_;
  std::vector<runtime::TaskHandle> tasks_;
  std::shared_ptr<SimUdpSocket> udp_;
  std::jthread render_;
  std::jthread mdns_;
  bool stopped_ = false;
};

// Opens the socket on (config ip, udp_port), works out the reported address (the configured one,
// else the first LAN IPv4 address, else 127.0.0.1), creates the prop, starts the HTTP service on
// (config ip, http_port), the four tasks, the render thread and, when `mdns` is set, the
// advertisement. A step that fails stops everything the start had begun, then answers its error.
std::expected<SimRunningDevice, std::string> start_sim_device(SimDeviceConfig config,
                                                              SimStartOptions options);

}  // namespace sim
