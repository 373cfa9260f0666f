// What puts a simulated prop on the network: its UDP socket, the address it reports, the default
// controller targets of its HELLOs, and its mDNS advertisement under the props' service type.
//
// The socket and interface functions are stateless and may run on any thread; they block briefly
// (system calls). run_sim_mdns_advert is the body of a thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/addr_lists.hpp"
#include "net/address.hpp"
#include "net/mdns.hpp"
#include "net/udp_socket.hpp"
#include "proto/mac.hpp"
#include "runtime/watch.hpp"

namespace sim {

class SimDevice;

inline constexpr int kSimReceiveBufferBytes = 262'144;
inline constexpr std::string_view kSimServiceType = "_lumaforge._udp.local.";
inline constexpr const char* kSimTxtFirmware = "3.2.0";

// A UDP socket of the address's family bound to it: close-on-exec, SO_REUSEADDR on a given port and
// SO_BROADCAST (a failure of either is the error), a 256 KiB receive buffer asked for (a refusal is
// ignored). On port 0 the port is one no other socket holds.
std::expected<net::UdpSocket, std::error_code> open_sim_udp_socket(const net::SocketAddress& address);

// The machine's interface entries in the order the system lists them; none when the list cannot
// be read.
std::optional<std::vector<net::OsInterfaceEntry>> list_os_interfaces();

// The first IPv4 address in list order outside 127.0.0.0/8 and 169.254.0.0/16.
std::optional<net::Ipv4Address> first_lan_ipv4_of(std::span<const net::OsInterfaceEntry> entries);
std::optional<net::Ipv4Address> first_lan_ipv4();

// 255.255.255.255 and 127.0.0.1, plus the broadcast address of every non-loopback IPv4 interface
// (the reported one, else the address with all host bits set), all on `port`; sorted, without
// repeats. Without an interface list only the two fixed entries.
std::vector<net::SocketAddress> default_controller_targets_of(
    const std::optional<std::vector<net::OsInterfaceEntry>>& entries, std::uint16_t port);
std::vector<net::SocketAddress> default_controller_targets(std::uint16_t port);

// "lf-" and the MAC as 12 lowercase hexadecimal digits.
std::string sim_host_label(const proto::MacAddress& mac);

// The prop's mDNS record: instance = host label, host = label + ".local.", its own IPv4 address,
// its UDP port and the TXT entries fw, profile, px, name, http, udp in this order. Reads the name
// and profile id under `state`.
net::ServicePublication sim_mdns_publication(SimDevice& device);

// The responder the advertisement registers with; the program's is net::MdnsDaemon::create.
using SimMdnsResponderFactory = std::function<std::expected<std::unique_ptr<net::MdnsDaemon>, std::string>()>;
// Where the advertisement's warnings go; empty: spdlog at warning level.
using SimWarn = std::function<void(std::string_view)>;

// Thread body: registers the prop's record once (a later rename is not announced) and keeps it
// until `stop` changes or its sender is gone, then withdraws it. An IPv6 prop or a responder that
// cannot be reached gives no advertisement; a failed registration is logged "mDNS register failed:
// ..." and the thread still waits for `stop`.
void run_sim_mdns_advert(std::shared_ptr<SimDevice> device, runtime::WatchReceiver<bool> stop,
                         SimMdnsResponderFactory responder = {}, SimWarn warn = {});

}  // namespace sim
