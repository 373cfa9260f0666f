#include "records/helpers.hpp"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>

#include "base/utf8.hpp"

namespace records {

std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000u + static_cast<std::uint64_t>(rest.count());
}

std::uint64_t unix_time_ms() { return unix_time_ms(std::chrono::system_clock::now()); }

namespace {

std::optional<SocketAddress> parse_v4(std::string_view text) {
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  SocketAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.address.data()) != 1) return std::nullopt;
  return a;
}

// An IPv6 address, with an optional numeric zone ("%2") when `zone_allowed`.
std::optional<SocketAddress> parse_v6(std::string_view text, bool zone_allowed) {
  SocketAddress a;
  a.v6 = true;
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (!zone_allowed) return std::nullopt;
    const std::string_view zone = text.substr(percent + 1);
    const auto r = std::from_chars(zone.data(), zone.data() + zone.size(), a.scope_id);
    if (zone.empty() || r.ec != std::errc{} || r.ptr != zone.data() + zone.size()) return std::nullopt;
    text = text.substr(0, percent);
  }
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  if (::inet_pton(AF_INET6, s.c_str(), a.address.data()) != 1) return std::nullopt;
  return a;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return port;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  std::optional<SocketAddress> a;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    a = parse_v6(host.substr(1, host.size() - 2), true);
  } else {
    a = parse_v4(host);
  }
  if (a) a->port = *port;
  return a;
}

}  // namespace

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), buf, sizeof buf);
  if (!v6) return std::string(buf) + ":" + std::to_string(port);
  std::string out = "[" + std::string(buf);
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  return out + "]:" + std::to_string(port);
}

std::expected<SocketAddress, std::string> parse_ip_with_default_port(std::string_view text,
                                                                     std::uint16_t default_port) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (auto a = parse_socket_address(trimmed)) return *a;
  std::optional<SocketAddress> a;
  if (trimmed.empty()) {
    a = SocketAddress{};
    a->address[0] = a->address[1] = a->address[2] = a->address[3] = 255;
  } else {
    a = parse_v4(trimmed);
    if (!a) a = parse_v6(trimmed, false);
  }
  if (!a) return std::unexpected("bad IP " + std::string(trimmed));
  a->port = default_port;
  return *a;
}

std::string default_show_name() { return "Show"; }

std::string show_name_from_stem(const std::filesystem::path& stem) {
  std::string out;
  base::append_utf8_lossy(out, stem.native());
  return out;
}

NextItem deadline_after_ms(std::uint64_t current, After after, std::uint32_t gap_ms,
                           std::chrono::steady_clock::time_point now) {
  NextItem next{current + 1, std::nullopt};
  if (after == After::auto_advance) next.deadline = now + std::chrono::milliseconds(gap_ms);
  return next;
}

}  // namespace records
