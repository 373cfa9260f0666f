#include "controller/start.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "controller/mdns_discovery.hpp"
#include "controller/port_conflict.hpp"
#include "controller/receive_thread.hpp"
#include "controller/tasks.hpp"
#include "controller/udp_sink.hpp"
#include "net/bind_policy.hpp"
#include "net/port_owner.hpp"
#include "propapi/device_http.hpp"
#include "runtime/queue.hpp"

namespace controller {

// Wakes the receive thread out of its receive: it sees the stop flag and ends.
struct Controller::Running {
  std::shared_ptr<net::UdpSocket> socket;
  std::shared_ptr<UdpSocketSink> sink;
  std::optional<std::string> bind_fallback;

  mutable std::mutex mutex;  // leaf; guards the members below
  std::jthread thread;
  std::jthread mdns;  // the props' mDNS browse, when it runs
  bool joined = false;
  std::vector<runtime::TaskHandle> tasks;

  Running(std::shared_ptr<net::UdpSocket> s, std::shared_ptr<UdpSocketSink> k,
          std::optional<std::string> note)
      : socket(std::move(s)), sink(std::move(k)), bind_fallback(std::move(note)) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() { end_thread(); }

  // Ends and joins the receive thread and the mDNS browse. The socket's reading side is shut so
  // that a receive in progress returns at once instead of after its time-out; the descriptor stays
  // open (sends may still be under way) until the sink closes it. The browse ends within its one
  // wait.
  void end_thread() {
    std::lock_guard lock(mutex);
    if (thread.joinable()) {
      thread.request_stop();
      if (socket->is_open()) (void)::shutdown(socket->native_handle(), SHUT_RD);
      thread.join();
    }
    if (mdns.joinable()) {
      mdns.request_stop();
      mdns.join();
    }
    joined = true;
  }
};

namespace {

constexpr std::chrono::milliseconds kReceiveTimeout{200};

net::NetError io_error(std::error_code ec) {
  return net::NetError(net::NetError::Io{ec});
}

net::NetError port_in_use(const net::BindError& error, std::uint16_t port) {
  const std::optional<net::PortOwner> owner = net::udp_port_owner(port);
  net::NetError::PortInUse conflict;
  conflict.port = port;
  if (owner) {
    conflict.owner_name = owner->name;
    conflict.owner_pid = owner->pid;
    conflict.message = explain_port_owner(port, owner);
  } else if (error.error == std::errc::permission_denied) {
    conflict.message = explain_reserved_port(port);
  } else {
    conflict.message = explain_port_owner(port, std::nullopt);
  }
  return net::NetError(std::move(conflict));
}

struct Bound {
  net::UdpSocket socket;
  std::optional<std::string> fallback;
};

std::expected<Bound, net::NetError> bind_socket(const ControllerConfig& config) {
  auto bound = net::bind_controller_port(net::SocketAddress::v4(config.bind_ip, config.controller_port));
  std::optional<std::string> fallback;
  if (!bound && bound.error().kind == net::BindError::Kind::Other &&
      bound.error().error == std::errc::address_not_available && config.bind_ip != net::Ipv4Address::any()) {
    // The configured interface address went away (another network, a new lease): the program
    // still has to reach the props, so it listens everywhere and says so.
    fallback = "interface address " + config.bind_ip.to_string() +
               " is not on this machine any more; the controller listens on all interfaces (0.0.0.0)";
    spdlog::warn("{}", *fallback);
    bound =
        net::bind_controller_port(net::SocketAddress::v4(net::Ipv4Address::any(), config.controller_port));
  }
  if (!bound) {
    if (bound.error().kind == net::BindError::Kind::AddressInUse && config.controller_port != 0) {
      return std::unexpected(port_in_use(bound.error(), config.controller_port));
    }
    return std::unexpected(io_error(bound.error().error));
  }
  return Bound{std::move(*bound), std::move(fallback)};
}

}  // namespace

std::expected<ControllerHandle, net::NetError> start_controller(runtime::Runtime& rt, ControllerConfig config,
                                                                StartOptions options) {
  if (rt.stopped()) return std::unexpected(io_error(std::make_error_code(std::errc::operation_canceled)));
  runtime::TimerClock& clock = options.clock ? *options.clock : runtime::system_timer_clock();

  auto bound = bind_socket(config);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto socket = std::make_shared<net::UdpSocket>(std::move(bound->socket));
  auto local = socket->local_address();
  if (!local) return std::unexpected(io_error(local.error()));
  if (auto timeout = socket->set_receive_timeout(kReceiveTimeout); !timeout) {
    return std::unexpected(io_error(timeout.error()));
  }

  auto sink = std::make_shared<UdpSocketSink>(socket);
  ControllerEnv env;
  env.sink = sink;
  env.local_port = local->port;
  env.monotonic = &clock;
  env.random_u32 = std::move(options.random_u32);
  env.broadcast_addresses = std::move(options.broadcast_addresses);
  // One props' client for every request to a prop, so that a nonce request, the request it
  // authorises and the next request to that prop share a connection.
  env.http_client = std::make_shared<net::HttpClient>(propapi::build_device_http_client(rt.executor()));
  const bool mdns = config.mdns;
  // The controller's state is complete (broadcast targets included) before anything uses it.
  ControllerHandle c = make_controller(std::move(config), std::move(env));
  auto running = std::make_shared<Controller::Running>(socket, sink, std::move(bound->fallback));
  c->running = running;

  auto [queue_tx, queue_rx] = runtime::unbounded_queue<ReceivedDatagram>();
  try {
    std::lock_guard lock(running->mutex);
    running->thread = start_receive_thread(receive_thread_parts(*c, socket, std::move(queue_tx)));
  } catch (const std::system_error& e) {
    return std::unexpected(io_error(e.code()));
  }

  std::vector<runtime::TaskHandle> tasks;
  tasks.push_back(rt.spawn(controller_receive_task(c, c->stop_signal(), std::move(queue_rx))));
  tasks.push_back(rt.spawn(controller_beacon_task(c, c->stop_signal(), clock)));
  tasks.push_back(rt.spawn(controller_sweep_task(c, c->stop_signal(), clock)));
  {
    std::lock_guard lock(running->mutex);
    running->tasks = std::move(tasks);
  }
  if (mdns) {
    std::jthread browse = browse_device_mdns(c, c->stop_signal(), std::move(options.mdns_warn));
    std::lock_guard lock(running->mutex);
    running->mdns = std::move(browse);
  }
  return c;
}

void shutdown_controller(Controller& c) {
  controller_shutdown_release(c);
  if (const auto& running = c.running) {
    running->end_thread();
    running->sink->close();
    // The idle connections' sockets belong to the runtime: none may outlive its stop.
    if (c.http_client()) c.http_client()->close_idle();
  }
}

std::optional<std::string> controller_bind_fallback(const Controller& c) {
  return c.running ? c.running->bind_fallback : std::nullopt;
}

bool controller_receive_thread_joined(const Controller& c) {
  if (!c.running) return false;
  std::lock_guard lock(c.running->mutex);
  return c.running->joined;
}

std::vector<runtime::TaskHandle> controller_tasks(const Controller& c) {
  if (!c.running) return {};
  std::lock_guard lock(c.running->mutex);
  return c.running->tasks;
}

}  // namespace controller
