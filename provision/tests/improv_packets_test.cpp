/*
 * Checks the byte layout of Improv RPC packets in both directions, without any Bluetooth. The
 * builders turn settings into a command byte, a length byte, the data and a checksum, and refuse
 * input that is too long or an empty SSID. The parser takes such a packet apart again into a
 * command and its strings. Both report the same error type, and the last test follows that type
 * into the application error shown to the front end.
 */
#include "provision/improv_packets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"

namespace {

using provision::Bytes;
using provision::ImprovRpcError;
using provision::ImprovRpcResult;
using Kind = ImprovRpcError::Kind;

// The expected error for a field over its limit. It carries the field's label and maximum, since
// both appear in the final message.
ImprovRpcError long_error(const char* label, std::size_t limit) {
  return {Kind::too_long, label, limit};
}

// Works out the checksum independently of the builder: the sum of the first count bytes, cut to
// its low byte. Callers pass the size less one to leave out the checksum itself.
std::uint8_t sum_of(const Bytes& bytes, std::size_t count) {
  return static_cast<std::uint8_t>(
      std::accumulate(bytes.begin(), bytes.begin() + static_cast<long>(count), 0u));
}

TEST(ImprovPackets, WifiSettingsAndFixedPackets) {
  // An empty password is accepted and still sends its length byte. The data is 4 bytes long (2,
  // 'a', 'b', 0), and 1 + 4 + 2 + 0x61 + 0x62 + 0 gives 0xCA.
  EXPECT_EQ(provision::build_improv_wifi_rpc("ab", ""), (Bytes{0x01, 0x04, 0x02, 0x61, 0x62, 0x00, 0xCA}));
  EXPECT_EQ(provision::build_improv_rpc(2, {}), (Bytes{0x02, 0x00, 0x02}));
  EXPECT_EQ(provision::build_improv_rpc(3, {}), (Bytes{0x03, 0x00, 0x03}));

  // A password of k bytes: command, k + 4, 2, "ab", k, the password, checksum.
  const auto with_password = provision::build_improv_wifi_rpc("ab", "pw!");
  ASSERT_TRUE(with_password.has_value());
  const Bytes& p = *with_password;
  // Three bytes frame the data (command, length, checksum), and the data is 1 + 2 + 1 + 3 = 7
  // bytes.
  ASSERT_EQ(p.size(), 3u + 7u);
  EXPECT_EQ(Bytes(p.begin(), p.end() - 1), (Bytes{0x01, 0x07, 0x02, 'a', 'b', 0x03, 'p', 'w', '!'}));
  EXPECT_EQ(p.back(), sum_of(p, p.size() - 1));
}

// Each field is tried at its limit and one byte above. General RPC data stops at 255 because its
// length has to fit in one byte.
TEST(ImprovPackets, BuilderLimitsCountBytes) {
  const std::string s32(32, 's'), s33(33, 's'), p64(64, 'p'), p65(65, 'p'), n64(64, 'n'), n65(65, 'n');
  // 22 three-byte characters: 66 bytes.
  std::string wide;
  // Fewer than 64 characters but more than 64 bytes, so a limit that counted characters would
  // wrongly accept this name.
  for (int i = 0; i < 22; ++i) wide += "\xE2\x82\xAC";
  ASSERT_EQ(wide.size(), 66u);

  struct Case {
    const char* what;
    std::expected<Bytes, ImprovRpcError> built;
    std::optional<ImprovRpcError> error;  // none: accepted
    std::size_t size = 0;                 // the packet's size when accepted
  };
  // The packets are built while this table is initialised, and the loop only compares. In the
  // sizes, 3 stands for the framing bytes and the 1 or 2 before it for the length bytes of the
  // strings.
  const Case cases[] = {
      {"SSID of 32", provision::build_improv_wifi_rpc(s32, ""), {}, 32 + 2 + 3},
      {"SSID of 33", provision::build_improv_wifi_rpc(s33, ""), long_error("SSID", 32)},
      {"empty SSID", provision::build_improv_wifi_rpc("", "x"), ImprovRpcError{Kind::empty, "SSID", 0}},
      {"SSID checked before password", provision::build_improv_wifi_rpc(s33, p65), long_error("SSID", 32)},
      {"password of 64", provision::build_improv_wifi_rpc("a", p64), {}, 1 + 64 + 2 + 3},
      {"password of 65", provision::build_improv_wifi_rpc("a", p65), long_error("password", 64)},
      {"name of 64", provision::build_improv_name_rpc(n64), {}, 64 + 1 + 3},
      {"name of 65", provision::build_improv_name_rpc(n65), long_error("name", 64)},
      {"name of 22 characters in 66 bytes", provision::build_improv_name_rpc(wide), long_error("name", 64)},
      {"data of 255", provision::build_improv_rpc(9, Bytes(255, 0xFF)), {}, 258},
      {"data of 256", provision::build_improv_rpc(9, Bytes(256, 0)), long_error("RPC data", 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error) {
      ASSERT_FALSE(c.built.has_value());
      EXPECT_EQ(c.built.error(), *c.error);
    } else {
      ASSERT_TRUE(c.built.has_value()) << provision::fmt_improv_rpc_error(c.built.error());
      EXPECT_EQ(c.built->size(), c.size);
      EXPECT_EQ(c.built->back(), sum_of(*c.built, c.built->size() - 1));
    }
  }
}

// The checksum is taken modulo 256, so a sum that overflows a byte is normal and not an error.
TEST(ImprovPackets, ChecksumWraps) {
  // 6 + 2 + 0xFF * 2 = 0x206: the low byte is kept.
  const auto packet = provision::build_improv_rpc(6, Bytes{0xFF, 0xFF});
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(*packet, (Bytes{0x06, 0x02, 0xFF, 0xFF, 0x06}));
  // A name packet's data carries its own length byte.
  EXPECT_EQ(provision::build_improv_name_rpc("A"), (Bytes{0x06, 0x02, 0x01, 'A', 0x4A}));
}

// The length byte decides where the checksum sits, so bytes after it are ignored. A result is
// returned whole or not at all.
TEST(ImprovPackets, ResultParsing) {
  const ImprovRpcError malformed{Kind::malformed_result, {}, 0};
  const ImprovRpcError checksum{Kind::checksum_mismatch, {}, 0};
  struct Case {
    const char* what;
    Bytes value;
    std::expected<ImprovRpcResult, ImprovRpcError> expected;
  };
  // The five-byte and longer malformed rows carry a correct checksum, so only their lengths can be
  // at fault: in the string case 1 + 2 + 2 + 0x41 is 0x46, yet the string claims 2 bytes where 1
  // is left. The UTF-8 row sums to 0x17F, which wraps to 0x7F.
  const Case cases[] = {
      {"no strings", {0x01, 0x00, 0x01}, ImprovRpcResult{1, {}}},
      {"one string", {0x01, 0x02, 0x01, 0x41, 0x45}, ImprovRpcResult{1, {"A"}}},
      {"trailing bytes ignored", {0x01, 0x02, 0x01, 0x41, 0x45, 0x99, 0x00}, ImprovRpcResult{1, {"A"}}},
      {"two strings",
       {0x03, 0x06, 0x02, 'h', 'i', 0x02, 'y', 'o',
        static_cast<std::uint8_t>(0x03 + 0x06 + 0x02 + 'h' + 'i' + 0x02 + 'y' + 'o')},
       ImprovRpcResult{3, {"hi", "yo"}}},
      {"empty string", {0x01, 0x01, 0x00, 0x02}, ImprovRpcResult{1, {""}}},
      {"ill-formed UTF-8 becomes U+FFFD",
       {0x01, 0x03, 0x02, 0xFF, 'z', 0x7F},
       ImprovRpcResult{1, {"\xEF\xBF\xBDz"}}},
      {"two bytes", {0x01, 0x00}, std::unexpected(malformed)},
      {"empty", {}, std::unexpected(malformed)},
      {"length past the end", {0x01, 0x05, 0x01, 0x41, 0x48}, std::unexpected(malformed)},
      {"string past its data", {0x01, 0x02, 0x02, 0x41, 0x46}, std::unexpected(malformed)},
      {"strings read before a bad one are dropped",
       {0x01, 0x03, 0x01, 0x41, 0x05, 0x4B},
       std::unexpected(malformed)},
      {"wrong checksum", {0x01, 0x02, 0x01, 0x41, 0x46}, std::unexpected(checksum)},
      {"wrong checksum of an empty result", {0x01, 0x00, 0x00}, std::unexpected(checksum)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(provision::parse_improv_rpc_result(c.value), c.expected);
  }
}

// Codes without a text of their own, such as 200 and 255, share the text of code 6, so any byte a
// device sends can be shown.
TEST(ImprovPackets, ErrorStateTexts) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "invalid RPC packet"},
      {2, "unknown RPC command"},
      {3, "unable to connect to the Wi-Fi network (check SSID / password)"},
      {4, "not authorized (press the button on the prop)"},
      {5, "bad hostname"},
      {6, "unknown error"},
      {200, "unknown error"},
      {255, "unknown error"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(provision::improv_error_state_text(code), text) << int(code);
}

TEST(ImprovPackets, ErrorsReachTheFrontEndWithTheFieldsOwnLimit) {
  struct Case {
    ImprovRpcError error;
    const char* message;
  };
  const Case cases[] = {
      {long_error("SSID", 32), "bluetooth: SSID is too long (max 32 bytes)"},
      {ImprovRpcError{Kind::empty, "SSID", 0}, "bluetooth: SSID must not be empty"},
      {long_error("password", 64), "bluetooth: password is too long (max 64 bytes)"},
      {long_error("name", 64), "bluetooth: name is too long (max 64 bytes)"},
      {long_error("RPC data", 255), "bluetooth: RPC data is too long (max 255 bytes)"},
      {ImprovRpcError{Kind::malformed_result, {}, 0}, "bluetooth: malformed RPC result"},
      {ImprovRpcError{Kind::checksum_mismatch, {}, 0}, "bluetooth: RPC result checksum mismatch"},
  };
  for (const Case& c : cases) {
    const core::AppError e = provision::format_improv_rpc_error(c.error);
    EXPECT_EQ(core::app_error_code(e), "bluetooth");
    EXPECT_EQ(core::fmt_app_error(e), c.message);
    // The message starts with "bluetooth: ", which is 11 characters, so adding 11 leaves the bare
    // detail. The parameters hold only that part, and the prefix comes from formatting the error.
    EXPECT_EQ(core::app_error_params(e).dump(), nlohmann::json({{"detail", c.message + 11}}).dump());
  }
}

}  // namespace
