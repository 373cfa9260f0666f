// Every kind of NetError with its display text.
#include "net/net_error.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <system_error>

namespace {

using net::NetError;

struct DisplayCase {
  NetError error;
  NetError::Kind kind;
  std::string text;
};

// The first Io text is taken from the library's own message, as its wording depends on the
// platform. An empty Device message still leaves "device returned 500: " with the trailing blank.
// PortInUse shows its message without a prefix, so the owner and port fields stay out of the text
// unless the message itself names them.
const DisplayCase kDisplayCases[] = {
    {NetError::Io{std::make_error_code(std::errc::address_in_use)}, NetError::Kind::Io,
     "io: " + std::make_error_code(std::errc::address_in_use).message()},
    {NetError::Io{std::error_code(EACCES, std::system_category())}, NetError::Kind::Io,
     "io: Permission denied"},
    {NetError::Http{"connection refused"}, NetError::Kind::Http, "http: connection refused"},
    {NetError::Device{409, "busy"}, NetError::Kind::Device, "device returned 409: busy"},
    {NetError::Device{500, ""}, NetError::Kind::Device, "device returned 500: "},
    {NetError::Timeout{"no ACK from 02:11:22:AA:BB:CC after 10 attempts"}, NetError::Kind::Timeout,
     "timeout: no ACK from 02:11:22:AA:BB:CC after 10 attempts"},
    {NetError::Timeout{"command cancelled"}, NetError::Kind::Timeout, "timeout: command cancelled"},
    {NetError::UnknownDevice{"02:11:22:AA:BB:CC"}, NetError::Kind::UnknownDevice,
     "unknown device 02:11:22:AA:BB:CC"},
    {NetError::Protocol{"reply did not match"}, NetError::Kind::Protocol, "protocol: reply did not match"},
    {NetError::PortInUse{"UDP port 45455 is already in use by lf-sim (lf-sim, PID 7).", "lf-sim", 7u, 45455},
     NetError::Kind::PortInUse, "UDP port 45455 is already in use by lf-sim (lf-sim, PID 7)."},
    {NetError::PortInUse{"taken", std::nullopt, std::nullopt, 45455}, NetError::Kind::PortInUse, "taken"},
    {NetError::FirmwareTooOld{"firmware too old for protected mode"}, NetError::Kind::FirmwareTooOld,
     "firmware too old for protected mode"},
};

TEST(NetError, DisplayTextOfEveryKind) {
  for (const auto& c : kDisplayCases) {
    // Puts the expected text into any failure message, which tells the rows of the table apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(net::fmt_net_error(c.error), c.text);
  }
}

TEST(NetError, KindsCarryTheirFieldsAndTravelInExpected) {
  // std::unexpected deduces PortInUse here, so this return compiles only while PortInUse converts
  // implicitly to NetError.
  auto fails = []() -> std::expected<int, NetError> {
    return std::unexpected(NetError::PortInUse{"m", "lf-sim", 42u, 45455});
  };
  auto result = fails();
  // Has to stop the test on a value, since error() on an expected that holds a value is undefined.
  ASSERT_FALSE(result);
  const auto* in_use = result.error().get_if<NetError::PortInUse>();
  ASSERT_NE(in_use, nullptr);
  EXPECT_EQ(in_use->port, 45455);
  EXPECT_EQ(in_use->owner_pid, 42u);
  // Asking for a kind the error does not hold gives null, not a failure.
  EXPECT_EQ(result.error().get_if<NetError::Io>(), nullptr);

  NetError io = NetError::Io{std::make_error_code(std::errc::address_in_use)};
  EXPECT_EQ(io.get_if<NetError::Io>()->error, std::errc::address_in_use);
  // Both sides are of kind Io, so they can differ only through the code inside: equality compares
  // the fields as well as the kind.
  EXPECT_NE(io, NetError(NetError::Io{std::make_error_code(std::errc::permission_denied)}));
  EXPECT_EQ(NetError(NetError::Device{404, "x"}), NetError(NetError::Device{404, "x"}));
}

}  // namespace
