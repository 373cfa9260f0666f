// Small helpers that many modules share: address texts with a default port, the fallback names of
// imported shows, and the set-list step past an ended item. All pure (the clock is injected); any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace records {

// An IPv4 or IPv6 address with a port, as plain data (no sockets here).
struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4: the first 4 bytes, network order
  std::uint32_t scope_id = 0;              // IPv6 zone, 0 when none
  std::uint16_t port = 0;

  // "1.2.3.4:6454", "[::1]:6454", "[fe80::1%2]:80".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Trims the text (Unicode white space), then: "a.b.c.d:port" or "[v6]:port" keeps its port; an
// empty text is 255.255.255.255; a bare IPv4 or IPv6 address takes `default_port`. Anything else
// fails with "bad IP " followed by the trimmed text (the message of an `other` error).
std::expected<SocketAddress, std::string> parse_ip_with_default_port(std::string_view text,
                                                                     std::uint16_t default_port);

// "Show": the name of an imported show whose file has no name at all.
std::string default_show_name();

// A file-name stem (native path text: bytes on this platform) as UTF-8: every ill-formed part,
// such as an unpaired UTF-16 surrogate, becomes U+FFFD; everything else is copied unchanged.
std::string show_name_from_stem(const std::filesystem::path& stem);

// How a set list moves on past an item that has ended.
enum class After : std::uint8_t {
  go,            // wait for GO
  auto_advance,  // move on by itself after the item's gap
};

struct NextItem {
  std::uint64_t index = 0;
  std::optional<base::MonoInstant> deadline;  // none: wait for GO
  friend bool operator==(const NextItem&, const NextItem&) = default;
};

// The step past the ended item `current`: the next index, and for After::auto_advance the
// clock's instant now plus gap_ms milliseconds.
NextItem deadline_after_ms(std::uint64_t current, After after, std::uint32_t gap_ms,
                           const base::MonotonicClock& clock);

}  // namespace records
