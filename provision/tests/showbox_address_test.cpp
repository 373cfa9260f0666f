// Show-box addresses as typed, host names from a hosts file of the test's own (in a mount namespace
// of a child process), and the address and key a show-box request uses: the key table and the
// refusal of a box that claims the MAC of a prop the device table holds online elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "controller/sends.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/temp_dir.hpp"
#include "propapi/tests/prop_server.hpp"
#include "provision/showbox_address.hpp"
#include "runtime/runtime.hpp"

namespace provision {
namespace {

using propapi::testing::kOtherMac;
using propapi::testing::kPropMac;
using propapi::testing::PropServer;

// The address, or the error's message.
std::string parsed_text(runtime::Runtime& rt, const std::string& text) {
  auto parsed = runtime::block_on(rt, parse_show_box_address(text));
  return parsed ? parsed->to_string() : core::fmt_app_error(parsed.error());
}

TEST(ShowBoxAddress, TypedAddresses) {
  struct Case {
    const char* typed;
    const char* result;
  };
  const Case cases[] = {
      {"  http://192.168.4.1/ ", "192.168.4.1:80"},
      {"http://http://192.168.4.1//", "192.168.4.1:80"},
      {"10.0.0.7:8080", "10.0.0.7:8080"},
      {"[fe80::1]:81", "[fe80::1]:81"},
      {"fe80::1", "[fe80::1]:80"},
      {"   ", "enter the show box address"},
      {"http:///", "enter the show box address"},
      {"", "enter the show box address"},
  };
  runtime::Runtime rt{1};
  for (const Case& c : cases) EXPECT_EQ(parsed_text(rt, c.typed), c.result) << "typed: " << c.typed;
}

// Runs `body` in a child whose /etc/hosts is `hosts` (a private mount namespace); its lines back.
std::string with_hosts_file(const std::string& hosts, const std::function<std::string()>& body) {
  net::testing::TempDir dir;
  const std::string file = (dir.path() / "hosts").string();
  std::ofstream(file) << hosts;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "error=pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    std::string text;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      text = "error=namespace";
    } else {
      text = body();
    }
    (void)::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n = 0; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST(ShowBoxAddress, HostNamesFromTheHostsFile) {
  const std::string report =
      with_hosts_file("10.20.30.40 box.test\n::1 only6.test\nfe80::7 both.test\n10.20.30.41 both.test\n", [] {
        runtime::Runtime rt{1};
        std::string lines;
        for (const char* typed : {"box.test", " http://box.test:8080/ ", "only6.test", "only6.test:81",
                                  "both.test", "missing.test"}) {
          lines += std::string(typed) + " => " + parsed_text(rt, typed) + "\n";
        }
        return lines;
      });
  EXPECT_EQ(report,
            "box.test => 10.20.30.40:80\n"
            " http://box.test:8080/  => 10.20.30.40:8080\n"
            "only6.test => cannot resolve only6.test\n"
            "only6.test:81 => cannot resolve only6.test:81\n"
            "both.test => 10.20.30.41:80\n"
            "missing.test => cannot resolve missing.test\n");
}

// A Core whose device table the test fills, and a runtime for the requests.
struct ProbeFixture : ::testing::Test {
  core::testing::CoreRig rig;
  runtime::Runtime rt{2};

  controller::Controller& ctl() { return *rig.core->controller; }
  void add_prop(const proto::MacAddress& mac, const net::SocketAddress& at, bool online = true) {
    proto::Hello hello = controller::testing::hello_of(mac);
    hello.http_port = at.port;
    std::lock_guard lock(ctl().device_table_mutex);
    ctl().device_table.upsert_device_from_discovery(hello, at.ip.with_port(45455), 0x5000, rig.mono->now());
    if (!online) {
      rig.mono->advance_us(1000);
      ctl().device_table.mark_stale_devices_offline(std::chrono::microseconds(1), rig.mono->now());
    }
  }
  std::expected<ShowBoxEndpoint, core::AppError> probe(const std::string& text, bool with_key) {
    return runtime::block_on(rt, probe_showbox_info(*rig.core, text, with_key));
  }
};

TEST_F(ProbeFixture, KeyTable) {
  const proto::NetKey network = propapi::testing::test_key(1);
  const proto::NetKey own = propapi::testing::test_key(2);
  struct Case {
    const char* name;
    bool network_key;
    std::optional<std::optional<proto::NetKey>> entry;  // the box MAC's own key entry
    bool answers;                                       // the box answers /api/info with its MAC
    std::optional<proto::NetKey> key;
    bool mac_known;
  };
  const Case cases[] = {
      {"own entry says no key", true, std::optional<proto::NetKey>{}, true, std::nullopt, true},
      {"own entry", true, std::optional<proto::NetKey>{own}, true, own, true},
      {"network key", true, std::nullopt, true, network, true},
      {"no key at all", false, std::nullopt, true, std::nullopt, true},
      {"no answer: network key", true, std::optional<proto::NetKey>{own}, false, network, false},
      {"no answer, no key", false, std::nullopt, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropServer box;
    box.mac = kOtherMac;
    if (!c.answers) {
      box.route = [](const net::HttpServerRequest&) -> std::optional<net::HttpServerReply> {
        return PropServer::json(404, {{"error", "not found"}});
      };
    }
    controller::controller_set_network_key(ctl(), c.network_key ? std::optional(network) : std::nullopt);
    controller::controller_clear_device_key(ctl(), kOtherMac);
    if (c.entry) controller::controller_set_device_key(ctl(), kOtherMac, *c.entry);
    auto endpoint = probe(box.address().to_string(), true);
    ASSERT_TRUE(endpoint) << core::fmt_app_error(endpoint.error());
    EXPECT_EQ(endpoint->address, box.address());
    EXPECT_EQ(endpoint->key, c.key);
    EXPECT_EQ(std::holds_alternative<proto::MacAddress>(endpoint->peer), c.mac_known);
    if (c.mac_known) {
      EXPECT_EQ(std::get<proto::MacAddress>(endpoint->peer), kOtherMac);
    }
    EXPECT_EQ(box.count("GET", "/api/info"), 1u);

    // Without a key nothing is asked.
    auto plain = probe(box.address().to_string(), false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->key, std::nullopt);
    EXPECT_EQ(box.seen().size(), 1u);
  }
}

// A box claiming the MAC of a keyed prop online at another address gets no token: by the MAC in
// its info reply (the probe fails) or by the MAC in its nonce reply (the request fails); the prop
// sees no request either way.
TEST_F(ProbeFixture, ClaimOfAPropOnlineElsewhereIsRefused) {
  PropServer prop;  // 127.0.0.1
  PropServer box(net::SocketAddress::v4(net::Ipv4Address{{127, 0, 0, 2}}, 0));
  box.mac = kPropMac;
  controller::controller_set_network_key(ctl(), propapi::testing::test_key(3));
  controller::controller_set_device_key(ctl(), kPropMac, propapi::testing::test_key(4));
  add_prop(kPropMac, prop.address());
  const std::string refusal = "network: protocol: the device at " + box.address().to_string() +
                              " answers as 02:11:22:AA:BB:CC, a prop online at 127.0.0.1";

  auto by_info = probe(box.address().to_string(), true);
  ASSERT_FALSE(by_info);
  EXPECT_EQ(core::fmt_app_error(by_info.error()), refusal);
  EXPECT_EQ(box.seen().size(), 1u);  // only /api/info

  box.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.target == "/api/info") return PropServer::json(200, {{"name", "box"}});
    return std::nullopt;
  };
  auto by_nonce = probe(box.address().to_string(), true);
  ASSERT_TRUE(by_nonce) << core::fmt_app_error(by_nonce.error());
  EXPECT_EQ(by_nonce->key, propapi::testing::test_key(3));  // no MAC named: the network key
  auto client = propapi::build_device_http_client(rt.executor());
  auto sent = runtime::block_on(
      rt, propapi::device_send_json_authed(client, by_nonce->address, by_nonce->peer, "POST",
                                           "/api/showbox/cmd", R"({"cmd":"go"})", by_nonce->key));
  ASSERT_FALSE(sent);
  EXPECT_EQ("network: " + net::fmt_net_error(sent.error()), refusal);
  EXPECT_EQ(box.count("GET", "/api/nonce"), 1u);
  EXPECT_EQ(box.count("POST", "/api/showbox/cmd"), 0u);
  EXPECT_TRUE(prop.seen().empty());
}

// The same MAC at the box's own address, or held offline, is no conflict.
TEST_F(ProbeFixture, ClaimMatchingTheTableOrAnOfflinePropIsBelieved) {
  for (bool online : {true, false}) {
    SCOPED_TRACE(online ? "same address" : "offline elsewhere");
    PropServer box;
    box.mac = kPropMac;
    controller::controller_set_device_key(ctl(), kPropMac, propapi::testing::test_key(5));
    add_prop(kPropMac, online ? box.address() : net::SocketAddress::v4(net::Ipv4Address{{127, 0, 0, 9}}, 80),
             online);
    auto endpoint = probe(box.address().to_string(), true);
    ASSERT_TRUE(endpoint) << core::fmt_app_error(endpoint.error());
    EXPECT_EQ(endpoint->key, propapi::testing::test_key(5));
  }
}

}  // namespace
}  // namespace provision
