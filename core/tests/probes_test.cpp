// The per-prop show probes against scripted props: small HTTP servers on loopback whose /api/info
// answer is written by the test, each held on a manual clock so that a slow prop and the has-show
// deadline are moved by the test instead of waited out. Also: a group of forty props is asked all
// at once and answers in the order of the jobs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/preflight.hpp"
#include "core/tests/sim_rig.hpp"
#include "net/http_server.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_all.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSha(64, 'a');

// One scripted prop: answers /api/info with `show` as the stored show, `delay` after the request
// came in on the rig's manual clock.
struct ScriptedProp {
  json show;
  runtime::ManualTimerClock::duration delay{};
};

struct ProbeRig {
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock timer;
  runtime::Runtime rt{2};
  std::optional<controller::testing::TestController> tc;
  std::vector<std::unique_ptr<net::HttpServer>> servers;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  ProbeRig() { tc.emplace(controller::ControllerConfig{}, nullptr, nullptr, &timer); }
  ~ProbeRig() {
    // A handler may still be held on the manual clock when a test ends early.
    for (auto& server : servers) server->stop(net::HttpServerStop::cancel);
    servers.clear();
    rt.stop();
  }

  static json info_of(std::size_t n, const json& show) {
    return {{"mac", proto::format_mac(controller::testing::mac_n(static_cast<std::uint32_t>(n)))},
            {"name", "p"},
            {"fw", "1.0.0"},
            {"fw_build", ""},
            {"hw", json::object()},
            {"board", "b"},
            {"profile_id", ""},
            {"pixel_count", 0},
            {"led", json::object()},
            {"show", show},
            {"storage", json::object()},
            {"battery", json::object()},
            {"rssi", 0},
            {"ip", nullptr},
            {"uptime_s", 0},
            {"sync", json::object()},
            {"security", json::object()}};
  }

  // Starts prop n's server and enters the prop in the device table at its port.
  void add(ScriptedProp script) {
    const std::size_t n = servers.size();
    const std::string body = info_of(n, script.show).dump();
    auto server =
        net::HttpServer::start(rt.executor(), net::SocketAddress::v4(net::Ipv4Address::loopback(), 0),
                               [this, body, delay = script.delay](
                                   net::HttpServerRequest) -> boost::asio::awaitable<net::HttpServerReply> {
                                 const int now = ++in_flight;
                                 int seen = most_in_flight.load();
                                 while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
                                 }
                                 if (delay.count() > 0) co_await timer.sleep_until(timer.now() + delay);
                                 --in_flight;
                                 net::HttpServerReply reply;
                                 reply.body = body;
                                 co_return reply;
                               });
    ASSERT_TRUE(server) << server.error();
    proto::Hello h = controller::testing::hello_of(mac(n));
    h.http_port = (*server)->local_address().port;
    tc->hello(h, net::SocketAddress::v4(net::Ipv4Address::loopback(), 45454));
    servers.push_back(std::move(*server));
  }

  static proto::MacAddress mac(std::size_t n) {
    return controller::testing::mac_n(static_cast<std::uint32_t>(n));
  }
  std::optional<controller::DeviceRecord> endpoint(std::size_t n) {
    return controller::controller_device_endpoint(*tc->c, mac(n));
  }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(task),
                                 boost::asio::use_future);
  }
  bool has_show(std::size_t n, std::string sha = kSha) {
    return testing::block_on_strand(rt, device_has_show(tc->c, mac(n), std::move(sha)));
  }
  library::SlotVerify verify(std::size_t n, std::string sha = kSha) {
    return testing::block_on_strand(
        rt, check_slot_show_hash(tc->c, proto::format_mac(mac(n)), endpoint(n), std::move(sha)));
  }
};

template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

TEST(ShowProbes, WhatThePropReports) {
  struct Case {
    const char* label;
    json show;
    bool held;
    library::VerifyStatus status;
    std::optional<std::string> device_sha;
  };
  std::string upper = kSha;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const Case cases[] = {
      {"the same hash in upper case", {{"sha256", upper}}, true, library::VerifyStatus::ok, upper},
      {"the same hash", {{"sha256", kSha}}, true, library::VerifyStatus::ok, kSha},
      {"a trailing blank", {{"sha256", kSha + " "}}, false, library::VerifyStatus::mismatch, kSha + " "},
      {"another hash",
       {{"sha256", std::string(64, 'b')}},
       false,
       library::VerifyStatus::mismatch,
       std::string(64, 'b')},
      {"show null", nullptr, false, library::VerifyStatus::missing, std::nullopt},
      {"sha256 a number", {{"sha256", 7}}, false, library::VerifyStatus::missing, std::nullopt},
      {"show a text", "abc", false, library::VerifyStatus::missing, std::nullopt},
  };
  ProbeRig rig;
  for (const Case& c : cases) rig.add({c.show});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(rig.has_show(i), c.held) << c.label;
    const library::SlotVerify v = rig.verify(i);
    EXPECT_EQ(v.mac, proto::format_mac(ProbeRig::mac(i))) << c.label;
    EXPECT_EQ(v.status, c.status) << c.label;
    EXPECT_EQ(v.deviceSha256, c.device_sha) << c.label;
    EXPECT_EQ(v.message, std::nullopt) << c.label;
  }
}

TEST(ShowProbes, AnUnknownProp) {
  ProbeRig rig;
  EXPECT_FALSE(rig.has_show(5));
  const library::SlotVerify v = rig.verify(5);
  EXPECT_EQ(v.status, library::VerifyStatus::error);
  EXPECT_EQ(v.message, "device unknown");
  EXPECT_EQ(v.deviceSha256, std::nullopt);
  EXPECT_EQ(v.mac, "02:00:00:00:00:05");
}

// A prop that answers after 3 s: the has-show probe gives up at 2 s, the check waits for it.
TEST(ShowProbes, ASlowPropIsNotHeldButVerified) {
  ProbeRig rig;
  rig.add({{{"sha256", kSha}}, 3s});
  auto held = rig.spawn(device_has_show(rig.tc->c, ProbeRig::mac(0), kSha));
  auto verified = rig.spawn(check_slot_show_hash(rig.tc->c, "02:00:00:00:00:00", rig.endpoint(0), kSha));
  // Both requests are at the prop and the has-show deadline is set.
  ASSERT_TRUE(testing::eventually([&] { return rig.timer.sleepers() == 3; }));
  rig.timer.advance(2s);
  ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(held.get());
  EXPECT_FALSE(ready(verified));
  rig.timer.advance(1s);
  ASSERT_EQ(verified.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(verified.get().status, library::VerifyStatus::ok);
}

// Forty props asked as one group: every request is under way before any answer, and the results
// come back in the order of the jobs although the props answer in the reverse order.
TEST(ShowProbes, AGroupOfFortyIsAskedAtOnce) {
  constexpr std::size_t kProps = 40;
  ProbeRig rig;
  for (std::size_t i = 0; i < kProps; ++i) {
    const std::string sha = i % 2 == 0 ? kSha : std::string(64, 'c');
    rig.add({{{"sha256", sha}}, std::chrono::milliseconds(100 * (kProps - i))});
  }
  auto group = [&]() -> boost::asio::awaitable<std::vector<library::SlotVerify>> {
    std::vector<library::SlotVerify> out(kProps);
    std::vector<boost::asio::awaitable<void>> checks;
    for (std::size_t i = 0; i < kProps; ++i) {
      checks.push_back([](ProbeRig& r, std::size_t n,
                          library::SlotVerify& slot) -> boost::asio::awaitable<void> {
        slot =
            co_await check_slot_show_hash(r.tc->c, proto::format_mac(ProbeRig::mac(n)), r.endpoint(n), kSha);
      }(rig, i, out[i]));
    }
    co_await runtime::join_all(std::move(checks));
    co_return out;
  };
  auto results = rig.spawn(group());
  // Every prop has its request and is held on the clock: a prop counted in flight but not yet
  // asleep would miss the steps below and never answer.
  ASSERT_TRUE(testing::eventually(
      [&] { return rig.in_flight.load() == static_cast<int>(kProps) && rig.timer.sleepers() == kProps; }));
  for (std::size_t i = 0; i < kProps; ++i) rig.timer.advance(100ms);
  ASSERT_EQ(results.wait_for(30s), std::future_status::ready);
  const auto rows = results.get();
  EXPECT_EQ(rig.most_in_flight.load(), static_cast<int>(kProps));
  for (std::size_t i = 0; i < kProps; ++i) {
    EXPECT_EQ(rows[i].mac, proto::format_mac(ProbeRig::mac(i))) << i;
    EXPECT_EQ(rows[i].status, i % 2 == 0 ? library::VerifyStatus::ok : library::VerifyStatus::mismatch)
        << i << " " << rows[i].message.value_or("");
  }
}

}  // namespace
}  // namespace core
