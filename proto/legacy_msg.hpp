// The short UTF-8 text messages that props on the old firmware line send and receive in UDP
// datagrams of their own, without the show-network header.
//
// Contract:
// - parse_legacy_message reads one received datagram; every failure is
//   DecodeError::LegacyUnrecognised. fmt_legacy_message writes the text a prop expects, and what it
//   writes parses back to the same message.
// - Pure functions: no I/O, no shared state, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "proto/mac.hpp"
#include "proto/wire.hpp"

namespace proto {

struct LegacyMessage {
  struct Number {  // decimal digits
    std::uint64_t value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct P {  // "P/" and decimal digits
    std::uint64_t value = 0;
    friend bool operator==(const P&, const P&) = default;
  };
  struct C {  // "C/" and decimal digits
    std::uint64_t value = 0;
    friend bool operator==(const C&, const C&) = default;
  };
  struct S {  // "S/first/second"; first holds no "/", either may be empty
    std::string first;
    std::string second;
    friend bool operator==(const S&, const S&) = default;
  };
  struct Mac {  // the 17-character colon form
    MacAddress mac{};
    friend bool operator==(const Mac&, const Mac&) = default;
  };

  using Variant = std::variant<Number, P, C, S, Mac>;
  Variant value;

  template <AlternativeOf<Variant> T>
  LegacyMessage(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit from each alternative

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const LegacyMessage&, const LegacyMessage&) = default;
};

// The bytes of one received datagram: UTF-8, trimmed of white space and NUL characters at both
// ends, 1 to 256 bytes. Every failure is LegacyUnrecognised.
std::expected<LegacyMessage, DecodeError> parse_legacy_message(std::span<const std::uint8_t> bytes);

// The text of a message: digits, "P/{}", "C/{}", "S/{}/{}", or format_mac.
std::string fmt_legacy_message(const LegacyMessage& message);

}  // namespace proto
