// The device commands through the dispatcher against props played by the controller's datagram
// sink: what each command sends, how the acknowledgement becomes the answer, and the errors
// that stop a command before anything is sent.
#include <gtest/gtest.h>

#include <set>

#include "commands/tests/command_rig.hpp"
#include "net/net_error.hpp"
#include "propapi/tests/prop_server.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;
using testing::prop_mac;
using testing::prop_port;
using testing::PropReply;

// The rows share one rig, so a row must not depend on what an earlier one left behind. The
// scripted reply is set again before each call, and taking the seen commands empties the record,
// so the comparison covers just this row's traffic. An empty `{}` reply acts as a plain
// acknowledgement: the identify rows expect a null value from it, and a null answer with `ok` true
// means success without a result.
TEST(DeviceCommands, EachSendsItsCmdAndAnswersFromTheAck) {
  const std::string p1 = prop_mac(1);
  const std::string forty(40, 'n');
  // The text is 31 + 2 = 33 bytes. A plain cut at 32 would keep the lead byte 0xC3 without its
  // second byte, which is invalid UTF-8, so the row expects 31 bytes and not 32.
  const std::string cut_before_e = std::string(31, 'a') + "\xC3\xA9";  // "é" would end at byte 33
  struct Case {
    const char* name;
    const char* command;
    json body;
    PropReply reply;
    // Holds the arguments as they reach the prop, after clamping and trimming: mode 7 is expected
    // as 3, and the padded 40-letter name as 32 letters.
    std::optional<proto::CmdArgs> sent;  // none: nothing is sent
    json answer;                         // the value, or the error
    bool ok;
  } cases[] = {
      {"identify",
       "device_identify",
       {{"mac", p1}},
       {},
       proto::CmdArgs::Identify{3000, 0xFF8F2E},
       nullptr,
       true},
      {"identify, another spelling",
       "device_identify",
       {{"mac", " 02-00-00-00-00-01 "}},
       {},
       proto::CmdArgs::Identify{3000, 0xFF8F2E},
       nullptr,
       true},
      {"reboot refused",
       "device_reboot",
       {{"mac", p1}},
       {true, 3, "busy"},
       proto::CmdArgs::Reboot{},
       error_of(core::AppError::other("device refused (3): busy")),
       false},
      {"test mode held to 3",
       "device_test",
       {{"mac", p1}, {"mode", 7}},
       {},
       proto::CmdArgs::Test{3},
       nullptr,
       true},
      {"test mode 2", "device_test", {{"mac", p1}, {"mode", 2}}, {}, proto::CmdArgs::Test{2}, nullptr, true},
      {"rename trims and cuts",
       "device_rename",
       {{"mac", p1}, {"name", "  " + forty + " "}},
       {},
       proto::CmdArgs::SetName{std::string(32, 'n')},
       nullptr,
       true},
      {"rename cuts on a character",
       "device_rename",
       {{"mac", p1}, {"name", cut_before_e}},
       {},
       proto::CmdArgs::SetName{std::string(31, 'a')},
       nullptr,
       true},
      {"selftest passes",
       "device_selftest",
       {{"mac", p1}},
       {true, 0, "ok 70d00249\n"},
       proto::CmdArgs::Selftest{},
       json{{"message", "ok 70d00249\n"}, {"pass", true}},
       true},
      {"selftest fails on a status",
       "device_selftest",
       {{"mac", p1}},
       {true, 1, "ok 70d00249"},
       proto::CmdArgs::Selftest{},
       json{{"message", "ok 70d00249"}, {"pass", false}},
       true},
      {"selftest wrong text",
       "device_selftest",
       {{"mac", p1}},
       {true, 0, "ok 00000000"},
       proto::CmdArgs::Selftest{},
       json{{"message", "ok 00000000"}, {"pass", false}},
       true},
      {"malformed MAC",
       "device_identify",
       {{"mac", "02:00:00"}},
       {},
       std::nullopt,
       error_of(core::AppError::unknown_device("02:00:00")),
       false},
      {"unknown MAC",
       "device_reboot",
       {{"mac", "aa:bb:cc:dd:ee:ff"}},
       {},
       std::nullopt,
       error_of(core::AppError::network(net::NetError::UnknownDevice{"AA:BB:CC:DD:EE:FF"})),
       false},
      {"empty name before the MAC",
       "device_rename",
       {{"mac", "bad"}, {"name", " \t "}},
       {},
       std::nullopt,
       error_of(core::AppError::other("name must not be empty")),
       false},
  };
  CommandRig rig;
  rig.add_prop(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is scripted for the refused rows as well. The prop would answer them, so an empty
    // record there means that the command stopped by itself and not that the prop was missing.
    rig.props->set_reply(prop_port(1), c.reply);
    Answered a = rig.call(c.command, c.body);
    // A refusing prop and a failed self-test end differently. Status 3 on a reboot becomes an
    // error, while status 1 on a self-test is still a value, with `pass` false.
    EXPECT_EQ(a.how, c.ok ? Answered::How::value : Answered::How::error);
    EXPECT_EQ(a.value, c.answer);
    auto seen = rig.props->take_seen();
    if (c.sent) {
      // A late ACK may cost a second attempt of the same command.
      ASSERT_FALSE(seen.empty());
      for (const auto& s : seen) {
        // Comparing the port shows that the command went to the prop named in the body, also for
        // the MAC written with dashes and spaces.
        EXPECT_EQ(s.port, prop_port(1));
        EXPECT_EQ(s.args, *c.sent);
      }
    } else {
      // The row with the empty name also carries the malformed MAC "bad" and expects the name's
      // error, which fixes the order of the two checks.
      EXPECT_TRUE(seen.empty());
    }
  }
}

// The rig is set up with 2 and 10 ms to keep the wait short. The prop has to see exactly two
// commands before the call gives up with the code `net_timeout`.
TEST(DeviceCommands, ASilentPropTimesOut) {
  CommandRig rig(2, std::chrono::milliseconds(10));
  rig.add_prop(1);
  // The leading false makes the prop swallow the command without an acknowledgement. The status
  // and text after it play no part then.
  rig.props->set_reply(prop_port(1), {false, 0, ""});
  Answered a = rig.call("device_identify", json{{"mac", prop_mac(1)}});
  ASSERT_EQ(a.how, Answered::How::error);
  EXPECT_EQ(a.value["code"], "net_timeout");
  EXPECT_EQ(rig.props->take_seen().size(), 2U);
}

// The order of the checks is fixed here too. The MAC "x" is malformed, yet the rows with mode 300
// and -1 expect the error about `mode`, so arguments are decoded before a MAC is looked up. 300
// lies above the 8-bit maximum of 255, and 70000 above the 16-bit maximum of 65535.
TEST(DeviceCommands, ArgumentErrorsComeBeforeAnySend) {
  struct Case {
    const char* command;
    json body;
    // These errors are bare strings and not objects with a code, so the whole text is compared,
    // backquotes included.
    std::string text;
  } cases[] = {
      {"device_test",
       {{"mac", "x"}, {"mode", 300}},
       "invalid argument `mode` for command `device_test`: invalid value: 300, expected an unsigned 8-bit "
       "integer"},
      {"device_test",
       {{"mac", "x"}, {"mode", -1}},
       "invalid argument `mode` for command `device_test`: invalid value: -1, expected an unsigned 8-bit "
       "integer"},
      {"device_test", {{"mode", 1}}, "command `device_test` is missing the required key `mac`"},
      {"device_rename", {{"mac", "x"}}, "command `device_rename` is missing the required key `name`"},
      {"devices_flash",
       {{"macs", "x"}, {"durationMs", 1}, {"color", 1}},
       "invalid argument `macs` for command `devices_flash`: invalid type: a string, expected a sequence"},
      {"devices_flash",
       {{"macs", {1}}, {"durationMs", 1}, {"color", 1}},
       "invalid argument `macs` for command `devices_flash`: invalid value: 1, expected a string"},
      {"devices_flash",
       {{"macs", json::array()}, {"color", 1}},
       "command `devices_flash` is missing the required key `durationMs`"},
      {"device_add_ip",
       {{"ip", "127.0.0.1"}, {"httpPort", 70000}},
       "invalid argument `httpPort` for command `device_add_ip`: invalid value: 70000, expected an unsigned "
       "16-bit integer"},
      {"device_forget", json::object(), "command `device_forget` is missing the required key `mac`"},
  };
  CommandRig rig;
  rig.add_prop(1);
  for (const auto& c : cases) {
    Answered a = rig.call(c.command, c.body);
    EXPECT_EQ(a.how, Answered::How::error) << c.text;
    EXPECT_EQ(a.value, c.text);
  }
  // One check after the loop covers all rows, since the record is not emptied in between.
  EXPECT_TRUE(rig.props->take_seen().empty());
}

// In the mixed list prop 1 stands twice and counts twice: prop 1, the refusing prop 2 and prop 1
// again make 3, while the text that is no MAC and the silent prop 3 add nothing. A duration of 0
// is raised to 100 and 5000 is lowered to 1000.
TEST(DeviceCommands, FlashCountsAcknowledgementsAndClampsItsValues) {
  struct Case {
    const char* name;
    json macs;
    std::uint32_t duration;
    std::uint32_t color;
    // The empty list has 0 here because no command is seen that it could be compared with.
    std::uint16_t sent_duration;
    std::set<std::uint16_t> props;  // the props that got the command
    int count;
  } cases[] = {
      // a malformed text is skipped, a refusing prop still counts, a silent one does not
      {"mixed list",
       {"not a mac", prop_mac(1), prop_mac(2), prop_mac(3), prop_mac(1)},
       0,
       0x12345678,
       100,
       {prop_port(1), prop_port(2), prop_port(3)},
       3},
      {"long flash", {prop_mac(1)}, 5000, 0xFF8F2E, 1000, {prop_port(1)}, 1},
      {"empty list", json::array(), 500, 1, 0, {}, 0},
  };
  CommandRig rig;
  for (std::uint32_t n = 1; n <= 3; ++n) rig.add_prop(n);
  // Both scripts stay in force for all rows, but the later rows do not name props 2 and 3.
  rig.props->set_reply(prop_port(2), {true, 9, "no"});
  rig.props->set_reply(prop_port(3), {false, 0, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a =
        rig.call("devices_flash", json{{"macs", c.macs}, {"durationMs", c.duration}, {"color", c.color}});
    ASSERT_EQ(a.how, Answered::How::value);
    EXPECT_EQ(a.value, c.count);
    auto seen = rig.props->take_seen();
    // A set, because the number of commands per port is not fixed: prop 1 is listed twice, and the
    // silent prop 3 may be tried several times.
    std::set<std::uint16_t> ports;
    for (const auto& s : seen) {
      ports.insert(s.port);
      // The top byte of the colour is dropped before sending, so 0x12345678 must arrive as
      // 0x345678.
      EXPECT_EQ(s.args, (proto::CmdArgs{proto::CmdArgs::Identify{c.sent_duration, c.color & 0xFFFFFFU}}));
    }
    // Equality catches a prop that got the command without being listed as well as a listed one
    // that was left out.
    EXPECT_EQ(ports, c.props);
  }
}

// The props are added as 2, 1 and listed as 1, 2, so the order of the list does not follow the
// order of adding.
TEST(DeviceCommands, ListAndForget) {
  CommandRig rig;
  rig.add_prop(2);
  rig.add_prop(1);
  Answered list = rig.call("devices_list");
  ASSERT_EQ(list.how, Answered::How::value);
  ASSERT_EQ(list.value.size(), 2U);
  EXPECT_EQ(list.value[0]["mac"], prop_mac(1));
  EXPECT_EQ(list.value[1]["mac"], prop_mac(2));
  // Cleared by hand, so that finding it set after the loop proves that forgetting raised it.
  rig.core().refresh_now.store(false);
  struct Case {
    std::string mac;
    json answer;
    bool ok;
  } cases[] = {
      {"02:00:00:00:00:01", true, true},
      {"02-00-00-00-00-01", false, true},
      {"zz", error_of(core::AppError::unknown_device("zz")), false},
  };
  // The rows build on each other. The first removes prop 1, and the second names the same MAC with
  // dashes and gets false because the prop is already gone. A text that is no MAC is an error and
  // not false.
  for (const auto& c : cases) {
    Answered a = rig.call("device_forget", json{{"mac", c.mac}});
    EXPECT_EQ(a.how, c.ok ? Answered::How::value : Answered::How::error) << c.mac;
    EXPECT_EQ(a.value, c.answer) << c.mac;
  }
  EXPECT_TRUE(rig.core().refresh_now.load());
  // Prop 2 is left, so the failed second and third calls removed nothing else.
  EXPECT_EQ(rig.call("devices_list").value.size(), 1U);
}

// The call gives an address and no MAC. The MAC and name in the answer come from the prop's own
// `/api/info`, served here by a real HTTP server on loopback.
TEST(DeviceCommands, AddByAddressAsksThePropFirst) {
  propapi::testing::PropServer prop;
  const std::uint16_t port = prop.address().port;
  const std::string reported = proto::format_mac(propapi::testing::kPropMac);
  CommandRig rig;
  rig.core().refresh_now.store(false);

  Answered added = rig.call("device_add_ip", json{{"ip", " 127.0.0.1 "}, {"httpPort", port}});
  ASSERT_EQ(added.how, Answered::How::value) << added.value.dump();
  EXPECT_EQ(added.value["mac"], reported);
  EXPECT_EQ(added.value["name"], "poi-1");
  EXPECT_EQ(added.value["source"], "manual");
  EXPECT_EQ(added.value["httpPort"], port);
  EXPECT_TRUE(rig.core().refresh_now.load());
  // Adding costs exactly one information request.
  EXPECT_EQ(prop.count("GET", "/api/info"), 1U);

  struct Case {
    const char* name;
    json body;
    // A function per row, because one row compares just the message and the others the whole error
    // object.
    std::function<void(const Answered&)> check;
  } cases[] = {
      {"address with a port",
       {{"ip", "192.168.1.20:80"}},
       [](const Answered& a) {
         EXPECT_EQ(a.value, error_of(core::AppError::other("invalid IP address 192.168.1.20:80")));
       }},
      {"host name",
       {{"ip", "prop.local"}, {"httpPort", nullptr}},
       [](const Answered& a) { EXPECT_EQ(a.value["message"], "invalid IP address prop.local"); }},
      {"malformed MAC in the reply",
       {{"ip", "127.0.0.1"}, {"httpPort", port}},
       [](const Answered& a) { EXPECT_EQ(a.value, error_of(core::AppError::unknown_device("02:11:zz"))); }},
  };
  // Replaces the prop's information reply from here on. It must come after the successful add
  // above, which needs the real MAC. The first two rows fail on the address text, and the third
  // gets as far as this reply.
  prop.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.target == "/api/info")
      return propapi::testing::PropServer::json(200, {{"mac", "02:11:zz"}, {"name", "x"}});
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call("device_add_ip", c.body);
    ASSERT_EQ(a.how, Answered::How::error);
    c.check(a);
  }
  // The one entry is the prop from the successful add.
  EXPECT_EQ(rig.call("devices_list").value.size(), 1U) << "nothing added by the failures";

  // A prop that cannot be reached is a network error.
  Answered refused = rig.call("device_add_ip", json{{"ip", "127.0.0.1"}, {"httpPort", 1}});
  // The call relies on nothing listening on port 1 of loopback. Just the prefix is compared,
  // because the rest of the text can differ between systems.
  ASSERT_EQ(refused.how, Answered::How::error);
  EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("network: ")) << refused.value.dump();
}

}  // namespace
}  // namespace commands
