#include "sim/net_service.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/hex.hpp"
#include "net/sockaddr.hpp"
#include "sim/device.hpp"

namespace sim {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool set_option(int fd, int name, int value) {
  return ::setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0;
}

}  // namespace

std::expected<net::UdpSocket, std::error_code> open_sim_udp_socket(const net::SocketAddress& address) {
  auto socket = net::new_udp_socket(address);
  if (!socket) return socket;
  const int fd = socket->native_handle();
  // SO_REUSEADDR lets props share a port they are told to use. On any free port (port 0) it would
  // let the kernel pick a port another such socket holds, in this process or another, and the
  // datagrams sent to that socket (another controller's beacons) would reach this prop instead.
  if (address.port != 0 && !set_option(fd, SO_REUSEADDR, 1)) return std::unexpected(last_error());
  if (!set_option(fd, SO_BROADCAST, 1)) return std::unexpected(last_error());
  (void)set_option(fd, SO_RCVBUF, kSimReceiveBufferBytes);
  // The kernel's receive time of each datagram (the clock sync stamps arrivals with it); without
  // it arrivals are stamped when the receive task runs.
  (void)set_option(fd, SO_TIMESTAMPNS, 1);
  if (auto bound = net::bind_to(*socket, address); !bound) return std::unexpected(bound.error());
  return socket;
}

std::optional<std::vector<net::OsInterfaceEntry>> list_os_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<net::OsInterfaceEntry> entries;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    const auto address = net::ipv4_of(ifa->ifa_addr);
    if (!address) continue;
    net::OsInterfaceEntry e;
    e.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    e.address = *address;
    e.netmask = net::ipv4_of(ifa->ifa_netmask).value_or(net::Ipv4Address::broadcast());
    // An address added without a broadcast address comes back with 0.0.0.0 or itself there.
    if ((ifa->ifa_flags & IFF_BROADCAST) != 0) {
      const auto reported = net::ipv4_of(ifa->ifa_broadaddr);
      if (reported && *reported != net::Ipv4Address::any() && *reported != *address) e.broadcast = *reported;
    }
    entries.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return entries;
}

std::optional<net::Ipv4Address> first_lan_ipv4_of(std::span<const net::OsInterfaceEntry> entries) {
  for (const net::LocalIpv4Interface& i : net::keep_usable_ipv4(entries)) {
    if (!i.loopback) return i.address;
  }
  return std::nullopt;
}

std::optional<net::Ipv4Address> first_lan_ipv4() {
  const auto entries = list_os_interfaces();
  if (!entries) return std::nullopt;
  return first_lan_ipv4_of(*entries);
}

std::vector<net::SocketAddress> default_controller_targets_of(
    const std::optional<std::vector<net::OsInterfaceEntry>>& entries, std::uint16_t port) {
  std::vector<net::SocketAddress> targets{net::SocketAddress::v4(net::Ipv4Address::broadcast(), port),
                                          net::SocketAddress::v4(net::Ipv4Address::loopback(), port)};
  if (entries) {
    for (const net::LocalIpv4Interface& i : net::keep_usable_ipv4(*entries)) {
      if (!i.loopback) targets.push_back(net::SocketAddress::v4(i.broadcast, port));
    }
  }
  std::sort(targets.begin(), targets.end(), net::socket_addr_less);
  net::dedup_socket_addrs(targets);
  return targets;
}

std::vector<net::SocketAddress> default_controller_targets(std::uint16_t port) {
  return default_controller_targets_of(list_os_interfaces(), port);
}

std::string sim_host_label(const proto::MacAddress& mac) {
  return "lf-" + base::to_hex(mac);
}

net::ServicePublication sim_mdns_publication(SimDevice& device) {
  std::string name;
  std::string profile;
  {
    std::lock_guard lock(device.state_mutex);
    name = device.state.name;
    profile = device.state.profile_id;
  }
  net::ServicePublication p;
  const std::string label = sim_host_label(device.mac);
  p.service_type = std::string(kSimServiceType);
  p.instance_name = label;
  p.host_name = label + ".local.";
  if (const auto* v4 = std::get_if<net::Ipv4Address>(&device.ip)) p.addresses = {*v4};
  p.port = device.udp_port;
  p.txt = {{"fw", kSimTxtFirmware},
           {"profile", std::move(profile)},
           {"px", std::to_string(device.config.pixel_count)},
           {"name", std::move(name)},
           {"http", std::to_string(device.http_port.load())},
           {"udp", std::to_string(device.udp_port)}};
  return p;
}

void run_sim_mdns_advert(std::shared_ptr<SimDevice> device, runtime::WatchReceiver<bool> stop,
                         SimMdnsResponderFactory responder, SimWarn warn) {
  if (device->ip.is_v6()) return;
  auto daemon = responder ? responder() : net::MdnsDaemon::create();
  if (!daemon) return;
  const net::ServicePublication publication = sim_mdns_publication(*device);
  device.reset();  // the record is built once; the thread keeps nothing of the prop alive
  if (auto published = (*daemon)->publish(publication); !published) {
    const std::string line = "mDNS register failed: " + published.error();
    if (warn) {
      warn(line);
    } else {
      spdlog::warn("{}", line);
    }
  }
  // Wait for the stop signal on an executor of this thread's own.
  boost::asio::io_context io(1);
  boost::asio::co_spawn(
      io,
      [](runtime::WatchReceiver<bool> rx) -> boost::asio::awaitable<void> {
        while (!rx.value()) {
          if (!co_await rx.changed()) break;
        }
      }(std::move(stop)),
      boost::asio::detached);
  io.run();
  daemon->reset();  // withdraws the record
}

}  // namespace sim
