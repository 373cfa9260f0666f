// NetError: the one error of the show-network library's device operations (datagram sends,
// commands, uploads, HTTP requests to props, the controller start). Eight kinds; each has a fixed
// display text, fmt_net_error(), which is what the log and the front end show.
//
// A value type: copy it, compare it, keep it. Safe to use from any thread.
#pragma once

#include "base/variant_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace net {

struct NetErrorKinds {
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
};
struct NetError
    : NetErrorKinds,
      base::VariantError<NetError, NetErrorKinds::Io, NetErrorKinds::Http, NetErrorKinds::Device,
                         NetErrorKinds::Timeout, NetErrorKinds::UnknownDevice, NetErrorKinds::Protocol,
                         NetErrorKinds::PortInUse, NetErrorKinds::FirmwareTooOld> {
  using VariantError::VariantError;

  // In the order of the kinds above.
  enum class Kind : std::uint8_t {
    Io,
    Http,
    Device,
    Timeout,
    UnknownDevice,
    Protocol,
    PortInUse,
    FirmwareTooOld
  };
  Kind kind() const { return static_cast<Kind>(index()); }
};

// The display text of `error` (see the kinds above). Numbers are written in decimal.
std::string fmt_net_error(const NetError& error);

}  // namespace net
