// NetError: the one error of the show-network library's device operations (datagram sends,
// commands, uploads, HTTP requests to props, the controller start). Eight kinds; each has a fixed
// display text, fmt_net_error(), which is what the log and the front end show.
//
// A value type: copy it, compare it, keep it. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace net {

struct NetError {
  // A socket or file failure: "io: " + the operating system's text.
  struct Io {
    std::error_code error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // The HTTP client could not complete a request: "http: " + text.
  struct Http {
    std::string text;
    friend bool operator==(const Http&, const Http&) = default;
  };
  // A prop answered with a status that is not a success; `text` is its reply:
  // "device returned " + status + ": " + text.
  struct Device {
    std::uint16_t status = 0;
    std::string text;
    friend bool operator==(const Device&, const Device&) = default;
  };
  // A wait ran out: "timeout: " + text.
  struct Timeout {
    std::string text;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  // The MAC is not in the device table; `text` is the MAC text: "unknown device " + text.
  struct UnknownDevice {
    std::string text;
    friend bool operator==(const UnknownDevice&, const UnknownDevice&) = default;
  };
  // A datagram did not encode, a reply did not read or match, or the controller refused:
  // "protocol: " + text.
  struct Protocol {
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  // The controller port is taken. The display text is `message` alone. Owner name and pid are
  // both present or both absent.
  struct PortInUse {
    std::string message;
    std::optional<std::string> owner_name;
    std::optional<std::uint32_t> owner_pid;
    std::uint16_t port = 0;
    friend bool operator==(const PortInUse&, const PortInUse&) = default;
  };
  // A prop without protected-mode support was asked for a key-protected request: the text alone.
  struct FirmwareTooOld {
    std::string text;
    friend bool operator==(const FirmwareTooOld&, const FirmwareTooOld&) = default;
  };

  // In the order of the alternatives of `detail`.
  enum class Kind : std::uint8_t { Io, Http, Device, Timeout, UnknownDevice, Protocol, PortInUse, FirmwareTooOld };

  using Detail = std::variant<Io, Http, Device, Timeout, UnknownDevice, Protocol, PortInUse, FirmwareTooOld>;
  Detail detail;

  // From any one kind: `NetError err = NetError::Timeout{"command cancelled"};`, and
  // `return std::unexpected(NetError::Protocol{...});` in a function answering
  // std::expected<T, NetError>.
  template <class K>
    requires std::is_constructible_v<Detail, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, NetError>)
  NetError(K&& kind) : detail(std::forward<K>(kind)) {}

  Kind kind() const { return static_cast<Kind>(detail.index()); }

  // The kind's fields, or null when the error is of another kind.
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&detail);
  }

  friend bool operator==(const NetError&, const NetError&) = default;
};

// The display text of `error` (see the kinds above). Numbers are written in decimal.
std::string fmt_net_error(const NetError& error);

}  // namespace net
