// The remote's side against a primary written apart from ours (remote/tests/scripted_primary.py):
// the address and code rules, the handshake's refusals, the link's silence rule, frame checks,
// back-off, final refusals, pending commands and numbering on a manual clock (the primary marks
// every tick by the ping it answers), the bounded wait of a command, the front end's command
// bodies and the rows of a discovery. Each test runs in the test command's own network namespace.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/eventually.hpp"
#include "controller/credential_store.hpp"
#include "controller/mdns_discovery.hpp"
#include "net/testing/private_mdns.hpp"
#include "net/testing/temp_dir.hpp"
#include "remote/remote_client.hpp"
#include "remote/remote_client_commands.hpp"
#include "remote/remote_host.hpp"
#include "remote/remote_link.hpp"
#include "remote/remote_server.hpp"
#include "remote/tests/scripted_primary.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace remote {
namespace {

namespace fs = std::filesystem;
using base::testing::eventually;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::ScriptedPrimary;

constexpr std::string_view kPrimaryId = "p1d2e3a4b5c6";
// Kept as text because of its leading zero: as a number it would lose a digit and no longer have
// six.
constexpr std::string_view kCode = "042917";
constexpr std::string_view kService = "Lumaforge Stagehand";

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Arguments left at nullopt stand for fields the front end did not send. The order is host, port,
// code, id, and host, code and id are all optional strings, so swapping them would still compile.
RemoteConnectArgs connect_args(std::optional<std::string> host = std::nullopt,
                               std::optional<std::uint16_t> port = std::nullopt,
                               std::optional<std::string> code = std::nullopt,
                               std::optional<std::string> id = std::nullopt) {
  RemoteConnectArgs args;
  args.host = std::move(host);
  args.port = port;
  args.code = std::move(code);
  args.id = std::move(id);
  return args;
}

// One RemoteClient with its runtime, a fake credential store and the events it sent.
class ClientRig {
 public:
  // A preset file is written before the client is created, so the client finds those paired
  // primaries from the start. With manual_clock false the client gets no clock from the rig, and
  // moving clock() has no effect on it.
  explicit ClientRig(bool manual_clock = true, std::string preset_file = {}) {
    if (!preset_file.empty()) std::ofstream(dir_.path() / "remote-primaries.json") << preset_file;
    RemoteClientDeps deps;
    deps.runtime = &rt_;
    deps.clock = manual_clock ? &clock_ : nullptr;
    deps.credentials = &credentials_;
    // This callback and the event callback below can run on the runtime's threads while the test
    // reads the lists, so they share mutex_ with the accessors.
    deps.warn = [this](const std::string& w) {
      std::lock_guard lock(mutex_);
      warnings_.push_back(w);
    };
    client_ = create_remote_client(
        dir_.path(), "c0ffee0011223344", "Remote A", [] { return std::optional<Key32>(); },
        [this](std::string_view name, const json& payload) {
          std::lock_guard lock(mutex_);
          if (name == kRemoteClientEvent) events_.push_back(payload);
        },
        std::move(deps));
  }
  // The order matters: the link is stopped first, pending saves are flushed while the temporary
  // directory still exists, and the runtime stops last, before the members its tasks use are
  // destroyed.
  ~ClientRig() {
    client_->stop_remote_link();
    client_->flush_saves();
    rt_.stop();
  }

  RemoteClient& client() { return *client_; }
  const std::shared_ptr<RemoteClient>& shared() { return client_; }
  runtime::ManualTimerClock& clock() { return clock_; }
  runtime::Runtime& rt() { return rt_; }
  controller::FakeCredentialStore& credentials() { return credentials_; }
  const fs::path& dir() const { return dir_.path(); }

  std::expected<RemoteClientStatus, std::string> connect(std::string host, std::uint16_t port,
                                                         std::optional<std::string> code) {
    // Blocks the test thread until the whole flow has ended. Unlike handshake() below, which runs
    // just the exchange and hands back the session, this path also moves the client's status and
    // sends events.
    return runtime::block_on(rt_, remote_connect_flow(std::move(host), port, std::move(code), client_));
  }
  std::expected<RemoteClientStatus, std::string> pair(std::uint16_t port) {
    return connect("127.0.0.1", port, std::string(kCode));
  }
  std::expected<LinkSession, HandshakeFailure> handshake(std::string host, std::uint16_t port,
                                                         std::optional<std::string> code) {
    return runtime::block_on(rt_, remote_client_handshake(std::move(host), port, std::move(code), client_));
  }

  // A command that runs on the runtime; its answer is kept.
  struct Sent {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::optional<std::expected<void, core::AppError>> answer;
    // Empty both for a success and while no answer is there yet, so wait for done before reading
    // anything into an empty text.
    std::string text() {
      std::lock_guard lock(mutex);
      return answer && !*answer ? answer->error().text : std::string();
    }
  };
  std::shared_ptr<Sent> send(RemoteCommand command) {
    auto sent = std::make_shared<Sent>();
    // The client, command and result are parameters and not captures. The lambda object is gone
    // once this statement ends, while the coroutine may still be suspended; parameters live in its
    // own frame, captures would dangle.
    rt_.spawn([](std::shared_ptr<RemoteClient> client, RemoteCommand cmd,
                 std::shared_ptr<Sent> out) -> boost::asio::awaitable<void> {
      auto answer = co_await remote_command_body(std::move(client), std::move(cmd));
      {
        std::lock_guard lock(out->mutex);
        out->answer = std::move(answer);
      }
      // Set after the answer is stored and the lock released, so a test that sees done finds the
      // answer in place.
      out->done = true;
    }(client_, std::move(command), sent));
    return sent;
  }
  std::expected<void, core::AppError> command(RemoteCommand command) {
    return runtime::block_on(rt_, remote_command_body(client_, std::move(command)));
  }

  RemoteClientStatus status() { return client_->remote_client_status(); }
  bool wait_status(LinkState want) {
    // Polls the current status, so a state that passes quickly can be missed. For those, count the
    // recorded events with the helpers below.
    return eventually([&] { return status().status == want; });
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t events_with_code(std::string_view code) {
    std::size_t n = 0;
    for (const json& e : events())
      if (e.is_object() && e.value("errorCode", json()) == code) ++n;
    return n;
  }
  std::size_t events_with_error(std::string_view error) {
    std::size_t n = 0;
    for (const json& e : events()) {
      if (e.is_object() && e.value("error", json()) == error) ++n;
    }
    return n;
  }
  // Until `n` tasks sleep on the clock.
  bool settle(std::size_t n = 1) {
    // Waits for an exact count, so an extra sleeper fails as well as a missing one. Tests call
    // this before moving the clock: a pause has to have begun before an advance can count towards
    // it.
    return eventually([&] { return clock_.sleepers() == n; });
  }

 private:
  // Members are destroyed in reverse order, so the client and the runtime go first, while the
  // clock, credentials, mutex and lists they refer to are still alive.
  runtime::ManualTimerClock clock_;
  net::testing::TempDir dir_;
  controller::FakeCredentialStore credentials_;
  std::mutex mutex_;
  std::vector<json> events_;
  std::vector<std::string> warnings_;
  runtime::Runtime rt_{2};
  std::shared_ptr<RemoteClient> client_;
};

// ---- pure rules ----

TEST(RemoteClientRules, WebSocketAddress) {
  // Blanks around the host are dropped. A host with a colon in it is taken as IPv6 and put in
  // brackets unless it has them already. The last row follows from that rule: "stage.local:8080"
  // is not split into host and port but bracketed whole, and the separate port is appended.
  const struct {
    std::string host;
    std::uint16_t port;
    std::string url;
  } kCases[] = {
      {"  192.168.1.20 \t", 45470, "ws://192.168.1.20:45470/lf-remote"},
      {"fe80::1", 45470, "ws://[fe80::1]:45470/lf-remote"},
      {"[fe80::1]", 9000, "ws://[fe80::1]:9000/lf-remote"},
      {"stage.local:8080", 45470, "ws://[stage.local:8080]:45470/lf-remote"},
  };
  for (const auto& c : kCases) EXPECT_EQ(remote_ws_url(c.host, c.port), c.url) << c.host;
}

// There are three outcomes: a valid code comes back trimmed, blanks alone count as no code at all,
// and the rest is refused. The no-break space counts as a blank. Only ASCII digits will do, so six
// digits of another script are refused although they are digits to Unicode.
TEST(RemoteClientRules, PairingCodeCheck) {
  using Checked = std::expected<std::optional<std::string>, std::string>;
  const Checked bad = std::unexpected(std::string("the pairing code has 6 digits"));
  const struct {
    std::optional<std::string> code;
    Checked want;
  } kCases[] = {
      {" 123456\r\n", std::optional<std::string>("123456")},
      {"\u00a0 \t", std::optional<std::string>()},
      {std::nullopt, std::optional<std::string>()},
      {"12345", bad},
      {"1234567", bad},
      {"12a456", bad},
      {"\u0661\u0662\u0663\u0664\u0665\u0666", bad},  // Arabic-Indic digits
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(check_pairing_code(c.code ? std::optional<std::string_view>(*c.code) : std::nullopt), c.want)
        << c.code.value_or("(none)");
  }
}

TEST(RemoteClientRules, BadCodeNeverDials) {
  ScriptedPrimary primary({});
  ClientRig rig;
  // The client still goes through its usual states, idle, connecting and then error, but the code
  // is checked before any connection is opened, so the primary counts none.
  auto result = rig.connect("127.0.0.1", primary.port(), "12a456");
  EXPECT_EQ(result, std::unexpected(std::string("the pairing code has 6 digits")));
  EXPECT_EQ(rig.status().error_code, "bad_code");
  EXPECT_EQ(primary.connections(), 0u);
  const auto events = rig.events();
  ASSERT_EQ(events.size(), 3u);  // idle, connecting, error
  EXPECT_EQ(events[0]["status"], "idle");
  EXPECT_EQ(events[1]["status"], "connecting");
  EXPECT_EQ(events[2]["status"], "error");
}

// ---- the handshake ----

TEST(RemoteClientHandshake, RefusalsOfABrokenOrFalsePrimary) {
  const struct {
    std::string mode;
    bool pair;
    std::string text;
  } kCases[] = {
      {"close", true, "not a Lumaforge Stagehand"},
      {"garbage", true, "not a Lumaforge Stagehand"},
      {"welcome", true, "not a Lumaforge Stagehand"},
      {"state", true, "not a Lumaforge Stagehand"},
      {"challenge2", true, "unexpected answer from the primary"},
      {"garbage2", true, "unexpected answer from the primary"},
      {"upper", true, "the primary failed authentication"},
  };
  for (const auto& c : kCases) {
    // A new primary and a new client for each mode, so that nothing learned from one broken
    // primary carries over to the next.
    ScriptedPrimary primary({"--mode", c.mode});
    ClientRig rig(false);
    auto result =
        rig.handshake("127.0.0.1", primary.port(), c.pair ? std::optional<std::string>(kCode) : std::nullopt);
    ASSERT_FALSE(result) << c.mode;
    // The text tells how far the handshake came: a peer that is not recognised at all, one that
    // goes wrong later, and one whose proof does not hold. These failures have no error code, and
    // the next line checks that no pairing is left behind.
    EXPECT_EQ(result.error(), (HandshakeFailure{c.text, std::nullopt})) << c.mode;
    EXPECT_TRUE(rig.client().list_paired_primaries().empty()) << c.mode;
  }
}

TEST(RemoteClientHandshake, SecretThatDoesNotReadSendsNoAuth) {
  // One digit short of the 64 that a key needs. The primary is on file, but its secret cannot be
  // turned into a key, so the user is asked to pair again and no answer goes out.
  const std::string secret63(63, 'a');
  ScriptedPrimary primary({});
  ClientRig rig(false, R"([{"id":"p1d2e3a4b5c6","name":"Old","host":"127.0.0.1","port":1,"secret":")" +
                           secret63 + R"(","pairedAt":5}])");
  auto result = rig.handshake("127.0.0.1", primary.port(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (HandshakeFailure{"not paired with this primary — enter its pairing code", "unknown_client"}));
  EXPECT_TRUE(primary.lines_with("answer=").empty());
}

TEST(RemoteClientHandshake, ShowsAnIpv6HostWithoutBrackets) {
  ScriptedPrimary primary({});  // listens on 127.0.0.1 only: ::1 refuses
  const std::uint16_t port = primary.port();
  ClientRig rig(false);
  auto result = rig.handshake("::1", port, std::nullopt);
  ASSERT_FALSE(result);
  // Just the start is compared, since the rest is the system's own wording of the refusal. The
  // host appears as entered, although the address built for dialling puts ::1 in brackets.
  EXPECT_TRUE(result.error().text.starts_with("cannot connect to ::1:" + std::to_string(port) + ": "))
      << result.error().text;
  EXPECT_EQ(result.error().code, std::nullopt);
}

TEST(RemoteClientHandshake, PairingStoresTheSecretAwayFromTheFileAndAuthenticatesLater) {
  ScriptedPrimary primary({"--push-ms", "50"});
  ClientRig rig;
  // The blank and the line break around the code must not matter; a code pasted with them still
  // pairs.
  auto connected = rig.connect("127.0.0.1", primary.port(), " 042917\n");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(connected->status, LinkState::connected);
  ASSERT_TRUE(connected->primary);
  EXPECT_EQ(connected->primary->id, kPrimaryId);
  EXPECT_EQ(connected->primary->name, "Stage left");
  EXPECT_EQ(connected->permissions, gig::RemotePermissions{});
  ASSERT_TRUE(primary.wait_lines("paired secret=", 1));
  // "paired secret=" has 14 characters, so this keeps the secret alone, as the primary derived it.
  const std::string secret = primary.lines_with("paired secret=")[0].substr(14);
  // Saves may still be waiting at this point, so the store and the file are examined after the
  // flush.
  rig.client().flush_saves();
  EXPECT_EQ(rig.credentials().get(kService, "remote-primary:p1d2e3a4b5c6"), secret);
  const std::string file = file_text(rig.dir() / "remote-primaries.json");
  // The file holds a reference to the credential store in place of the secret. Both checks are
  // needed: the secret is absent, and the reference that leads to it is present.
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_NE(file.find("secret-service:remote-primary:p1d2e3a4b5c6"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return rig.status().state.is_object(); }));

  // By its id, without a code: the stored secret.
  auto again = runtime::block_on(
      rig.rt(),
      remote_connect_body(rig.shared(), "Remote A",
                          connect_args(std::nullopt, std::nullopt, std::nullopt, std::string(kPrimaryId))));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->status, LinkState::connected);
  ASSERT_TRUE(primary.wait_lines("answer=", 2));  // the primary's output reaches us through a pipe
  // The first connection proved itself with the code, the second with the stored secret, although
  // both went to the same primary.
  EXPECT_EQ(primary.lines_with("answer="), (std::vector<std::string>{"answer=pair", "answer=auth"}));
}

// ---- the link on a manual clock ----

// A rig linked to a scripted primary by pairing.
struct Linked {
  explicit Linked(std::vector<std::string> options) : primary(std::move(options)) {
    auto connected = rig.pair(primary.port());
    // Kept as a flag because the fatal ASSERT macros cannot be used in a constructor. Each test
    // checks it before going on.
    ok = connected.has_value() && connected->primary.has_value();
  }
  // Moves the clock by `by` and waits for the tick it brings (the ping the primary answers),
  // and with `push` for a state push taken after the move.
  bool tick(bool push = false) {
    // Taken before the clock moves. If it were read afterwards, the ping of this tick could
    // already be in it and the wait would ask for one too many.
    const std::size_t pings = primary.lines_with("ping").size();
    const int pushed = pushes_seen();
    rig.clock().advance(1s);
    // Two pushes later, one was surely taken after the move.
    return primary.wait_lines("ping", pings + 1) &&
           (!push || eventually([&] { return pushes_seen() >= pushed + 2; }));
  }
  // Reads the counter that the primary puts in its state as "n", and 0 while no state has come.
  int pushes_seen() {
    const json state = rig.status().state;
    return state.is_object() ? state.value("n", 0) : 0;
  }
  // Declared before the rig: its port is needed to connect, and being destroyed after the rig it
  // is still there while the link is stopped.
  ScriptedPrimary primary;
  ClientRig rig;
  bool ok = false;
};

TEST(RemoteClientLink, AcksAloneDoNotKeepTheLinkAlive) {
  Linked link({"--push-ms", "0"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.primary.wait_lines("ping", 1));  // the first tick comes at once
  // At 1, 2 and 3 seconds the link must still be up. Each second brings an answered command and an
  // answered ping, so there is traffic throughout, but no state push.
  for (int second = 1; second <= 3; ++second) {
    EXPECT_TRUE(link.rig.command(Go{})) << second;
    ASSERT_TRUE(link.tick()) << second;
    EXPECT_EQ(link.rig.status().status, LinkState::connected) << second;
  }
  // Past 3 s without a state push the next tick ends the session.
  bool ended = false;
  // Allows a few further seconds instead of naming the exact tick, and gives the session a moment
  // of real time after each step to end.
  for (int more = 0; more < 3 && !ended; ++more) {
    link.rig.clock().advance(1s);
    ended = eventually([&] { return link.rig.status().status == LinkState::reconnecting; }, 2s);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(link.rig.status().error, "no data from the primary");
}

TEST(RemoteClientLink, BadFrameEndsTheSessionAndTheLinkComesBackAfterHalfASecond) {
  for (const std::string mode : {"bad_seq", "bad_tag"}) {
    Linked link({"--mode", mode, "--push-ms", "50"});
    ASSERT_TRUE(link.ok) << mode;
    ASSERT_TRUE(link.rig.wait_status(LinkState::reconnecting)) << mode;
    EXPECT_EQ(link.rig.status().error, "bad frame from the primary") << mode;
    // Waits until the pause before the new attempt is the one sleeper left; the clock can then be
    // moved through it exactly.
    ASSERT_TRUE(link.rig.settle()) << mode;
    // One millisecond short of the pause: the task must still be asleep and the primary must have
    // seen one connection. The last millisecond then brings the second.
    link.rig.clock().advance(499ms);
    ASSERT_TRUE(link.rig.settle()) << mode;
    EXPECT_EQ(link.primary.connections(), 1u) << mode;
    link.rig.clock().advance(1ms);
    ASSERT_TRUE(link.primary.wait_lines("conn=", 2)) << mode;
    ASSERT_TRUE(link.rig.wait_status(LinkState::connected)) << mode;
    // The old failure text disappears once the link is up again.
    EXPECT_EQ(link.rig.status().error, std::nullopt) << mode;
  }
}

TEST(RemoteClientLink, BackOffDoublesToFiveSecondsAndASuccessResetsIt) {
  // Every session is dropped by the primary; connections 2 to 6 are refused with "protocol".
  Linked link({"--mode", "drop", "--every-connection", "--refuse-from", "2", "--refuse-count", "5"});
  ASSERT_TRUE(link.ok);
  // Doubling gives 500, 1000, 2000 and 4000 ms; the next would be 8000 and is held at 5000. The
  // final 500 follows the seventh connection, which authenticated and so set the pause back to the
  // start.
  const std::chrono::milliseconds kPauses[] = {500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms, 500ms};
  // The number of refusals that must be shown before the present pause. Connections 2 to 6 are
  // refused during attempts 0 to 4, so it rises to 5 and stays there. Connections 1, 7 and 8
  // become sessions that the primary drops, which explains the count of 3 at the end.
  std::size_t refused = 0;
  for (std::size_t attempt = 0; attempt < std::size(kPauses); ++attempt) {
    // The first connection and one for each pause so far. Counted, not read from the primary's log:
    // a line the test has not read yet would leave the count one short, and then every later wait
    // for "one more" would be met by the connection already made.
    const std::size_t before = attempt + 1;
    // The pause has begun once the last failure, or the session's end, is shown.
    const std::size_t sessions_ended = attempt == 0 ? 1 : attempt == 6 ? 2 : 0;
    // Both conditions look at recorded events and not at the status, which can already have moved
    // on. The clock must not move before the failure is in, or the pause would be measured from
    // the wrong moment.
    ASSERT_TRUE(eventually([&] {
      return link.rig.events_with_code("protocol") == refused &&
             (sessions_ended == 0 || link.rig.events_with_error("closed by the primary") == sessions_ended);
    })) << attempt;
    ASSERT_TRUE(link.primary.wait_lines("conn=", before)) << attempt;
    ASSERT_TRUE(link.rig.settle()) << attempt;
    // Each pause is tested from both sides: 1 ms early nothing may happen, and the remaining 1 ms
    // must bring the next connection.
    link.rig.clock().advance(kPauses[attempt] - 1ms);
    ASSERT_TRUE(link.rig.settle()) << attempt;
    EXPECT_EQ(link.primary.connections(), before) << attempt;
    link.rig.clock().advance(1ms);
    ASSERT_TRUE(link.primary.wait_lines("conn=", before + 1)) << attempt;
    if (attempt < 5) ++refused;
    if (attempt == 5) {  // the seventh connection authenticates, and the primary drops it again
      ASSERT_TRUE(link.primary.wait_lines("answer=auth", 1));
    }
  }
  // The seventh session is shown connected first; once its end is shown, the link is reconnecting.
  ASSERT_TRUE(eventually([&] { return link.rig.events_with_error("closed by the primary") == 3; }));
  EXPECT_EQ(link.rig.status().status, LinkState::reconnecting);
}

TEST(RemoteClientLink, RevokedIsFinal) {
  Linked link({"--mode", "revoke"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.rig.wait_status(LinkState::error));
  EXPECT_EQ(link.rig.status().error, "the primary removed this remote");
  EXPECT_EQ(link.rig.status().error_code, "revoked");
  // Twice the longest back-off pause. No task sleeps on the clock and no second connection
  // appears, so no new attempt is planned after a removal.
  link.rig.clock().advance(10s);
  EXPECT_EQ(link.rig.clock().sleepers(), 0u);
  EXPECT_EQ(link.primary.connections(), 1u);
  EXPECT_EQ(link.rig.command(Go{}).error().text, "the connection to the primary is down");
}

TEST(RemoteClientLink, ProtocolErrorReconnects) {
  // The counterpart of RevokedIsFinal: an error with this code ends the session but not the link,
  // which comes back after the first pause of 500 ms.
  Linked link({"--mode", "protocol", "--push-ms", "50"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.rig.wait_status(LinkState::reconnecting));
  EXPECT_EQ(link.rig.status().error, "protocol: protocol error");
  ASSERT_TRUE(link.rig.settle());
  link.rig.clock().advance(500ms);
  ASSERT_TRUE(link.rig.wait_status(LinkState::connected));
}

// The limit includes its end: a message of exactly 64 KiB is taken, a larger one ends the session.
// The state of the accepted message is still there while the link reconnects, which is how the
// test can see that it went through.
TEST(RemoteClientLink, AMessageAboveSixtyFourKibEndsTheSessionAsAProtocolError) {
  Linked link({"--mode", "big"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.rig.wait_status(LinkState::reconnecting));
  EXPECT_EQ(link.rig.status().error, "protocol: message above 64 KiB");
  // The message of exactly 64 KiB before it was taken.
  const json state = link.rig.status().state;
  EXPECT_TRUE(state.is_object() && state.value("fits", false) && !state.contains("over")) << state.dump();
  ASSERT_TRUE(link.rig.settle());
  link.rig.clock().advance(500ms);
  ASSERT_TRUE(link.rig.wait_status(LinkState::connected));
}

TEST(RemoteClientLink, PendingCommandIsDroppedAtEightSecondsAndItsLateAckChangesNothing) {
  Linked link({"--ack", "late", "--push-ms", "20"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.primary.wait_lines("ping", 1));
  auto first = link.rig.send(Go{});
  ASSERT_TRUE(link.primary.wait_lines("cmd conn=1 seq=1", 1));
  // Eight seconds in steps of one, each with a fresh state push; otherwise the rule of 3 s without
  // a push would end the session long before the command is dropped.
  for (int second = 1; second <= 8; ++second) ASSERT_TRUE(link.tick(true)) << second;
  ASSERT_TRUE(eventually([&] { return first->done.load(); }));
  // The caller has its answer well before the eighth second, as a command waits 4 s. The session
  // keeps the entry longer than that, so this test goes past both limits.
  EXPECT_EQ(first->text(), "the primary did not answer");
  auto second = link.rig.send(Next{});  // makes the primary answer the first one now
  ASSERT_TRUE(eventually([&] {
    const json state = link.rig.status().state;
    return state.is_object() && state.value("late", false);
  }));
  // An ack that matches a waiting command sets the round-trip time, as AnswersOfThePrimary shows.
  // It is still empty here, so the late ack was matched with nothing.
  EXPECT_EQ(link.rig.status().rtt_ms, std::nullopt);
  EXPECT_EQ(link.rig.status().permissions, gig::RemotePermissions{});
  EXPECT_EQ(link.rig.status().status, LinkState::connected);
}

TEST(RemoteClientLink, AnswersOfThePrimary) {
  const struct {
    std::string ack;
    std::string text;  // empty: success
  } kCases[] = {
      {"ok", ""},
      {"fail_null", "failed"},
      {"forbidden", "not allowed by the primary"},
  };
  for (const auto& c : kCases) {
    Linked link({"--ack", c.ack, "--push-ms", "50"});
    ASSERT_TRUE(link.ok) << c.ack;
    auto answer = link.rig.command(Brightness{0.5});
    EXPECT_EQ(answer ? std::string() : answer.error().text, c.text) << c.ack;
    // A refusal is an answer as well, so the round-trip time is set in all three cases.
    EXPECT_TRUE(link.rig.status().rtt_ms.has_value()) << c.ack;
  }
}

// A command waits for its answer with one alarm on the link's clock; the alarm is gone once the
// answer is in, and when the command's task is aborted while it waits. Afterwards the clock counts
// only the link's own tick as a sleeper.
TEST(RemoteClientLink, AnAnswerOrAnAbortLeavesNoAlarmOnTheClock) {
  {
    Linked link({"--push-ms", "50"});
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.primary.wait_lines("ping", 1));
    ASSERT_TRUE(link.rig.settle(1));  // the tick
    for (int i = 0; i < 5; ++i) {
      auto answer = link.rig.command(Go{});
      EXPECT_TRUE(answer) << i;
      // Read directly and without waiting: when the command returns, its alarm must already be
      // gone. One left behind in each round would make the count grow from 1 to 6 over the five
      // commands.
      EXPECT_EQ(link.rig.clock().sleepers(), 1u) << i;
    }
  }
  Linked link({"--ack", "late", "--push-ms", "50"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.primary.wait_lines("ping", 1));
  ASSERT_TRUE(link.rig.settle(1));
  // Runs as a task of its own because the test needs a handle to abort it. The blocking command()
  // would hold the test thread until the answer.
  runtime::TaskHandle waiting =
      link.rig.rt().spawn([](std::shared_ptr<RemoteClient> client) -> boost::asio::awaitable<void> {
        auto answer = co_await remote_command_body(std::move(client), Go{});
        (void)answer;
      }(link.rig.shared()));
  ASSERT_TRUE(link.primary.wait_lines("cmd conn=1 seq=1", 1));
  // Makes sure the command has reached its wait. An abort before that would find no alarm to clean
  // up, and the test would prove nothing.
  ASSERT_TRUE(link.rig.settle(2));  // the tick and the command's alarm
  waiting.abort();
  ASSERT_TRUE(eventually([&] { return waiting.finished(); }));
  EXPECT_EQ(link.rig.clock().sleepers(), 1u);
  EXPECT_EQ(link.rig.status().status, LinkState::connected);
}

TEST(RemoteClientLink, NumberingStartsAgainAfterAReconnection) {
  Linked link({"--close-after-cmds", "2", "--push-ms", "50"});
  ASSERT_TRUE(link.ok);
  // The primary closes after the second command, so these two use up the first session.
  EXPECT_TRUE(link.rig.command(Go{}));
  EXPECT_TRUE(link.rig.command(Stop{}));
  ASSERT_TRUE(link.rig.wait_status(LinkState::reconnecting));
  EXPECT_EQ(link.rig.status().error, "closed by the primary");
  ASSERT_TRUE(link.rig.settle());
  link.rig.clock().advance(500ms);
  ASSERT_TRUE(link.rig.wait_status(LinkState::connected));
  // The new session's pushes count from 1 again and are taken.
  ASSERT_TRUE(eventually([&] {
    const json state = link.rig.status().state;
    return state.is_object() && state.value("conn", 0) == 2;
  }));
  auto paused = link.rig.command(Pause{});
  EXPECT_TRUE(paused) << (paused ? std::string() : paused.error().text);
  ASSERT_TRUE(link.primary.wait_lines("cmd ", 3));  // its output comes through a pipe
  const auto cmds = link.primary.lines_with("cmd ");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_TRUE(cmds[0].starts_with("cmd conn=1 seq=1 "));
  EXPECT_TRUE(cmds[1].starts_with("cmd conn=1 seq=2 "));
  EXPECT_TRUE(cmds[2].starts_with("cmd conn=2 seq=1 "));
  // The status still names the same primary after the reconnection.
  EXPECT_EQ(link.rig.status().primary->id, kPrimaryId);
}

// Commands from several tasks at once, each written by the session loop inside its caller's
// queueing when the loop is free, beside the tick's pings: every frame reaches the primary whole
// (it reads each one), numbered in the order written, and every command has its answer.
TEST(RemoteClientLink, CommandsOfManyTasksAndTheTicksPingsGoOutWholeAndInOrder) {
  Linked link({"--push-ms", "20"});
  ASSERT_TRUE(link.ok);
  ASSERT_TRUE(link.primary.wait_lines("ping", 1));
  constexpr int kTasks = 8;
  constexpr int kEach = 6;
  struct Burst {
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
  };
  // Shared with the tasks, so the counters stay alive even if a failed ASSERT leaves the test
  // while tasks still run.
  auto burst = std::make_shared<Burst>();
  for (int t = 0; t < kTasks; ++t) {
    link.rig.rt().spawn([](std::shared_ptr<RemoteClient> client,
                           std::shared_ptr<Burst> out) -> boost::asio::awaitable<void> {
      for (int i = 0; i < kEach; ++i) {
        auto answer =
            co_await remote_command_body(client, i % 2 == 0 ? RemoteCommand{Go{}} : RemoteCommand{Next{}});
        ++(answer ? out->answered : out->failed);
      }
    }(link.rig.shared(), burst));
  }
  // Two ticks while the commands go out: the pings take the write turn between them. The clock
  // stays within every command's 4 s.
  for (int second = 1; second <= 2; ++second) ASSERT_TRUE(link.tick()) << second;
  // Waits for the sum, so a failed command ends the wait too and is reported by the next check
  // instead of by a timeout.
  ASSERT_TRUE(eventually([&] { return burst->answered + burst->failed == kTasks * kEach; }));
  EXPECT_EQ(burst->failed.load(), 0);
  ASSERT_TRUE(link.primary.wait_lines("cmd ", kTasks * kEach));
  const auto cmds = link.primary.lines_with("cmd ");
  ASSERT_EQ(cmds.size(), static_cast<std::size_t>(kTasks * kEach));
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    // The blank after the number belongs to the match: without it, "seq=1" would also accept
    // "seq=10" to "seq=19". The log is in the order of arrival, so entry i must carry number i +
    // 1, from 1 to 48.
    EXPECT_TRUE(cmds[i].starts_with("cmd conn=1 seq=" + std::to_string(i + 1) + " ")) << cmds[i];
  }
  EXPECT_EQ(link.primary.connections(), 1u);
  EXPECT_EQ(link.rig.status().status, LinkState::connected);
}

// A stop while tasks keep sending commands: from a task on the runtime the session loop may end
// inside the stop itself (it is woken at once by the sender the stop drops). Every command ends,
// none waits for its 4 s (the manual clock never moves), and the idle status stands.
TEST(RemoteClientLink, AStopWhileCommandsAreWrittenEndsEveryCommand) {
  for (const bool from_task : {true, false}) {
    Linked link({"--push-ms", "20"});
    ASSERT_TRUE(link.ok) << from_task;
    constexpr int kTasks = 6;
    struct Senders {
      std::atomic<int> ended{0};
      std::mutex mutex;
      std::set<std::string> texts;
    };
    auto senders = std::make_shared<Senders>();
    for (int t = 0; t < kTasks; ++t) {
      link.rig.rt().spawn([](std::shared_ptr<RemoteClient> client,
                             std::shared_ptr<Senders> out) -> boost::asio::awaitable<void> {
        // Each task sends until its first failure, so the stop is sure to meet commands in
        // different stages. A link that went on answering would keep the loop running and fail the
        // wait below.
        for (;;) {
          auto answer = co_await remote_command_body(client, Stop{});
          if (!answer) {
            std::lock_guard lock(out->mutex);
            out->texts.insert(answer.error().text);
            break;
          }
        }
        ++out->ended;
      }(link.rig.shared(), senders));
    }
    // Eighteen commands have arrived, so the senders are well under way when the stop comes.
    ASSERT_TRUE(link.primary.wait_lines("cmd ", 3 * kTasks)) << from_task;
    if (from_task) {
      runtime::block_on(link.rig.rt(),
                        [](std::shared_ptr<RemoteClient> client) -> boost::asio::awaitable<void> {
                          client->stop_remote_link();
                          co_return;
                        }(link.rig.shared()));
    } else {
      link.rig.client().stop_remote_link();
    }
    ASSERT_TRUE(eventually([&] { return senders->ended == kTasks; })) << from_task;
    std::lock_guard lock(senders->mutex);
    for (const std::string& text : senders->texts) {
      // Which text a task gets depends on where the stop catches its command, so any of the three
      // is accepted.
      EXPECT_TRUE(text == "not connected to a primary" || text == "the connection to the primary is down" ||
                  text == "the primary did not answer")
          << text;
    }
    // The whole status is compared with a default one, so an error, state or primary left over
    // from the session would show.
    EXPECT_EQ(link.rig.status(), RemoteClientStatus{}) << from_task;
  }
}

TEST(RemoteClientLink, AStoppedLinkNeverOverwritesTheIdleStatus) {
  ClientRig rig;
  // Each stop hands out a new generation number. Work done for a link presents the number it
  // started with, and the setters return false for an old one, so a session that ends late cannot
  // write over what came after it.
  const std::uint64_t old = rig.client().stop_remote_link();
  ASSERT_TRUE(rig.client().set_link_connecting(old));
  const std::uint64_t now = rig.client().stop_remote_link();
  EXPECT_NE(now, old);
  EXPECT_FALSE(rig.client().set_link_reconnecting(old, "closed by the primary"));
  // A link started under the old number is refused as well, even though no other link is in place.
  EXPECT_FALSE(rig.client().install_link(old, runtime::bounded_queue<LinkRequest>(1).first,
                                         [] { return runtime::TaskHandle(); }));
  EXPECT_EQ(rig.status(), RemoteClientStatus{});
}

// ---- the front end's commands ----

TEST(RemoteClientCommands, AStalledLinkFailsTheSeventeenthCommandWithinFourSeconds) {
  ClientRig rig;
  const std::uint64_t generation = rig.client().link_generation();
  // The receiver is held but not read, which is what a stalled session looks like from outside.
  // Commands pile up in the queue, and one that finds it full has to wait for room. That wait must
  // count towards the same 4 s.
  auto [sender, receiver] = runtime::bounded_queue<LinkRequest>(kLinkQueueCapacity);
  ASSERT_TRUE(rig.client().install_link(generation, std::move(sender), [] { return runtime::TaskHandle(); }));
  rig.client().set_link_connected(generation, RemoteTarget{"p", "P", "h", 1}, {});
  std::vector<std::shared_ptr<ClientRig::Sent>> sent;
  for (int i = 0; i < 17; ++i) sent.push_back(rig.send(Go{}));
  // Each of the 17 commands has set its alarm, including those that may still be waiting for room
  // in the queue. Moving the clock sooner would give a late one a later deadline.
  ASSERT_TRUE(rig.settle(17));
  // At 3999 ms none may have ended; one more millisecond must end each of them.
  rig.clock().advance(3999ms);
  ASSERT_TRUE(rig.settle(17));
  for (const auto& s : sent) EXPECT_FALSE(s->done.load());
  rig.clock().advance(1ms);
  for (const auto& s : sent) {
    ASSERT_TRUE(eventually([&] { return s->done.load(); }));
    EXPECT_EQ(s->text(), "the primary did not answer");
  }
}

TEST(RemoteClientCommands, ConnectChoosesBetweenKnownPrimaryAndAddress) {
  // No server is expected on these addresses, and that is the point: the failure text names the
  // address that was dialled and so shows which one was chosen.
  ClientRig rig(true, R"([{"id":"a1","name":"A","host":"127.0.0.1","port":1,"secret":")" +
                          std::string(64, 'b') + R"(","pairedAt":5}])");
  auto connect = [&](RemoteConnectArgs args) {
    return runtime::block_on(rig.rt(), remote_connect_body(rig.shared(), "Remote A", std::move(args)));
  };
  auto error_of = [](const auto& r) { return r ? std::string() : r.error().text; };
  EXPECT_EQ(error_of(connect(connect_args())), "enter the primary's address");
  EXPECT_EQ(error_of(connect(connect_args(std::nullopt, std::nullopt, std::nullopt, "zz"))),
            "unknown primary");
  // Arguments that cannot be used are refused before any status change, so the front end sees no
  // event for them.
  EXPECT_EQ(rig.events().size(), 0u);
  // Known id, code of blanks: the stored host and port.
  EXPECT_EQ(error_of(connect(connect_args(std::nullopt, 9, "  ", "a1")))
                .rfind("cannot connect to 127.0.0.1:1: ", 0),
            0u);
  // Known id with a host: that host at the stored port.
  EXPECT_EQ(error_of(connect(connect_args("127.0.0.2", std::nullopt, std::nullopt, "a1")))
                .rfind("cannot connect to 127.0.0.2:1: ", 0),
            0u);
  // An id with a six-digit code needs an address.
  EXPECT_EQ(error_of(connect(connect_args(std::nullopt, std::nullopt, "123456", "a1"))),
            "enter the primary's address");
  // A host alone: the default port, no code.
  EXPECT_EQ(error_of(connect(connect_args("127.0.0.1"))).rfind("cannot connect to 127.0.0.1:45470: ", 0), 0u);
  EXPECT_EQ(rig.status().status, LinkState::error);
}

TEST(RemoteClientCommands, CommandWithoutALinkAndWhileReconnecting) {
  ClientRig rig;
  EXPECT_EQ(rig.command(Go{}).error().text, "not connected to a primary");
  // The link is installed by hand with the current generation, without a primary. After it is set
  // to reconnecting, the same command gives another text: one says there is no link, the other
  // that the link is down.
  const std::uint64_t generation = rig.client().link_generation();
  auto [sender, receiver] = runtime::bounded_queue<LinkRequest>(kLinkQueueCapacity);
  ASSERT_TRUE(rig.client().install_link(generation, std::move(sender), [] { return runtime::TaskHandle(); }));
  rig.client().set_link_reconnecting(generation, "closed by the primary");
  EXPECT_EQ(rig.command(Go{}).error().text, "the connection to the primary is down");
}

TEST(RemoteClientCommands, ForgetTheLinkedPrimaryStopsTheLinkOnce) {
  ScriptedPrimary primary({});
  ClientRig rig;
  ASSERT_TRUE(rig.pair(primary.port()));
  // Its one state push, as an event (the status changes just before its event goes out).
  ASSERT_TRUE(eventually([&] {
    const auto events = rig.events();
    return !events.empty() && events.back().is_object() && events.back().value("state", json()).is_object();
  }));
  // Forgetting both removes the pairing and stops the link, yet the front end must get one event
  // for it and not two.
  const std::size_t before = rig.events().size();
  EXPECT_TRUE(remote_forget_body(rig.client(), kPrimaryId));
  const auto events = rig.events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back()["status"], "idle");
  rig.client().flush_saves();
  EXPECT_EQ(file_text(rig.dir() / "remote-primaries.json"), "[]");
  // A second call finds nothing to remove: it returns false and sends no further event.
  EXPECT_FALSE(remote_forget_body(rig.client(), kPrimaryId));
  EXPECT_EQ(rig.events().size(), before + 1);
  EXPECT_EQ(rig.status(), RemoteClientStatus{});
}

TEST(RemoteClientCommands, UnreadablePrimariesFileIsKeptAside) {
  // A single row that cannot be read makes the whole file unreadable. The client then starts with
  // no paired primaries, and a copy with the ending .bad remains, so the rows are not lost when
  // the list is saved again.
  ClientRig rig(true, R"([{"id":"a1","name":"A","host":"h","port":1,"pairedAt":5}])");  // no secret
  EXPECT_TRUE(rig.client().list_paired_primaries().empty());
  EXPECT_TRUE(fs::exists(rig.dir() / "remote-primaries.json.bad"));
}

// The wait is held between 500 and 10000 ms, with 2500 ms when none is given. A request for 0 thus
// becomes 500, and 60000 becomes 10000.
TEST(RemoteClientDiscover, WaitIsClamped) {
  const struct {
    std::optional<std::uint32_t> asked;
    std::chrono::milliseconds wait;
  } kCases[] = {{0, 500ms}, {60000, 10000ms}, {std::nullopt, 2500ms}, {1200, 1200ms}};
  for (const auto& c : kCases) {
    ClientRig rig;
    std::vector<std::chrono::milliseconds> asked;
    ControllerBrowse browse = [&](std::chrono::milliseconds wait) {
      asked.push_back(wait);
      return std::expected<std::vector<controller::DiscoveredController>, std::string>{};
    };
    (void)runtime::block_on(rig.rt(), remote_discover_body(rig.shared(), c.asked, true, browse));
    // Comparing the whole list also shows that the browse ran exactly once.
    EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>{c.wait});
  }
}

TEST(RemoteClientDiscover, RowsLeaveOutThisInstanceAndAddOfflinePrimariesInFileOrder) {
  const std::string secret(64, 'c');
  ClientRig rig(
      true, R"([{"id":"z9","name":"Zed","host":"10.0.0.9","port":7,"secret":")" + secret +
                R"(","pairedAt":1},{"id":"b2","name":"Bee","host":"10.0.0.2","port":8,"secret":")" + secret +
                R"(","pairedAt":2},{"id":"a1","name":"Old A","host":"10.0.0.1","port":9,"secret":")" +
                secret + R"(","pairedAt":3}])");
  // The first entry carries the client's own id, the second is already paired, and the third has
  // no IPv4 address.
  std::vector<controller::DiscoveredController> found = {
      {"c0ffee0011223344", "Me", 1, false, std::nullopt, {"10.0.0.50"}, 45470},
      {"a1", "Stage A", 1, true, std::string("0badf00d"), {"10.0.0.11", "10.0.0.12"}, 45470},
      {"n6", "No v4", 1, false, std::nullopt, {}, 45471},
  };
  ControllerBrowse browse = [&](std::chrono::milliseconds) {
    return std::expected<std::vector<controller::DiscoveredController>, std::string>(found);
  };
  auto rows = runtime::block_on(rig.rt(), remote_discover_body(rig.shared(), 500, true, browse));
  const std::vector<RemoteHostRow> want = {
      {"a1", "Stage A", "10.0.0.11", 45470, true, std::string("0badf00d"), true, true},
      {"n6", "No v4", "", 45471, false, std::nullopt, false, true},
      {"z9", "Zed", "10.0.0.9", 7, false, std::nullopt, true, false},
      {"b2", "Bee", "10.0.0.2", 8, false, std::nullopt, true, false},
  };
  EXPECT_EQ(rows, want);
  // A failing browse, or announcing switched off, lists the paired primaries alone.
  ControllerBrowse failing = [](std::chrono::milliseconds) {
    return std::expected<std::vector<controller::DiscoveredController>, std::string>(
        std::unexpected(std::string("mDNS unavailable")));
  };
  auto offline = runtime::block_on(rig.rt(), remote_discover_body(rig.shared(), 500, true, failing));
  ASSERT_EQ(offline.size(), 3u);
  EXPECT_EQ(offline[0].id, "z9");
  EXPECT_FALSE(offline[0].online);
  auto silent = runtime::block_on(rig.rt(), remote_discover_body(rig.shared(), 500, false, browse));
  // The browse passed in would have found primaries. Had its results been used there would be four
  // rows and not three.
  EXPECT_EQ(silent.size(), 3u);
}

// ---- discovery on the network ----

// A primary's core that the discovery test's server never uses.
class IdlePrimaryLink final : public RemoteHostLink {
 public:
  json state_snapshot() override { return json::object(); }
  void execute_remote_command(const RemoteCommand&,
                              std::function<void(std::expected<void, std::string>)> done) override {
    // Reports success at once, so a caller waiting for the answer is not left hanging.
    done({});
  }
  std::optional<Key32> network_key() override { return std::nullopt; }
  void emit_event(std::string_view, const json&) override {}
};

// Two primaries published by python3-zeroconf from a namespace of its own behind lfm1 (so that its
// multicast crosses the link to the daemon): one with an IPv4 address, one with only an IPv6 one.
constexpr std::string_view kZeroconfPrimaries = R"py(
import socket, time
from zeroconf import Zeroconf, ServiceInfo
z = Zeroconf(interfaces=["10.213.0.2"])
kind = "_lumaforge-ctl._tcp.local."
z.register_service(ServiceInfo(kind, "lfctl-zc1." + kind, addresses=[socket.inet_aton("10.213.0.2")],
    port=45470, properties={"id": "zc0000000001", "name": "Zeroconf primary", "v": "1", "keyed": "1",
    "fp": "0badf00d"}, server="zc-primary.local."))
z.register_service(ServiceInfo(kind, "lfctl-zc2." + kind,
    addresses=[socket.inet_pton(socket.AF_INET6, "fd00::5")], port=45471,
    properties={"id": "zc0000000002", "name": "Only v6", "v": "1", "keyed": "0"}, server="zc-v6.local."))
print("published", flush=True)
time.sleep(120)
)py";

// Two shells wait for each other. The inner one starts in a new network namespace, writes its
// process id and waits; the outer one reads that id, moves lfm1 into the namespace and then gives
// the go. The address is set after the move, because an interface loses its addresses when it
// changes namespace. Each wait gives up after 400 steps of 0.05 s, about 20 s. The exec keeps the
// process id, so the kill at the end of the test reaches python itself. The last command's status
// tells the test whether the move worked.
constexpr std::string_view kZeroconfStart = R"sh(
rm -f /run/zc.pid /run/zc.go
unshare -n -- sh -c 'echo $$ >/run/zc.pid
  for i in $(seq 1 400); do [ -e /run/zc.go ] && break; sleep 0.05; done
  ip link set lo up && ip addr add 10.213.0.2/24 dev lfm1 && ip link set lfm1 up multicast on &&
  ip route add 224.0.0.0/4 dev lfm1 && exec /usr/bin/python3 /run/zc.py' >/run/zc.log 2>&1 &
echo $! >/run/zc.sh.pid
for i in $(seq 1 400); do [ -s /run/zc.pid ] && break; sleep 0.05; done
ip link set lfm1 netns "$(cat /run/zc.pid)" && touch /run/zc.go
)sh";

TEST(RemoteClientDiscover, OnTheNetworkFindsZeroconfAndOurPrimaryButNotItself) {
  // All in a private network with its own Avahi daemon; no runtime exists before the fork.
  auto r = net::testing::in_private_mdns_network(true, [] {
    std::ostringstream o;
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before the shell starts python.
    std::ofstream("/run/zc.py") << kZeroconfPrimaries;
    if (std::system(std::string(kZeroconfStart).c_str()) != 0) return std::string("error=zeroconf\n");
    {
      ClientRig rig(
          false, R"([{"id":"z9","name":"Zed","host":"10.0.0.9","port":7,"secret":")" + std::string(64, 'c') +
                     R"(","pairedAt":1},{"id":"zc0000000001","name":"Old name","host":"10.0.0.1",)"
                     R"("port":9,"secret":")" +
                     std::string(64, 'd') +
                     R"(","pairedAt":2},{"id":"b2","name":"Bee","host":"10.0.0.2","port":8,"secret":")" +
                     std::string(64, 'e') + R"(","pairedAt":3}])");
      // Our own primary's advert, through its server.
      controller::FakeCredentialStore credentials;
      // This deps object is for the primary's side and has its own credential store, separate from
      // the one in the rig.
      RemoteHostDeps deps;
      deps.credentials = &credentials;
      deps.local_ipv4s = [] { return std::vector<net::InterfaceAddr>{}; };
      net::testing::TempDir host_dir;
      auto host = create_remote_host(std::make_shared<IdlePrimaryLink>(), host_dir.path(), "k7m2p9q4r8s1t5",
                                     "Front of house", gig::RemotePermissions{}, deps);
      RemoteServerOptions options;
      options.runtime = &rig.rt();
      options.announce = true;
      auto port = start_remote_server(host, options);
      if (!port) return "error=start " + port.error() + "\n";
      o << "port=" << *port << "\n";
      // This instance's own advert, as its server would publish it.
      auto own = controller::advertise_controller_mdns(controller::ControllerAdvert{
          rig.client().instance_id(), "Remote A", "", std::nullopt, 1, 45999, false});
      if (!own) return "error=own advert " + own.error() + "\n";
      // Every advert resolved by Avahi's own browser first, so the wait below has them all.
      std::string seen;
      const bool all = eventually(
          [&] {
            (void)std::system("avahi-browse -rpt _lumaforge-ctl._tcp > /run/browse.txt 2>/dev/null");
            seen = net::testing::read_text_file("/run/browse.txt");
            return seen.find("zc0000000001") != std::string::npos &&
                   seen.find("zc0000000002") != std::string::npos &&
                   seen.find("k7m2p9q4r8s1t5") != std::string::npos &&
                   seen.find(rig.client().instance_id()) != std::string::npos;
          },
          base::testing::kEventuallyGuard, 200ms);
      if (!all) {
        // Results travel as lines, so line breaks inside the message are replaced; otherwise just
        // its first line would belong to the error.
        std::string flat = seen;
        std::replace(flat.begin(), flat.end(), '\n', '|');
        return "error=not all adverts seen: " + flat +
               " zeroconf: " + net::testing::read_text_file("/run/zc.log") + "\n";
      }
      ControllerBrowse browse = [](std::chrono::milliseconds wait) {
        return controller::discover_controllers(wait);
      };
      auto rows = runtime::block_on(rig.rt(), remote_discover_body(rig.shared(), 4000, true, browse));
      o << "rows=" << records::to_value(rows).dump() << "\n";
      // The server uses the rig's runtime and the temporary directory, so it is stopped and its
      // saves are flushed before either is destroyed at the end of the block.
      host->stop_remote_server();
      host->flush_saves();
    }
    (void)std::system("kill $(cat /run/zc.sh.pid) $(cat /run/zc.pid) 2>/dev/null");
    return o.str();
  });
  ASSERT_EQ(r["error"], "");
  // Parses without exceptions. Bad text gives a discarded value that is not an array, so the next
  // line fails and prints the text itself.
  const json rows = json::parse(r["rows"], nullptr, false);
  ASSERT_TRUE(rows.is_array()) << r["rows"];
  // The found ones first, in the order they were resolved; then the paired primaries not found, in
  // file order.
  std::vector<json> online;
  std::vector<json> offline;
  for (const json& row : rows) (row.value("online", false) ? online : offline).push_back(row);
  // Four adverts were seen on the network. Three rows mean that the client left out its own.
  ASSERT_EQ(online.size(), 3u) << rows.dump();
  // The order in which adverts are resolved varies from run to run, so the found rows are sorted
  // by id before comparing. The offline ones are left as they came, since their order is part of
  // what is tested.
  std::sort(online.begin(), online.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  // The server chose its port at run time and reported it from the forked process.
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(r["port"]));
  EXPECT_EQ(online[0], (json{{"id", "k7m2p9q4r8s1t5"},
                             {"name", "Front of house"},
                             {"host", "10.213.0.1"},
                             {"port", port},
                             {"keyed", false},
                             {"keyFingerprint", nullptr},
                             {"paired", false},
                             {"online", true}}));
  EXPECT_EQ(online[1], (json{{"id", "zc0000000001"},
                             {"name", "Zeroconf primary"},
                             {"host", "10.213.0.2"},
                             {"port", 45470},
                             {"keyed", true},
                             {"keyFingerprint", "0badf00d"},
                             {"paired", true},
                             {"online", true}}));
  EXPECT_EQ(online[2], (json{{"id", "zc0000000002"},
                             {"name", "Only v6"},
                             {"host", ""},
                             {"port", 45471},
                             {"keyed", false},
                             {"keyFingerprint", nullptr},
                             {"paired", false},
                             {"online", true}}));
  ASSERT_EQ(offline.size(), 2u) << rows.dump();
  // The primaries on file that were not found keep their stored name, host and port. Whether they
  // use a network key is not known from the file, so they show as not keyed and without a
  // fingerprint.
  EXPECT_EQ(offline[0], (json{{"id", "z9"},
                              {"name", "Zed"},
                              {"host", "10.0.0.9"},
                              {"port", 7},
                              {"keyed", false},
                              {"keyFingerprint", nullptr},
                              {"paired", true},
                              {"online", false}}));
  EXPECT_EQ(offline[1], (json{{"id", "b2"},
                              {"name", "Bee"},
                              {"host", "10.0.0.2"},
                              {"port", 8},
                              {"keyed", false},
                              {"keyFingerprint", nullptr},
                              {"paired", true},
                              {"online", false}}));
}

}  // namespace
}  // namespace remote
