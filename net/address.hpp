// The one address type of the program: IPv4 and IPv6 addresses, an address without a port
// (IpAddress) and with one (SocketAddress), their texts, and the reading of address texts that
// users type. Plain values: no sockets here (the UDP socket converts to and from the system's
// sockaddr). Pure functions; any thread.
//
// Texts: "10.77.1.1", "fe80::1%2" (an IPv6 zone is its numeric interface index); with a port
// "10.77.1.1:45455", "[::1]:45455", "[fe80::1%2]:80".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace net {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};  // first octet first

  static constexpr Ipv4Address from_u32(std::uint32_t host_order) {
    return {{static_cast<std::uint8_t>(host_order >> 24), static_cast<std::uint8_t>(host_order >> 16),
             static_cast<std::uint8_t>(host_order >> 8), static_cast<std::uint8_t>(host_order)}};
  }
  constexpr std::uint32_t to_u32() const {
    return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 | std::uint32_t{octets[2]} << 8 |
           std::uint32_t{octets[3]};
  }
  static constexpr Ipv4Address any() { return {}; }
  static constexpr Ipv4Address broadcast() { return {{255, 255, 255, 255}}; }
  static constexpr Ipv4Address loopback() { return {{127, 0, 0, 1}}; }

  // Four decimal numbers 0..255 joined by dots and nothing else (no blanks, no leading zeros,
  // no other notation); none otherwise.
  static std::optional<Ipv4Address> parse(std::string_view text);
  // Dotted decimal.
  std::string to_string() const;

  // Numeric order (first octet most significant).
  friend constexpr auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope_id = 0;  // the zone (interface index), 0 when none

  static constexpr Ipv6Address any() { return {}; }
  static constexpr Ipv6Address loopback() {
    Ipv6Address a;
    a.bytes[15] = 1;
    return a;
  }
  // The usual IPv6 texts, with a numeric zone ("fe80::1%2") only when `zone_allowed`; none
  // otherwise.
  static std::optional<Ipv6Address> parse(std::string_view text, bool zone_allowed);
  // The usual compressed text, then "%zone" when there is one; no brackets.
  std::string to_string() const;
  friend constexpr auto operator<=>(const Ipv6Address&, const Ipv6Address&) = default;
};

struct SocketAddress;

// An IPv4 or IPv6 address without a port. A std::variant, so std::get_if and std::visit apply.
struct IpAddress : std::variant<Ipv4Address, Ipv6Address> {
  using variant::variant;
  IpAddress() = default;

  static constexpr IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4Address{{a, b, c, d}};
  }
  // The whole text as an address literal: IPv4 as Ipv4Address::parse reads it, else IPv6 without
  // a zone; no brackets, no port, nothing trimmed. None for anything else (a host name too).
  static std::optional<IpAddress> parse(std::string_view text);
  bool is_v6() const { return std::holds_alternative<Ipv6Address>(*this); }
  // The same version and bytes; an IPv6 zone does not count.
  bool same_host(const IpAddress& other) const;
  SocketAddress with_port(std::uint16_t port) const;
  // "10.77.1.1", "fe80::1%2".
  std::string to_string() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An IPv4 or IPv6 address with a port.
struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  static SocketAddress v4(Ipv4Address address, std::uint16_t port) { return {address, port}; }
  static SocketAddress v6(Ipv6Address address, std::uint16_t port) { return {address, port}; }

  bool is_v6() const { return ip.is_v6(); }
  // "10.77.1.1:45455", "[::1]:45455", "[fe80::1%2]:80".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

inline SocketAddress IpAddress::with_port(std::uint16_t port) const {
  return {*this, port};
}

// An address a user typed. Trims the text (Unicode white space), then: "a.b.c.d:port" or
// "[v6]:port" (an IPv6 zone allowed) keeps its port; an empty text is 255.255.255.255; a bare
// IPv4 or IPv6 address (no zone) takes `default_port`. Anything else fails with "bad IP "
// followed by the trimmed text.
std::expected<SocketAddress, std::string> parse_ip_with_default_port(std::string_view text,
                                                                     std::uint16_t default_port);

}  // namespace net
