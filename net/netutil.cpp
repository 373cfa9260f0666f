/*
 * Wraps UDP sockets and the questions around them: opening and binding, finding which process
 * holds a port, and listing local IPv4 addresses and broadcast targets. Addresses cross into the
 * system's form through one pair of converters, and failures come back as error codes taken from
 * errno. When the controller's port cannot be bound, the kernel's socket tables give the socket's
 * inode, the open files of the processes give the pid, and the explain functions turn that into a
 * message. The only state is the descriptor each UdpSocket owns.
 */
#include "net/netutil.hpp"

#include "base/ascii.hpp"
#include "base/file.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace net {

namespace {

// Reads errno, so it has to come right after the failed call. In a return statement it still runs
// before local sockets are closed, whose close could overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// ---- addresses <-> sockaddr

struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Fills a structure of the right family and copies it into the general storage. The length is that
// of the family's own structure, not of the storage, as bind and sendto expect. Port and IPv4
// address go from host to network order; IPv6 bytes are already in that order.
RawAddress to_raw(const SocketAddress& address) {
  RawAddress raw;
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    in.sin_addr.s_addr = htonl(v4->to_u32());
    std::memcpy(&raw.storage, &in, sizeof in);
    raw.length = sizeof in;
  } else {
    const auto& v6 = std::get<Ipv6Address>(address.ip);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(in6.sin6_addr.s6_addr, v6.bytes.data(), 16);
    in6.sin6_scope_id = v6.scope_id;
    std::memcpy(&raw.storage, &in6, sizeof in6);
    raw.length = sizeof in6;
  }
  return raw;
}

// The reverse of to_raw. The family field decides how the bytes are read, and a family other than
// IPv4 or IPv6 gives nullopt, which the callers report as address_family_not_supported.
std::optional<SocketAddress> from_raw(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    return SocketAddress::v4(Ipv4Address::from_u32(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &storage, sizeof in6);
    Ipv6Address v6;
    std::memcpy(v6.bytes.data(), in6.sin6_addr.s6_addr, 16);
    v6.scope_id = in6.sin6_scope_id;
    return SocketAddress::v6(v6, ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

std::optional<Ipv4Address> ipv4_of(const sockaddr* sa) {
  // Interfaces without an address come with a null pointer, and other families share the same
  // list; both give nullopt, so callers can pass entries unchecked.
  if (sa == nullptr || sa->sa_family != AF_INET) return std::nullopt;
  sockaddr_in in;
  std::memcpy(&in, sa, sizeof in);
  return Ipv4Address::from_u32(ntohl(in.sin_addr.s_addr));
}

// ---- socket set-up

int set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

std::expected<UdpSocket, std::error_code> new_udp_socket(const SocketAddress& address) {
  // SOCK_CLOEXEC keeps the descriptor out of started programs, which would otherwise hold the port
  // after this process closes it. The returned UdpSocket owns the descriptor, so later error
  // returns close it.
  const int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(last_error());
  return UdpSocket(fd);
}

// Only the broadcast permission is essential: without SO_BROADCAST the system refuses sends to a
// broadcast address.
std::expected<void, std::error_code> allow_broadcast_and_size_buffers(const UdpSocket& socket) {
  if (set_int_option(socket.native_handle(), SOL_SOCKET, SO_BROADCAST, 1) != 0) {
    return std::unexpected(last_error());
  }
  // Refused sizes leave the defaults.
  (void)set_int_option(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, kSocketBufferBytes);
  (void)set_int_option(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, kSocketBufferBytes);
  return {};
}

std::expected<void, std::error_code> bind_to(const UdpSocket& socket, const SocketAddress& address) {
  const RawAddress raw = to_raw(address);
  if (::bind(socket.native_handle(), raw.get(), raw.length) != 0) return std::unexpected(last_error());
  return {};
}

// The device that carries `address` (its name without an alias label), when it is local.
std::optional<std::string> device_of(Ipv4Address address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> device;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name != nullptr && ipv4_of(ifa->ifa_addr) == address) {
      std::string name = ifa->ifa_name;
      if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
      device = std::move(name);
      break;
    }
  }
  ::freeifaddrs(list);
  return device;
}

// ---- port owners

std::optional<std::string> read_link(const std::filesystem::path& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::uint64_t> parse_u64(std::string_view text, int base) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be digits: "12x" is refused because parsing stops early, and so are an
  // empty text, a sign, a "0x" prefix and a number beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The file name of a process's executable: the link's last path element, without the marker the
// kernel appends for a deleted file.
std::string executable_name(const std::string& link) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  // "/opt/app (deleted)" becomes "app".
  std::string name = link.substr(link.find_last_of('/') + 1);
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

std::string owner_label(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Tests run in order and the first hit decides, on any part of the lower-cased name.
  if (has("lf-atelier") || has("lumaforge") || has("lf-stagehand")) {
    return "another Lumaforge Atelier/Stagehand instance";
  }
  if (has("propconductor") || has("cuewright")) return "the old Propconductor / Cuewright";
  if (has("lf-sim")) return "lf-sim";
  return "another program";
}

}  // namespace

// ---- UdpSocket

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken over, and other is left with -1 so
    // that its destructor closes nothing. The self check keeps an assignment to itself from
    // closing the socket.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Tells which port the system picked after a bind to port 0.
std::expected<SocketAddress, std::error_code> UdpSocket::local_address() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(last_error());
  }
  auto address = from_raw(storage);
  if (!address) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return *address;
}

std::expected<std::size_t, std::error_code> UdpSocket::send_to(std::span<const std::uint8_t> datagram,
                                                               const SocketAddress& to) const {
  const RawAddress raw = to_raw(to);
  const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, raw.get(), raw.length);
  if (sent < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(sent);
}

// Waits for one datagram, starting again when a signal interrupts the wait. A datagram longer than
// the buffer is cut to its size, so the buffer should hold the largest one expected. A timeout set
// by set_receive_timeout comes back as an error, with errno's would-block code.
std::expected<UdpSocket::Received, std::error_code> UdpSocket::receive_from(std::span<std::uint8_t> buffer) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ssize_t got;
  do {
    got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(last_error());
  auto from = from_raw(storage);
  if (!from) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return Received{static_cast<std::size_t>(got), *from};
}

std::expected<void, std::error_code> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) const {
  timeval tv{};
  // Splits into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A timeout of 0
  // means wait without limit to the system, not return at once.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

// ---- opening sockets

std::expected<UdpSocket, std::error_code> open_udp_socket(const SocketAddress& address, bool reuse) {
  auto socket = new_udp_socket(address);
  if (!socket) return socket;
  // Address reuse only counts if set before the bind, so the order of these steps matters.
  if (reuse && set_int_option(socket->native_handle(), SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    return std::unexpected(last_error());
  }
  if (auto ok = allow_broadcast_and_size_buffers(*socket); !ok) return std::unexpected(ok.error());
  if (auto ok = bind_to(*socket, address); !ok) return std::unexpected(ok.error());
  return socket;
}

// Binds without address reuse, so that a port held by another program shows up as an error instead
// of being shared. The error kind separates a taken port, for which the caller can look up an
// owner, from other failures.
std::expected<UdpSocket, BindError> bind_controller_port(const SocketAddress& address) {
  auto other = [](std::error_code ec) { return std::unexpected(BindError{BindError::Kind::Other, ec}); };
  // Port 0 asks the system for a free port, so there is no fixed port to clash over; the given
  // address is bound as it is.
  if (address.port == 0) {
    auto socket = open_udp_socket(address, false);
    if (!socket) return other(socket.error());
    return std::move(*socket);
  }
  auto socket = new_udp_socket(address);
  if (!socket) return other(socket.error());
  if (auto ok = allow_broadcast_and_size_buffers(*socket); !ok) return other(ok.error());

  SocketAddress bind_address = address;
  const auto* v4 = std::get_if<Ipv4Address>(&address.ip);
  if (v4 != nullptr && *v4 != Ipv4Address::any()) {
    // One local address asked: the wildcard, restricted to that address's interface, so that the
    // interface's broadcasts arrive too. Without the restriction, the address itself.
    if (auto device = device_of(*v4)) {
      if (::setsockopt(socket->native_handle(), SOL_SOCKET, SO_BINDTODEVICE, device->c_str(),
                       static_cast<socklen_t>(device->size())) == 0) {
        bind_address = SocketAddress::v4(Ipv4Address::any(), address.port);
      }
    }
  }
  if (auto ok = bind_to(*socket, bind_address); !ok) {
    // The comparison with std::errc maps the system's code to its portable meaning. A denied bind
    // counts as taken too; the code is passed along, so the two can still be told apart.
    const bool in_use = ok.error() == std::errc::address_in_use || ok.error() == std::errc::permission_denied;
    return std::unexpected(BindError{in_use ? BindError::Kind::AddressInUse : BindError::Kind::Other, ok.error()});
  }
  return std::move(*socket);
}

// ---- port owners

std::vector<ProcUdpSocket> parse_proc_net_udp(std::string_view table) {
  // Reads the text of /proc/net/udp or udp6. The first line is the heading and is dropped; lines
  // that are too short or do not parse are skipped, so one odd row does not lose the others.
  std::vector<ProcUdpSocket> rows;
  std::size_t line_start = 0;
  bool heading = true;
  while (line_start < table.size()) {
    std::size_t line_end = table.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = table.size();
    std::string_view line = table.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (std::exchange(heading, false)) continue;

    // Fields: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Runs of spaces separate the fields, and reading stops after the tenth, the inode, since
    // nothing later is used.
    while (at < line.size() && fields.size() < 10) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t end = at;
      while (end < line.size() && line[end] != ' ') ++end;
      if (end > at) fields.push_back(line.substr(at, end - at));
      at = end;
    }
    if (fields.size() < 10) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is hexadecimal and the inode decimal: "0100007F:1F90" gives port 8080.
    auto port = parse_u64(local.substr(colon + 1), 16);
    auto inode = parse_u64(fields[9], 10);
    // Inode 0 belongs to no open file, so no process could be found for it.
    if (!port || *port > 0xFFFF || !inode || *inode == 0) continue;
    rows.push_back({static_cast<std::uint16_t>(*port), *inode});
  }
  return rows;
}

// Works in two passes: first the inodes of the sockets on the port, then every process's open
// files to see who holds them. The root is a parameter, so any directory laid out like /proc will
// do. Nullopt means that no socket is on the port or that its holder could not be seen.
std::optional<PortOwner> udp_port_owner_in(const std::filesystem::path& proc_root, std::uint16_t port) {
  // The sockets on the port, in table order.
  std::vector<std::uint64_t> inodes;
  for (const char* table : {"net/udp", "net/udp6"}) {
    for (const auto& row : parse_proc_net_udp(base::read_file(proc_root / table).value_or(""))) {
      if (row.local_port == port) inodes.push_back(row.inode);
    }
  }
  if (inodes.empty()) return std::nullopt;

  // Who has them open (the lowest pid per socket).
  std::map<std::uint64_t, std::uint32_t> holder;
  std::error_code ec;
  // Processes may end during the walk and others' files may be unreadable; the error_code forms
  // turn both into a skipped entry instead of an exception.
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_u64(it->path().filename().string(), 10);
    if (!pid || *pid > UINT32_MAX) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      auto link = read_link(fd->path());
      if (!link || !link->starts_with("socket:[") || !link->ends_with("]")) continue;
      // Cuts the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
      // characters, so 5 are taken from position 8.
      auto inode = parse_u64(std::string_view(*link).substr(8, link->size() - 9), 10);
      if (!inode || std::find(inodes.begin(), inodes.end(), *inode) == inodes.end()) continue;
      auto [slot, inserted] = holder.try_emplace(*inode, static_cast<std::uint32_t>(*pid));
      // A forked child shares its parent's socket and directory order is not fixed; taking the
      // smallest pid makes the answer the same on each run.
      if (!inserted) slot->second = std::min(slot->second, static_cast<std::uint32_t>(*pid));
    }
  }

  for (std::uint64_t inode : inodes) {
    auto found = holder.find(inode);
    // A socket without a visible holder is passed over, so a later one on the same port can still
    // give the answer.
    if (found == holder.end()) continue;
    const std::uint32_t pid = found->second;
    auto exe = read_link(proc_root / std::to_string(pid) / "exe");
    // The link may be unreadable even though the pid is known; the owner is then reported as
    // "unknown".
    std::string name = exe ? executable_name(*exe) : std::string();
    return PortOwner{pid, name.empty() ? "unknown" : name};
  }
  return std::nullopt;
}

std::optional<PortOwner> udp_port_owner(std::uint16_t port) { return udp_port_owner_in("/proc", port); }

// With an owner, the label is followed by the raw name and pid, as in "another program (foo, PID
// 42)". Without one, the text names the likeliest holders.
std::string explain_port_owner(std::uint16_t port, const std::optional<PortOwner>& owner) {
  std::string who =
      owner ? owner_label(owner->name) + " (" + owner->name + ", PID " + std::to_string(owner->pid) + ")"
            : "another program (most likely another Lumaforge Atelier/Stagehand instance or the old Propconductor)";
  return "UDP port " + std::to_string(port) + " is already in use by " + who +
         ". Close it and start the live connection again \u2014 until then devices cannot be discovered.";
}

std::string explain_reserved_port(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "UDP port " + p +
         " is reserved by Windows (no program holds it; Hyper-V/WSL/Docker port exclusions). Check with "
         "`netsh int ipv4 show excludedportrange protocol=udp`, then free it (e.g. `net stop winnat`, "
         "`netsh int ipv4 add excludedportrange protocol=udp startport=" +
         p +
         " numberofports=1`, `net start winnat` as administrator) \u2014 until then devices cannot be discovered "
         "by broadcast.";
}

// ---- interfaces

std::vector<InterfaceAddr> select_ipv4_addresses(std::vector<InterfaceAddr> addresses) {
  std::erase_if(addresses, [](const InterfaceAddr& a) {
    return a.address == Ipv4Address::any() || (a.address.octets[0] == 169 && a.address.octets[1] == 254);
  });
  // std::unique below removes only neighbours, so equal addresses must be sorted together first.
  // Stability keeps the entry listed first.
  std::stable_sort(addresses.begin(), addresses.end(), [](const InterfaceAddr& a, const InterfaceAddr& b) {
    if (a.loopback != b.loopback) return !a.loopback;
    return a.address < b.address;
  });
  auto last = std::unique(addresses.begin(), addresses.end(),
                          [](const InterfaceAddr& a, const InterfaceAddr& b) { return a.address == b.address; });
  addresses.erase(last, addresses.end());
  return addresses;
}

std::vector<Ipv4Address> broadcast_addresses_of(std::span<const InterfaceAddr> addresses) {
  std::vector<Ipv4Address> targets;
  for (const auto& a : addresses) {
    // Loopback and single-host entries have no network to reach by broadcast.
    if (!a.loopback && a.netmask != Ipv4Address::broadcast()) targets.push_back(a.broadcast);
  }
  // The limited broadcast is added whatever the input, so the result has at least this one entry
  // even for an empty list.
  targets.push_back(Ipv4Address::broadcast());
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

// Copies what it needs out of the system's list, name included, before that list is freed.
std::vector<InterfaceAddr> local_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddr> found;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    auto address = ipv4_of(ifa->ifa_addr);
    if (!address) continue;
    InterfaceAddr entry;
    entry.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    entry.address = *address;
    // Without a netmask the entry counts as a single host and gets no broadcast target.
    entry.netmask = ipv4_of(ifa->ifa_netmask).value_or(Ipv4Address::broadcast());
    // An address added without a broadcast address comes back with the address itself (or
    // 0.0.0.0) in its place: that is none reported.
    std::optional<Ipv4Address> reported;
    // The field is shared with the peer address of point-to-point links, so it means a broadcast
    // address only when the flag is set.
    if ((ifa->ifa_flags & IFF_BROADCAST) != 0) reported = ipv4_of(ifa->ifa_broadaddr);
    entry.broadcast = reported && *reported != Ipv4Address::any() && *reported != *address
                          ? *reported
                          : Ipv4Address::from_u32(address->to_u32() | ~entry.netmask.to_u32());
    entry.loopback = address->octets[0] == 127;
    found.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return select_ipv4_addresses(std::move(found));
}

std::vector<Ipv4Address> local_broadcast_addresses() { return broadcast_addresses_of(local_ipv4_addresses()); }

// ---- small helpers

std::string_view radio_mode_text(RadioMode mode) {
  // The switch has no default, so compilers can warn when a mode is added; the return after it
  // covers values outside the enum.
  switch (mode) {
    case RadioMode::Wifi:
      return "wifi";
    case RadioMode::Espnow:
      return "espnow";
    case RadioMode::Showbox:
      return "showbox";
  }
  return "wifi";
}

// Reads info["radio"]["mode"], checking each level's type first, so a reply of any shape gives
// nullopt and no exception.
std::optional<RadioMode> radio_mode_of_info(const nlohmann::json& info) {
  if (!info.is_object()) return std::nullopt;
  auto radio = info.find("radio");
  if (radio == info.end() || !radio->is_object()) return std::nullopt;
  auto mode = radio->find("mode");
  if (mode == radio->end() || !mode->is_string()) return std::nullopt;
  const auto& text = mode->get_ref<const std::string&>();
  // Compares with the texts of radio_mode_text, so both directions share one spelling; the match
  // is exact, and "WiFi" gives nullopt.
  for (RadioMode m : {RadioMode::Showbox, RadioMode::Espnow, RadioMode::Wifi}) {
    if (text == radio_mode_text(m)) return m;
  }
  return std::nullopt;
}

}  // namespace net
