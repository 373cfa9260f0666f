// The pure parts of protection and profile sync: how per-prop failures read, what a security row
// takes from an info report, the profile id and the MAC list reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fleet/device_security.hpp"
#include "fleet/profile_sync.hpp"
#include "fleet/protect.hpp"

namespace fleet {
namespace {

constexpr proto::MacAddress kMac{0x02, 0x4C, 0x46, 0, 0, 7};

TEST(ProtectRows, PerPropResultTexts) {
  struct Case {
    const char* name;
    DeviceOpResult result;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"ok", DeviceOpResult{}, std::nullopt},
      {"refused with 401", std::unexpected(net::NetError::Device{401, "bad token"}),
       "the device has another key (device returned 401: bad token)"},
      {"other status", std::unexpected(net::NetError::Device{403, "cross-origin request rejected"}),
       "device returned 403: cross-origin request rejected"},
      {"firmware too old", std::unexpected(net::NetError::FirmwareTooOld{"old"}), "old"},
      {"unknown", std::unexpected(net::NetError::UnknownDevice{"02:4c:46:00:00:07"}),
       "unknown device 02:4c:46:00:00:07"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The expected row follows from the error text alone: ok is true exactly when there is none.
    // Only status 401 gets the hint about another key; 403 keeps the plain device text.
    const DeviceKeyResult row = device_key_result({kMac, k.result});
    EXPECT_EQ(row, (DeviceKeyResult{proto::format_mac(kMac), !k.error, k.error}));
  }
}

TEST(ProtectRows, MacListStopsAtTheFirstBadText) {
  EXPECT_EQ(parse_mac_list({}), std::vector<proto::MacAddress>{});
  // Colons or dashes and either letter case read as the same address, and duplicates are kept: two
  // texts give two entries.
  EXPECT_EQ(parse_mac_list({"02:4C:46:00:00:07", "02-4c-46-00-00-07"}),
            (std::vector<proto::MacAddress>{kMac, kMac}));
  // Two texts are bad, and the error carries the first of them, the empty one, so "nope" was never
  // reported.
  const auto bad = parse_mac_list({"02:4c:46:00:00:07", "", "nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (KeyCommandError{KeyCommandError::Kind::unknown_device, ""}));
}

TEST(ProtectRows, SecurityRowFromInfo) {
  // Exactly 64 hex digits in upper case, expected back in lower case; substr(1) below leaves 63,
  // which is one too few to count as a key.
  const std::string upper(64, 'A');
  struct Case {
    const char* name;
    const char* mac;
    const char* board;
    nlohmann::json security;
    DeviceSecurityRow row;
  };
  // The row's order differs from the JSON: after MAC and board come signed_ota, the public key,
  // then net_key_set. A value of the wrong type becomes none by itself, without failing the row,
  // and an empty board becomes none while an empty MAC stays empty.
  const Case cases[] = {
      {"everything reported",
       "02:4C:46:00:00:07",
       "lf-poi",
       {{"net_key_set", true}, {"signed_ota", false}, {"ota_pubkey", upper}},
       {"02:4c:46:00:00:07", "lf-poi", false, std::string(64, 'a'), true, std::nullopt}},
      {"no board, security not an object",
       "02:4c:46:00:00:07",
       "",
       "on",
       {"02:4c:46:00:00:07", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"wrong types and a short key",
       "",
       "b",
       {{"net_key_set", "yes"}, {"signed_ota", 1}, {"ota_pubkey", upper.substr(1)}},
       {"", "b", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    propapi::DeviceHttpInfo info;
    info.mac = k.mac;
    info.board = k.board;
    info.security = k.security;
    EXPECT_EQ(device_security_from_info(info), k.row);
  }
}

TEST(ProtectRows, ProfileId) {
  // Only a string id inside an object counts; a number, an array or null gives the empty text
  // instead of an exception.
  EXPECT_EQ(profile_id_of({{"id", "poi-60"}}), "poi-60");
  EXPECT_EQ(profile_id_of({{"id", 60}}), "");
  EXPECT_EQ(profile_id_of(nlohmann::json::array({"id"})), "");
  EXPECT_EQ(profile_id_of(nullptr), "");
}

}  // namespace
}  // namespace fleet
