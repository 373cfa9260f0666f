// The props-screen commands on many props through the dispatcher: key statuses, protecting and
// unprotecting, the security rows and firmware updates. Argument and refusal cases run against the
// in-memory controller; the rest against a real controller on loopback and simulated props whose
// HTTP API a layer of the test's stands in front of (to script a reply, hold an upload back, or
// see what was uploaded). Signatures are made with the openssl tool.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "commands/fleet_commands.hpp"
#include "commands/tests/command_rig.hpp"
#include "controller/credential_store.hpp"
#include "controller/keystore.hpp"
#include "core/tests/sim_rig.hpp"
#include "crypto/sha256.hpp"
#include "fleet/protect.hpp"
#include "fleet/testing/ed25519_fixture.hpp"
#include "fleet/testing/esp_image.hpp"
#include "net/http_server.hpp"
#include "proto/auth.hpp"
#include "runtime/watch.hpp"
#include "sim/http_api.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/awaiting_http.hpp"

namespace commands {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;
using testing::prop_mac;

// 64 hex digits, or 32 bytes. Dropping the first digit gives the 63-digit key that `net_key_set`
// has to refuse.
const std::string kFleetKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Builds the common frame of the argument errors, so a row spells out just the part that differs.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view text) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(text);
}

// ---- Arguments and refusals before any prop is asked -------------------------------------------

TEST(FleetCommands, ArgumentsAndRefusalsComeBeforeAnyProp) {
  CommandRig rig;
  rig.add_prop(1);
  // Firmware images are staged in this folder, so it points into the rig's own directory and the
  // expected signature path can be built from it.
  rig.app.dir = rig.dir / "app";
  const std::string p1 = prop_mac(1);
  // The valid MAC comes first on purpose of the check: a command that worked through the list one
  // by one would already have acted on it before reaching the malformed second text. The expected
  // error is for the whole call.
  const json two = json::array({p1, "02:00:zz"});
  const json unknown = error_of(core::AppError::unknown_device("02:00:zz"));
  fleet::testing::write_text(rig.dir / "fw.bin", "image");
  fleet::testing::write_text(rig.dir / "bad.bin", "image");
  // Ten bytes fit neither accepted form, 128 hex characters or 64 raw bytes.
  fleet::testing::write_bytes(rig.dir / "bad.bin.sig", std::vector<std::uint8_t>(10, 0xFF));
  const std::string missing_sig = (rig.dir / "none.sig").string();
  // The expected error names the staged copy and not `bad.bin.sig`, so the signature beside the
  // image is copied into the application's folder before it is parsed.
  const std::string staged_sig = (rig.dir / "app" / "ota-image.bin.sig").string();
  struct Case {
    const char* name;
    const char* command;
    json body;
    json answer;  // the value, the error object, or the argument error's text
    // Most rows expect an error. The two marked true show that an empty status list is a valid
    // request, and that a malformed MAC in `ota_update` becomes a failed row instead of failing
    // the call.
    bool ok = false;
  } cases[] = {
      // the shell's argument texts
      {"macs a string",
       "net_key_statuses",
       {{"macs", "x"}},
       invalid_arg("net_key_statuses", "macs", "invalid type: a string, expected a sequence")},
      {"macs [1]",
       "net_protect_devices",
       {{"macs", {1}}},
       invalid_arg("net_protect_devices", "macs", "invalid value: 1, expected a string")},
      {"macs a string",
       "device_security",
       {{"macs", "x"}},
       invalid_arg("device_security", "macs", "invalid type: a string, expected a sequence")},
      {"forgetKey missing",
       "net_remove_protection",
       {{"macs", {p1}}},
       "command `net_remove_protection` is missing the required key `forgetKey`"},
      {"macs missing", "ota_update", json::object(),
       "command `ota_update` is missing the required key `macs`"},
      {"imagePath 3",
       "ota_update",
       {{"macs", {p1}}, {"imagePath", 3}},
       invalid_arg("ota_update", "imagePath", "invalid value: 3, expected a string")},
      {"force yes",
       "ota_update",
       {{"macs", {p1}}, {"force", "yes"}},
       invalid_arg("ota_update", "force", "invalid type: a string, expected a boolean")},
      // the second of two texts is no MAC
      {"statuses", "net_key_statuses", {{"macs", two}}, unknown},
      {"protect", "net_protect_devices", {{"macs", two}}, unknown},
      {"remove", "net_remove_protection", {{"macs", two}, {"forgetKey", false}}, unknown},
      {"security", "device_security", {{"macs", two}}, unknown},
      // the commands' own refusals
      {"protect without a network key",
       "net_protect_devices",
       {{"macs", {p1}}},
       error_of(core::AppError::other(std::string(fleet::kNoNetworkKeyText)))},
      {"remove nothing",
       "net_remove_protection",
       {{"macs", json::array()}, {"forgetKey", true}},
       error_of(core::AppError::other("no devices selected"))},
      {"statuses of none", "net_key_statuses", {{"macs", json::array()}}, json::array(), true},
      {"update a wrong digit count",
       "ota_update",
       {{"macs", {"02:00:00:00:00:1"}}},
       json::array({{{"mac", "02:00:00:00:00:1"},
                     {"ok", false},
                     {"skipped", false},
                     {"error", "invalid MAC"},
                     {"board", nullptr},
                     {"signed", false},
                     {"signatureRequired", false}}}),
       true},
      {"image from another scheme",
       "ota_update",
       {{"macs", {p1}}, {"imagePath", "http://example.invalid/fw.bin"}},
       error_of(core::AppError::io("http://example.invalid/fw.bin: unsupported link scheme \"http\""))},
      {"named signature missing",
       "ota_update",
       {{"macs", {p1}}, {"imagePath", (rig.dir / "fw.bin").string()}, {"sigPath", missing_sig}},
       error_of(core::AppError::other("signature " + missing_sig + ": No such file or directory"))},
      {"malformed staged signature",
       "ota_update",
       {{"macs", {p1}}, {"imagePath", (rig.dir / "bad.bin").string()}},
       error_of(core::AppError::other(staged_sig +
                                      ": signature file is neither 128 hex characters nor 64 raw bytes"))},
  };
  // The rows share a rig without a network key, which the refusal to protect depends on. A row
  // that stored a key would change the ones after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call(c.command, c.body);
    EXPECT_EQ(a.how, c.ok ? Answered::How::value : Answered::How::error);
    EXPECT_EQ(a.value, c.answer);
  }
  // The record is read once for all rows, so one command sent by any of them fails the test.
  EXPECT_TRUE(rig.props->take_seen().empty());

  // The 63-digit key is refused with its length, and then protecting is still refused.
  EXPECT_EQ(rig.call("net_key_set", json{{"hex", kFleetKeyHex.substr(1)}}).value,
            error_of(core::AppError::other("network key must be 64 hex characters (got 63)")));
  EXPECT_EQ(rig.call("net_protect_devices", json{{"macs", {p1}}}).value,
            error_of(core::AppError::other(std::string(fleet::kNoNetworkKeyText))));
}

TEST(FleetCommands, RowsComeBackInRequestOrder) {
  // Fills in just the MAC and the error. The error serves as a tag that tells the two rows for "a"
  // apart.
  auto row = [](std::string mac, std::string error) {
    fleet::OtaResult r;
    r.mac = std::move(mac);
    r.error = std::move(error);
    return r;
  };
  // Ended as b, a(2nd), a(1st) is not knowable: a MAC given twice takes its rows in turn.
  const std::vector<fleet::OtaResult> ended{row("b", "1"), row("a", "2"), row("c", "3"), row("a", "4")};
  // The request is a, b, a, c and the rows ended as b1, a2, c3, a4. The first "a" takes a2, "b"
  // takes b1, the second "a" takes a4 and "c" takes c3.
  const auto ordered = ota_rows_in_request_order({"a", "b", "a", "c"}, ended);
  ASSERT_EQ(ordered.size(), 4U);
  EXPECT_EQ(ordered[0], row("a", "2"));
  EXPECT_EQ(ordered[1], row("b", "1"));
  EXPECT_EQ(ordered[2], row("a", "4"));
  EXPECT_EQ(ordered[3], row("c", "3"));
}

// ---- Against simulated props --------------------------------------------------------------------

// A Core around a running controller with simulated props, its key store on a fake credential
// store, and the dispatcher in front of it.
struct FleetCommandRig {
  // Declared before `sim`, so it is destroyed after it. The Core also gets a share of its
  // ownership in the constructor.
  std::shared_ptr<controller::FakeCredentialStore> credentials =
      std::make_shared<controller::FakeCredentialStore>();
  core::testing::SimRig sim;
  testing::FakeApp app;
  ManagedState state;
  // Uses the application, the state and the runtime inside `sim`, so it has to be declared after
  // all three.
  DispatchContext context{app, state, sim.rt};

  explicit FleetCommandRig(core::testing::SimRigOptions options) : sim(std::move(options)) {
    sim.core->credentials = credentials;
    // The key store is swapped for one on the fake credentials before the Core is stored in the
    // state, so no command can reach the Core with the store it had before.
    sim.core->key_store =
        std::make_unique<controller::KeyStore>("test", sim.core->options.data_dir, *credentials);
    app.dir = sim.dir.path() / "app";
    state.store_core(core_api(sim.core));
  }

  // Blocks until the command has answered. A test that needs two calls in flight has to dispatch
  // them itself.
  Answered call(std::string name, json body) {
    return testing::dispatch_and_wait(context, std::move(name), std::move(body));
  }
  std::string mac(std::size_t i) const { return core::testing::SimRig::mac(i); }
  sim::SimDevice& prop(std::size_t i) { return sim.fleet->device(i); }
  // Copies the text under the prop's lock, because an upload can change the state while the test
  // reads it.
  std::string fw_build(std::size_t i) {
    std::lock_guard lock(prop(i).state_mutex);
    return prop(i).state.fw_build;
  }
};

sim::Key32 sim_key(const std::string& hex) {
  // Uses EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. A bad
  // text fails the test but still returns a key.
  sim::Key32 key{};
  EXPECT_TRUE(base::parse_hex_bytes(hex, key));
  return key;
}

// One fleet is carried through the whole life of a key: statuses without a controller key, then
// with one, then protecting, then removing. Each part starts from the state the part before it
// left, so the blocks cannot be reordered.
TEST(FleetCommands, KeyStatusesProtectionAndSecurityRows) {
  // Well formed but different from the network key, so prop 2 is a prop with a foreign key and not
  // one with a malformed key.
  const std::string other_hex(64, '7');
  // 0 unkeyed, 1 holds the network key, 2 holds another key, 3 reports no security (scripted).
  auto scripted_port = std::make_shared<std::atomic<std::uint16_t>>(0);
  // The options, with the layer inside them, must be complete before the rig starts, but the port
  // of prop 3 is known only afterwards. The layer therefore reads the port from a shared atomic,
  // where 0 means that nothing is scripted yet.
  core::testing::SimRigOptions options;
  options.props = 4;
  options.adjust = [&](sim::SimDeviceConfig& c) {
    if (c.index == 1) c.net_key = sim_key(kFleetKeyHex);
    if (c.index == 2) c.net_key = sim_key(other_hex);
  };
  options.http_layer =
      [scripted_port](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    // The layer sees the requests of all props and tells them apart by the port in the Host
    // header.
    const auto host = r.header("host");
    const std::uint16_t port = scripted_port->load();
    // The colon belongs to the comparison: without it, port 80 would also match a host ending in
    // 8080. A request that is not for prop 3's information goes on to the prop itself.
    if (port == 0 || !host || !host->ends_with(":" + std::to_string(port)) || r.target != "/api/info")
      return std::nullopt;
    net::HttpServerReply reply;
    reply.content_type = "application/json";
    // The reply has no security section. That is why prop 3 is later "unknown", with null and not
    // false for its key.
    reply.body = json{{"mac", "02:4c:46:00:00:03"}, {"board", "lf-sim"}, {"fw", "3.2.0"}}.dump();
    return reply;
  };
  FleetCommandRig rig(options);
  ASSERT_TRUE(rig.sim.all_online());
  // Switches the script on once all props are online, so they were found with their real replies.
  scripted_port->store(static_cast<std::uint16_t>(rig.prop(3).http_port.load()));
  // A prop the operator added that has gone silent: offline, while the others announce themselves
  // again.
  const std::string offline = "02:4C:46:00:00:99";
  controller::Controller& ctl = rig.sim.ctl();
  // Adds an entry that no simulated prop stands behind, so nothing will ever announce it again.
  controller::controller_add_device_by_ip(ctl, *proto::parse_mac(offline), net::Ipv4Address::loopback(), 1,
                                          1);
  {
    // The controller is running and uses the same table, so the lock is needed. An age limit of 0
    // ns makes all entries stale, the four real props included.
    std::lock_guard lock(ctl.device_table_mutex);
    (void)ctl.device_table.mark_stale_devices_offline(0ns, ctl.monotonic().now());
  }
  // Waits until the four real props have announced themselves again. Without this they could still
  // count as offline, and the status list without MACs would be too short.
  ASSERT_TRUE(rig.sim.all_online());

  // Returns the rows twice: as the array, for checks of order and count, and as a map by MAC.
  auto statuses = [&](json macs) {
    Answered a = rig.call("net_key_statuses", json{{"macs", macs}});
    EXPECT_EQ(a.how, Answered::How::value) << a.value.dump();
    std::map<std::string, json> by_mac;
    for (const json& row : a.value) by_mac[row["mac"].get<std::string>()] = row;
    return std::pair{a.value, by_mac};
  };
  // Without a key: only the online props, in MAC order.
  {
    auto [rows, by_mac] = statuses(nullptr);
    // Four rows and not five: with null for `macs` the offline entry is left out.
    ASSERT_EQ(rows.size(), 4U) << rows.dump();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i]["mac"], rig.mac(i));
    // Without a controller key there is nothing to compare. A prop without a key is "open" and one
    // with a key is "locked", whichever key it holds.
    EXPECT_EQ(rows[0]["status"], "open");
    EXPECT_EQ(rows[1]["status"], "locked");
    EXPECT_EQ(rows[2]["status"], "locked");
    EXPECT_EQ(rows[3], (json{{"mac", rig.mac(3)},
                             {"status", "unknown"},
                             {"device_key_set", nullptr},
                             {"controller_key", nullptr},
                             {"detail", "firmware does not report security.net_key_set"}}));
  }
  // From here on the controller has a key, and the same props change their status: prop 0 from
  // "open" to "unprotected", prop 1 to "match" and prop 2 to "mismatch".
  ASSERT_EQ(rig.call("net_key_set", json{{"hex", kFleetKeyHex}}).how, Answered::How::value);
  const std::string fp = proto::key_fingerprint_text(sim_key(kFleetKeyHex));
  {
    // Asked in the order 2, 1, 0 and answered in the same order, unlike the list without MACs
    // above.
    auto [rows, by_mac] = statuses(json::array({rig.mac(2), rig.mac(1), rig.mac(0)}));
    ASSERT_EQ(rows.size(), 3U);
    // The prop itself just says that it has a key. The mismatch shows in the detail: a command to
    // it got no acknowledgement in 4 attempts.
    EXPECT_EQ(rows[0], (json{{"mac", rig.mac(2)},
                             {"status", "mismatch"},
                             {"device_key_set", true},
                             {"controller_key", fp},
                             {"detail", "timeout: no ACK from " + rig.mac(2) + " after 4 attempts"}}));
    EXPECT_EQ(rows[1], (json{{"mac", rig.mac(1)},
                             {"status", "match"},
                             {"device_key_set", true},
                             {"controller_key", fp},
                             {"detail", nullptr}}));
    EXPECT_EQ(rows[2]["status"], "unprotected");
  }

  // Protect 0 and 1; 2 holds another key and refuses; the offline prop cannot be reached.
  Answered protect =
      rig.call("net_protect_devices", json{{"macs", {rig.mac(0), rig.mac(1), rig.mac(2), offline}}});
  // A failing prop does not fail the call. The answer is a value with one row per requested MAC,
  // and the failures stand in their rows.
  ASSERT_EQ(protect.how, Answered::How::value) << protect.value.dump();
  ASSERT_EQ(protect.value.size(), 4U);
  EXPECT_EQ(protect.value[0], (json{{"mac", rig.mac(0)}, {"ok", true}, {"error", nullptr}}));
  // Prop 1 already held this key, and protecting it again is a success and not an error.
  EXPECT_EQ(protect.value[1], (json{{"mac", rig.mac(1)}, {"ok", true}, {"error", nullptr}}));
  EXPECT_EQ(protect.value[2]["ok"], false);
  // Just the start is compared, as the text goes on with a detail in brackets.
  EXPECT_TRUE(protect.value[2]["error"].get<std::string>().starts_with("the device has another key ("))
      << protect.value[2].dump();
  EXPECT_EQ(protect.value[3]["ok"], false);
  EXPECT_TRUE(rig.sim.core->refresh_now.load());
  {
    auto [rows, by_mac] = statuses(json::array({rig.mac(0)}));
    // Asks the prop again, so the key must really have arrived there. Had the row above been
    // wrong, this would still be "unprotected".
    EXPECT_EQ(rows[0]["status"], "match") << rows.dump();
  }

  Answered security = rig.call("device_security", json{{"macs", {rig.mac(0), rig.mac(3)}}});
  ASSERT_EQ(security.how, Answered::How::value);
  // These rows give the MAC in lower case, while the key rows give it as `rig.mac` writes it.
  EXPECT_EQ(security.value[0], (json{{"mac", base::ascii_lower(rig.mac(0))},
                                     {"board", "lf-sim"},
                                     {"signedOta", false},
                                     {"otaPubkey", nullptr},
                                     {"netKeySet", true},
                                     {"error", nullptr}}));
  // Null means that the prop did not say. False would claim that it has no key.
  EXPECT_EQ(security.value[1]["netKeySet"], nullptr);

  // Removing from 0 and 1 with forgetKey: every prop answered, so the key goes too.
  Answered removed =
      rig.call("net_remove_protection", json{{"macs", {rig.mac(0), rig.mac(1)}}, {"forgetKey", true}});
  ASSERT_EQ(removed.how, Answered::How::value) << removed.value.dump();
  // Prop 2 still holds its foreign key but was not part of the request, so it does not stop the
  // controller's key from being forgotten.
  EXPECT_EQ(removed.value, (json{{"results",
                                  {{{"mac", rig.mac(0)}, {"ok", true}, {"error", nullptr}},
                                   {{"mac", rig.mac(1)}, {"ok", true}, {"error", nullptr}}}},
                                 {"keyForgotten", true}}));
  // Confirms through another command that the key is gone, instead of relying on `keyForgotten`.
  EXPECT_EQ(rig.call("net_key_reveal", json::object()).text, "null");
  auto [rows, by_mac] = statuses(json::array({rig.mac(0), rig.mac(1)}));
  // "open" and not "unprotected", because now neither the prop nor the controller has a key.
  EXPECT_EQ(rows[0]["status"], "open");
  EXPECT_EQ(rows[1]["status"], "open");
}

// ---- Firmware updates ---------------------------------------------------------------------------

// What stands in front of every prop's HTTP API for the update tests: it keeps each prop's
// firmware upload targets, counts the uploads in flight, and holds the upload of one "slow" prop
// until `release_after` uploads have started (a hang guard opens it after 30 s).
class UploadWatch {
 public:
  // The guard thread sleeps until the hold is released, 30 s have passed or a stop is requested.
  // In the last two cases the predicate is still false and the guard releases the hold itself, so
  // a stuck upload cannot hang the test run.
  explicit UploadWatch(std::size_t release_after) : release_after_(release_after) {
    guard_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, stop, 30s, [this] { return released_; })) release_locked();
    });
  }
  // The stop request ends the guard's wait at once. The thread is then joined when `guard_` is
  // destroyed.
  ~UploadWatch() { guard_.request_stop(); }

  // Has to be called before the update starts, because an upload is compared with this MAC once,
  // when it arrives.
  void set_slow(std::string mac) {
    std::lock_guard lock(mutex_);
    slow_ = std::move(mac);
  }
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  // The uploads that had started when the slow one ended; 0 while it has not.
  std::size_t started_before_slow_ended() const {
    std::lock_guard lock(mutex_);
    return started_when_slow_ended_;
  }
  // Returns a copy made under the lock, and an empty list for a prop that got no upload, which the
  // tests use to show that an image was held back.
  std::vector<std::string> targets_of(const std::string& mac) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(mac);
    return it == targets_.end() ? std::vector<std::string>{} : it->second;
  }
  std::size_t uploads() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  asio::awaitable<net::HttpServerReply> handle(const std::string& mac, net::HttpHandler router,
                                               net::HttpServerRequest request) {
    // Other requests, such as those for a prop's information, pass straight through and do not
    // count.
    if (request.method != "PUT" || !request.target.starts_with("/api/firmware"))
      co_return co_await router(std::move(request));
    // Decided inside the locked block and used after it. The mutex must not be held across a
    // `co_await`: other uploads could not register meanwhile, and the coroutine might go on in
    // another thread than the one that locked it. `mac` is a reference and is used only before the
    // first wait.
    bool slow = false;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the prop sees the request, so an upload that the prop refuses is counted
      // too.
      targets_[mac].push_back(request.target);
      ++started_;
      // The increment happens inside the comparison, so the maximum includes the upload that has
      // just arrived.
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      slow = mac == slow_;
      // The slow upload counts itself. With `release_after` 6 it waits until the other five have
      // started; with 1 the first upload opens the hold and nothing waits.
      if (started_ >= release_after_) release_locked();
    }
    if (slow) {
      // The value is tested before the first wait, so a release that came before this subscription
      // is not missed.
      auto rx = released_signal_.subscribe();
      while (!rx.value()) co_await rx.changed();
    }
    // The real work of the upload runs without the lock, so uploads can overlap.
    net::HttpServerReply reply = co_await router(std::move(request));
    std::lock_guard lock(mutex_);
    --in_flight_;
    // Taken under the same lock that counts the starts, so the number is exact for the moment the
    // slow upload ended.
    if (slow) started_when_slow_ended_ = started_;
    co_return reply;
  }

 private:
  // The caller must hold `mutex_`. Two kinds of waiter have to be told: the held coroutine listens
  // to the signal and the guard thread to the condition variable. Later calls do nothing, so each
  // further upload may call it again.
  void release_locked() {
    if (released_) return;
    released_ = true;
    released_signal_.send(true);
    wake_.notify_all();
  }

  mutable std::mutex mutex_;
  // The `_any` form is needed for a wait that also takes a stop token.
  std::condition_variable_any wake_;
  runtime::WatchSender<bool> released_signal_ = runtime::watch_channel(false).first;
  std::size_t release_after_;
  std::string slow_;
  std::size_t started_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t started_when_slow_ended_ = 0;
  bool released_ = false;
  std::map<std::string, std::vector<std::string>> targets_;
  // Declared last, so it is destroyed and joined first, while the mutex, the condition variable
  // and the signal that its thread uses still exist.
  std::jthread guard_;
};

sim::SimHttpStarter watched_http(std::shared_ptr<UploadWatch> watch) {
  // The closure holds a share of the watch, so the watch lives at least as long as the layer that
  // calls into it.
  return sim::testing::awaiting_http(
      [watch](const std::string& mac, net::HttpHandler router, net::HttpServerRequest request) {
        return watch->handle(mac, std::move(router), std::move(request));
      });
}

// Six props behind the upload watch (those `signed_prop` names check signatures with the test's
// key), known to the controller by address, and a signer.
struct OtaFixture {
  // Declared first, so the folder with the key and the images outlives the signer and the rig.
  net::testing::TempDir files;
  fleet::testing::OpensslSigner signer{files / "key"};
  std::shared_ptr<UploadWatch> watch;
  std::optional<FleetCommandRig> rig;
  std::vector<std::string> macs;

  // The constructor cannot report a failure, so it returns early and leaves `macs` empty. A test
  // first asks `signer.valid()` and skips, then asserts `ready()`, and touches `rig` after that.
  OtaFixture(std::size_t release_after, std::function<bool(std::uint32_t)> signed_prop) {
    if (!signer.valid()) return;
    watch = std::make_shared<UploadWatch>(release_after);
    core::testing::SimRigOptions options;
    options.props = 6;
    const auto key = signer.public_key();
    // The predicate and the key are captured by value, so the function does not depend on the
    // constructor's locals.
    options.adjust = [signed_prop, key](sim::SimDeviceConfig& c) {
      if (signed_prop(c.index)) c.ota_pubkey = key;
    };
    options.http_starter = watched_http(watch);
    rig.emplace(options);
    if (!rig->sim.all_online()) return;
    for (std::size_t i = 0; i < 6; ++i) macs.push_back(rig->mac(i));
  }
  // Six MACs are there only when the constructor ran to its end, with all props online.
  bool ready() const { return rig && macs.size() == 6; }

  // An image file with `version`, and (with `signed_beside`) its signature beside it as hex text.
  std::string image(const std::string& name, const std::string& version, bool signed_beside,
                    std::uint8_t seed) {
    // The seed and the version make the images differ, so a signature made for one does not fit
    // another.
    const auto bytes = fleet::testing::make_esp_image(version, 3000, seed);
    fleet::testing::write_bytes(files / name, bytes);
    if (signed_beside)
      fleet::testing::write_text(files / (name + ".sig"), base::to_hex(*signer.sign(bytes)) + "\n");
    return (files / name).string();
  }
  // Ed25519 is deterministic: signing the same bytes again gives the very text that `image` wrote
  // beside the file, so it can be searched for in an upload.
  std::string sig_of(const std::string& path) {
    return base::to_hex(*signer.sign(fleet::testing::read_bytes(path)));
  }
};

// `is_signed` says whether a signature went along, `required` whether the prop demands one. The
// two are independent. `error` is null or a text.
json ota_row(const std::string& mac, bool ok, bool skipped, json error, bool is_signed, bool required) {
  return json{{"mac", mac},
              {"ok", ok},
              {"skipped", skipped},
              {"error", error},
              {"board", "lf-sim"},
              {"signed", is_signed},
              {"signatureRequired", required}};
}

TEST(FleetCommands, UpdateOfSixWithTheFirstSlowKeepsFourInFlightAndAnswersInOrder) {
  // No prop demands a signature. The first upload is held until all six have started, which is
  // possible only if a finished upload frees its place for the next prop.
  OtaFixture f(6, [](std::uint32_t) { return false; });
  if (!f.signer.valid()) GTEST_SKIP() << "the openssl tool cannot make an Ed25519 key";
  ASSERT_TRUE(f.ready());
  // Prop 0 is the first in the request and the last to be released, so rows given in the order of
  // finishing would be out of place below.
  f.watch->set_slow(f.macs[0]);
  const std::string image = f.image("fw.bin", "3.4.0", true, 1);
  const std::string sig = f.sig_of(image);
  f.rig->sim.core->refresh_now.store(false);

  Answered a = f.rig->call("ota_update", json{{"macs", f.macs}, {"imagePath", "file://" + image}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
  ASSERT_EQ(a.value.size(), 6U);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Signed is true although the prop does not ask for it: a signature found beside the image is
    // sent along anyway.
    EXPECT_EQ(a.value[i], ota_row(f.macs[i], true, false, nullptr, true, false));
    const auto targets = f.watch->targets_of(f.macs[i]);
    ASSERT_EQ(targets.size(), 1U);
    // The signature travels in the query of the upload's target, in hex.
    EXPECT_NE(targets[0].find("&sig=" + sig), std::string::npos) << targets[0];
    EXPECT_EQ(f.rig->fw_build(i), "3.4.0");
  }
  EXPECT_LE(f.watch->max_in_flight(), fleet::kOtaConcurrency);
  // If updates ran in fixed groups, the later props would wait for the held one, the guard would
  // open the hold after 30 s, and the count would be below 6.
  EXPECT_EQ(f.watch->started_before_slow_ended(), 6U) << "the fifth and sixth start while the first runs";
  EXPECT_TRUE(f.rig->sim.core->refresh_now.load());
  // The staged pair stays for the next call to replace.
  EXPECT_TRUE(std::filesystem::is_regular_file(f.rig->app.dir.value() / "ota-image.bin"));
  EXPECT_TRUE(std::filesystem::is_regular_file(f.rig->app.dir.value() / "ota-image.bin.sig"));
}

TEST(FleetCommands, SignedPicksBundledImagesAndTwoCallsAtOnce) {
  // Props 4 and 5 take only images signed with the test's key.
  OtaFixture f(1, [](std::uint32_t i) { return i >= 4; });
  if (!f.signer.valid()) GTEST_SKIP() << "the openssl tool cannot make an Ed25519 key";
  ASSERT_TRUE(f.ready());
  const std::string signed_image = f.image("signed.bin", "3.5.0", true, 2);
  const std::string unsigned_image = f.image("plain.bin", "3.6.0", false, 3);
  const std::string other_sig = (f.files / "other.sig").string();
  // A correct signature in a correct format, but for `plain.bin`. Used with `signed.bin` it can
  // fail on the comparison alone and not on parsing.
  fleet::testing::write_text(other_sig, f.sig_of(unsigned_image));
  // Checks that the call itself succeeds, since a refused prop is reported in its row.
  auto ota = [&](json body) {
    Answered a = f.rig->call("ota_update", body);
    EXPECT_EQ(a.how, Answered::How::value) << a.value.dump();
    return a.value;
  };

  // The openssl-signed image goes to the props that hold the key, with its signature.
  EXPECT_EQ(ota({{"macs", {f.macs[4]}}, {"imagePath", signed_image}}),
            json::array({ota_row(f.macs[4], true, false, nullptr, true, true)}));
  EXPECT_EQ(f.rig->fw_build(4), "3.5.0");
  // Unsigned: refused for the keyed prop, sent plain to the other.
  EXPECT_EQ(ota({{"macs", {f.macs[5], f.macs[0]}}, {"imagePath", unsigned_image}}),
            json::array({ota_row(f.macs[5], false, false, std::string(fleet::kNoSignatureText), false, true),
                         ota_row(f.macs[0], true, false, nullptr, false, false)}));
  // Refused before any upload, while prop 0 in the same call got the image. One prop's refusal
  // does not stop the others.
  EXPECT_TRUE(f.watch->targets_of(f.macs[5]).empty());
  EXPECT_EQ(f.rig->fw_build(0), "3.6.0");
  // A signature of another image fails the local check and is not sent.
  EXPECT_EQ(ota({{"macs", {f.macs[5]}}, {"imagePath", signed_image}, {"sigPath", other_sig}}),
            json::array(
                {ota_row(f.macs[5], false, false, std::string(fleet::kSignatureMismatchText), false, true)}));
  EXPECT_TRUE(f.watch->targets_of(f.macs[5]).empty());
  // After two refused updates the prop still runs the firmware it started with.
  EXPECT_EQ(f.rig->fw_build(5), sim::kSimFwBuild);

  // The bundled image: the props run 3.2.0, as the manifest says.
  const auto bundled = fleet::testing::make_esp_image("3.2.0", 2000, 4);
  std::filesystem::create_directories(f.files / "fw");
  fleet::testing::write_bytes(f.files / "fw" / "lf.bin", bundled);
  // The digest and the size are taken from the real bytes, so the entry fits the file and just the
  // board name varies.
  auto manifest_for = [&](std::string board) {
    core::LoadedFirmware firmware;
    firmware.folder = f.files / "fw";
    firmware.manifest.version = "3.2.0";
    firmware.manifest.images = {{std::move(board),
                                 "lf.bin",
                                 crypto::sha256_hex(bundled),
                                 bundled.size(),
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 false}};
    return firmware;
  };
  // The prop reports its board as "lf-sim", so the match with "LF-SIM" has to ignore case.
  f.rig->sim.core->firmware = manifest_for("LF-SIM");
  // The signature path leads to no file, yet the calls succeed: without an `imagePath` the bundled
  // image is used and `sigPath` has no effect.
  const json no_image = {{"macs", {f.macs[1]}}, {"sigPath", (f.files / "nowhere.sig").string()}};
  // Skipping counts as success, so both `ok` and `skipped` are true.
  EXPECT_EQ(ota(no_image), json::array({ota_row(f.macs[1], true, true, nullptr, false, false)}));
  json forced = no_image;
  // With `force` the equal version is uploaded all the same, and `skipped` turns false.
  forced["force"] = true;
  EXPECT_EQ(ota(forced), json::array({ota_row(f.macs[1], true, false, nullptr, false, false)}));
  EXPECT_EQ(f.rig->fw_build(1), "3.2.0");
  f.rig->sim.core->firmware = manifest_for("other-board");
  // A board without a bundled image fails in its own row and not as an error of the call.
  EXPECT_EQ(ota(no_image), json::array({ota_row(f.macs[1], false, false,
                                                "no bundled firmware for board 'lf-sim'", false, false)}));

  // Two calls at once with their own images: each prop gets the signature of the image it got.
  const std::string image_a = f.image("a.bin", "4.1.0", true, 5);
  const std::string image_b = f.image("b.bin", "4.2.0", true, 6);
  // Each call gets its own recorder and is dispatched directly, because the rig's `call` would
  // wait for the first answer before the second call starts.
  auto answer_a = std::make_shared<testing::RecordingAnswer>();
  auto answer_b = std::make_shared<testing::RecordingAnswer>();
  Call call_a{"ota_update", json{{"macs", {f.macs[2]}}, {"imagePath", image_a}}, {}, answer_a};
  Call call_b{"ota_update", json{{"macs", {f.macs[3]}}, {"imagePath", image_b}}, {}, answer_b};
  ASSERT_TRUE(dispatch_invoke(f.rig->context, call_a));
  ASSERT_TRUE(dispatch_invoke(f.rig->context, call_b));
  // The wait may end without an answer, so it is checked before the answers are read below.
  ASSERT_TRUE(answer_a->wait());
  ASSERT_TRUE(answer_b->wait());
  EXPECT_EQ(answer_a->wait()->value, json::array({ota_row(f.macs[2], true, false, nullptr, true, false)}));
  EXPECT_EQ(answer_b->wait()->value, json::array({ota_row(f.macs[3], true, false, nullptr, true, false)}));
  const std::pair<std::size_t, std::string> sent[] = {{2, image_a}, {3, image_b}};
  for (const auto& [i, image] : sent) {
    const auto targets = f.watch->targets_of(f.macs[i]);
    ASSERT_EQ(targets.size(), 1U);
    // Both calls stage their image under the same folder. If they mixed there, a prop would get
    // one image with the signature of the other, which the rows alone would not show, as these
    // props do not check signatures.
    EXPECT_NE(targets[0].find("&sig=" + f.sig_of(image)), std::string::npos) << targets[0];
  }
  // The versions differ, so each prop is shown to have got the image of its own call.
  EXPECT_EQ(f.rig->fw_build(2), "4.1.0");
  EXPECT_EQ(f.rig->fw_build(3), "4.2.0");
}

}  // namespace
}  // namespace commands
