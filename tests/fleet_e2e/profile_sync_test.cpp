// Device profile sync against simulated props (real HTTP on loopback in the test's namespace):
// what each prop is asked and sent, read from its request log, and the events the core keeps its
// profile statuses from.
#include <gtest/gtest.h>

#include "controller/controller_event.hpp"
#include "fleet/profile_sync.hpp"
#include "fleet/release_commands.hpp"
#include "tests/fleet_e2e/fleet_rig.hpp"

namespace fleet {
namespace {

using testing::FleetRig;

// Checks what a profile sync asks of a prop, when it writes, and what it reports. Each test runs
// sync_device_profile to its end and compares the prop's request log with an exact list; where
// events matter, the test subscribes before syncing and drains them afterwards. An unforced sync
// reads the info and the profile before deciding on a PUT, while a forced one goes straight to the
// write. Logs are cleared before a measured sync, because earlier requests would break the exact
// comparison.
const std::vector<std::string> kCompared{"GET /api/info", "GET /api/profile"};
const std::vector<std::string> kComparedAndPut{"GET /api/info", "GET /api/profile", "PUT /api/profile"};

// A profile the simulated prop accepts, for the prop's own id and pixel count.
nlohmann::json full_profile() {
  // The extra pair of braces makes "strips" an array with one object in it, whereas "pixels" is a
  // plain object.
  return {{"id", sim::kSimProfileId}, {"pixels", {{"count", 60}}}, {"strips", {{{"count", 60}}}}};
}

// full_profile padded with a name to exactly `bytes` of compact JSON.
nlohmann::json profile_of_size(std::size_t bytes) {
  nlohmann::json p = full_profile();
  p["name"] = "";
  // Measured with an empty name, so the key, quotes and comma are already counted and each 'x'
  // adds exactly one byte. If base were 80, a target of 16384 would need 16304 of them. The target
  // must not be below base, as the subtraction is unsigned.
  const std::size_t base = p.dump().size();
  p["name"] = std::string(bytes - base, 'x');
  EXPECT_EQ(p.dump().size(), bytes);
  return p;
}

std::vector<controller::event::ProfileSynced> synced_events(
    runtime::BroadcastReceiver<controller::ControllerEvent>& rx) {
  std::vector<controller::event::ProfileSynced> out;
  // Takes what is already queued and does not wait, so call it after the sync has returned. It
  // empties the receiver: a second call yields only newer events.
  while (auto e = rx.try_recv()) {
    if (const auto* p = std::get_if<controller::event::ProfileSynced>(&*e)) out.push_back(*p);
  }
  return out;
}

TEST(ProfileSync, ComparisonWhenThePropHasNoProfileToShow) {
  struct Case {
    const char* name;
    nlohmann::json wanted;
    bool written;
  };
  // With no profile to read, only the id and pixel count are left to compare. They can settle the
  // first case, but not a wanted profile that carries a "pixels" key, so that one is written.
  const Case cases[] = {
      {"same id and pixel count, no pixels key", {{"id", sim::kSimProfileId}, {"pixelCount", 60}}, false},
      {"with a pixels key", full_profile(), true},
  };
  FleetRig rig(1);
  // Only the GET is replaced; a PUT to the same path still reaches the prop's own router.
  rig.http(0).answer("GET", "/api/profile",
                     net::HttpServerReply{404, "application/json", {}, R"({"error":"not found"})"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rig.http(0).clear_log();
    auto result = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(0), k.wanted, false));
    ASSERT_TRUE(result) << net::fmt_net_error(result.error());
    EXPECT_EQ(*result, k.written);
    EXPECT_EQ(rig.http(0).lines(), k.written ? kComparedAndPut : kCompared);
  }
}

TEST(ProfileSync, PushedWhenItDiffersAndLeftAloneOnceThePropHasIt) {
  FleetRig rig(1);
  // Subscribed before the first sync, so that both events are caught.
  auto events = rig.c->subscribe_events();
  rig.http(0).clear_log();
  auto first = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(0), full_profile(), false));
  ASSERT_TRUE(first) << net::fmt_net_error(first.error());
  EXPECT_TRUE(*first);
  const auto log = rig.http(0).log();
  // Stops the test unless there are exactly three requests, which makes log[2] below the PUT.
  ASSERT_EQ(rig.http(0).lines(), kComparedAndPut);
  EXPECT_EQ(log[2].body, full_profile().dump());
  EXPECT_FALSE(log[2].authorization);
  {
    // The prop's server changes this state on the runtime, so it is read under the prop's mutex.
    std::lock_guard lock(rig.prop(0).state_mutex);
    EXPECT_EQ(rig.prop(0).state.profile, full_profile());
  }

  rig.http(0).clear_log();
  auto second = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(0), full_profile(), false));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(rig.http(0).lines(), kCompared);

  // The sync that wrote nothing is reported as well, with pushed false and no error.
  const auto seen = synced_events(events);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].mac, rig.mac_text(0));
  EXPECT_EQ(seen[0].profile_id, sim::kSimProfileId);
  EXPECT_TRUE(seen[0].pushed);
  EXPECT_FALSE(seen[1].pushed);
  EXPECT_FALSE(seen[1].error);
}

TEST(ProfileSync, SizeLimitAndForce) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::optional<std::string> error;
  };
  // The limit is 16384 bytes, so one more gives the 16385 in the message. The size counted is that
  // of the compact JSON text.
  const Case cases[] = {
      {"exactly the limit", kMaxProfileBytes, std::nullopt},
      {"one byte over", kMaxProfileBytes + 1, "protocol: profile is 16385 bytes (max 16 KB)"},
  };
  FleetRig rig(1);
  auto events = rig.c->subscribe_events();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rig.http(0).clear_log();
    auto result = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(0), profile_of_size(k.bytes), true));
    // The receiver is shared by both cases and drained in each, which is why exactly one event is
    // expected every time.
    const auto seen = synced_events(events);
    ASSERT_EQ(seen.size(), 1u);
    if (k.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(net::fmt_net_error(result.error()), *k.error);
      // A refusal for size still produces an event, with the same text as the returned error,
      // although the prop was never contacted.
      EXPECT_EQ(seen[0].error, k.error);
      EXPECT_TRUE(rig.http(0).log().empty());
    } else {
      ASSERT_TRUE(result) << net::fmt_net_error(result.error());
      EXPECT_TRUE(*result);
      // Forced: nothing read first.
      EXPECT_EQ(rig.http(0).lines(), (std::vector<std::string>{"PUT /api/profile"}));
      EXPECT_TRUE(seen[0].pushed);
    }
  }
}

TEST(ProfileSync, BearerTokenOnlyForProtectedProps) {
  FleetRig rig(2);
  const proto::NetKey key = testing::key_of(0x33);
  rig.set_network_key(key);
  rig.set_prop_key(0, key);
  // Both props would otherwise fall under the network key. An explicit entry without a key makes
  // the controller send to prop 1 without a token.
  controller::controller_set_device_key(*rig.c, rig.mac(1), std::nullopt);
  for (std::size_t i = 0; i < 2; ++i) rig.http(i).clear_log();
  for (std::size_t i = 0; i < 2; ++i) {
    auto result = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(i), full_profile(), true));
    ASSERT_TRUE(result) << net::fmt_net_error(result.error());
  }
  const auto keyed = rig.http(0).log();
  // The token is made with a nonce from the prop, so one extra GET precedes the PUT. The token is
  // therefore looked for in entry 1.
  ASSERT_EQ(rig.http(0).lines(), (std::vector<std::string>{"GET /api/nonce", "PUT /api/profile"}));
  ASSERT_TRUE(keyed[1].authorization);
  EXPECT_TRUE(keyed[1].authorization->starts_with("Bearer lf1."));
  const auto open = rig.http(1).log();
  ASSERT_EQ(rig.http(1).lines(), (std::vector<std::string>{"PUT /api/profile"}));
  EXPECT_FALSE(open[0].authorization);
}

TEST(ProfileSync, APropThatVanishesIsAnUnknownDevice) {
  FleetRig rig(1);
  // Gone between the comparison and the write.
  rig.http(0).after("/api/profile", [&] { controller::controller_forget_device(*rig.c, rig.mac(0)); });
  // The action above fires on the GET of the profile, before its reply leaves. When the sync comes
  // to write, the controller no longer knows the device, so no PUT appears in the log.
  rig.http(0).clear_log();
  auto result = rig.run(sync_device_profile(rig.c, rig.client, rig.mac(0), full_profile(), false));
  ASSERT_FALSE(result);
  EXPECT_EQ(net::fmt_net_error(result.error()), "unknown device " + rig.mac_text(0));
  EXPECT_EQ(rig.http(0).lines(), kCompared);
  // Never known.
  auto stranger = rig.run(
      sync_device_profile(rig.c, rig.client, proto::MacAddress{2, 0, 0, 0, 9, 9}, full_profile(), true));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(net::fmt_net_error(stranger.error()), "unknown device 02:00:00:00:09:09");
}

TEST(ProfileSync, StatusesFromTheEventsInMacOrder) {
  FleetRig rig(3);
  auto events = rig.c->subscribe_events();
  // Prop 1 fails at the first read, which supplies the one failed row; the others have no profile
  // yet and are pushed.
  rig.http(1).answer("GET", "/api/info",
                     net::HttpServerReply{503, "application/json", {}, R"({"error":"rebooting"})"});
  // Last prop first: the map orders by MAC text whatever the order of the pushes.
  for (std::size_t i = 3; i-- > 0;)
    (void)rig.run(sync_device_profile(rig.c, rig.client, rig.mac(i), full_profile(), false));
  ProfileTable table;
  std::mutex table_mutex;
  // An error takes precedence over the pushed flag. A failed sync still names the profile it was
  // meant to write, so all three rows share one id.
  for (const auto& e : synced_events(events))
    table[e.mac] =
        ProfileStatus{e.mac, e.profile_id, e.error ? "failed" : (e.pushed ? "pushed" : "unchanged"), e.error};
  // Pushes ran in the order 2, 1, 0, yet the rows are expected as 0, 1, 2, because the table is
  // keyed by MAC text.
  const auto rows = profile_statuses(table, table_mutex);
  const std::string id = sim::kSimProfileId;
  EXPECT_EQ(rows, (std::vector<ProfileStatus>{
                      {rig.mac_text(0), id, "pushed", std::nullopt},
                      {rig.mac_text(1), id, "failed", "device returned 503: rebooting"},
                      {rig.mac_text(2), id, "pushed", std::nullopt},
                  }));
}

}  // namespace
}  // namespace fleet
