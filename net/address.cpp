/*
 * Reads address texts into values and writes them back. The entry for typed text is
 * parse_ip_with_default_port, which tries the form with a port, then the empty text, then a bare
 * address, each through the stricter parsers above it. Those parsers report failure as an empty
 * optional, and only the entry function turns it into an error text.
 */
#include "net/address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "base/utf8.hpp"

namespace net {

namespace {

// The whole text must be the number: "80x" stops before the end and 65536 does not fit, so both
// give none. Leading zeros are accepted, so "0080" is 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return port;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> parse_with_port(std::string_view text) {
  // The last colon, since IPv6 has colons of its own: "[::1]:80" splits into "[::1]" and "80". A
  // bare "::1" splits into ":" and "1", and ":" is no host, so the caller goes on to read it as an
  // address without a port.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  // The size test comes first because ":80" leaves an empty host, on which front() must not be
  // called.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (auto v6 = Ipv6Address::parse(host.substr(1, host.size() - 2), true))
      return SocketAddress::v6(*v6, *port);
    return std::nullopt;
  }
  if (auto v4 = Ipv4Address::parse(host)) return SocketAddress::v4(*v4, *port);
  return std::nullopt;
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view text) {
  Ipv4Address address;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Reads up to four digits so that a fourth is noticed and refused below; the cap also keeps
    // the value under 10000, far from overflow.
    while (at + digits < text.size() && text[at + digits] >= '0' && text[at + digits] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at + digits] - '0');
      ++digits;
    }
    // A single "0" passes, while "01", "256" and an empty part as in "1..2.3" fail.
    if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0') || value > 255) return std::nullopt;
    address.octets[i] = static_cast<std::uint8_t>(value);
    at += digits;
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::string Ipv4Address::to_string() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

std::optional<Ipv6Address> Ipv6Address::parse(std::string_view text, bool zone_allowed) {
  Ipv6Address a;
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (!zone_allowed) return std::nullopt;
    const std::string_view zone = text.substr(percent + 1);
    const auto r = std::from_chars(zone.data(), zone.data() + zone.size(), a.scope_id);
    // The zone must be a number to its end, so "fe80::1%" and "fe80::1%eth0" give none. "%0" is
    // accepted and equals having no zone.
    if (zone.empty() || r.ec != std::errc{} || r.ptr != zone.data() + zone.size()) return std::nullopt;
    text = text.substr(0, percent);
  }
  // INET6_ADDRSTRLEN counts the terminating zero, so a text of that length or more cannot be a
  // valid address. The copy that follows supplies the terminator inet_pton needs and a string_view
  // lacks.
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  in6_addr raw{};
  if (::inet_pton(AF_INET6, s.c_str(), &raw) != 1) return std::nullopt;
  std::memcpy(a.bytes.data(), raw.s6_addr, a.bytes.size());
  return a;
}

std::string Ipv6Address::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  in6_addr raw;
  std::memcpy(raw.s6_addr, bytes.data(), bytes.size());
  ::inet_ntop(AF_INET6, &raw, text, sizeof text);
  std::string out = text;
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4 = Ipv4Address::parse(text)) return IpAddress(*v4);
  if (auto v6 = Ipv6Address::parse(text, false)) return IpAddress(*v6);
  return std::nullopt;
}

bool IpAddress::same_host(const IpAddress& other) const {
  const auto* a6 = std::get_if<Ipv6Address>(this);
  const auto* b6 = std::get_if<Ipv6Address>(&other);
  // fe80::1%2 and fe80::1%3 are the same host here, though operator== tells them apart.
  if (a6 != nullptr && b6 != nullptr) return a6->bytes == b6->bytes;
  if (a6 == nullptr && b6 == nullptr) return std::get<Ipv4Address>(*this) == std::get<Ipv4Address>(other);
  return false;
}

std::string IpAddress::to_string() const {
  return std::visit([](const auto& a) { return a.to_string(); }, static_cast<const variant&>(*this));
}

std::string SocketAddress::to_string() const {
  // The brackets keep the port's colon apart from those of the address.
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

std::expected<SocketAddress, std::string> parse_ip_with_default_port(std::string_view text,
                                                                     std::uint16_t default_port) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (auto a = parse_with_port(trimmed)) return *a;
  // Must come before the bare address is tried, as that parser refuses an empty text.
  if (trimmed.empty()) return SocketAddress::v4(Ipv4Address::broadcast(), default_port);
  if (auto ip = IpAddress::parse(trimmed)) return ip->with_port(default_port);
  return std::unexpected("bad IP " + std::string(trimmed));
}

}  // namespace net
