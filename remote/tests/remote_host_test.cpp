/*
 * Exercises the remote-control host on its own, with made-up servers and sessions in place of a
 * network: pairing codes, wrong-code counting, paired remotes and their rights, status and the
 * saved client list. The tests build a Rig, whose fakes stand in for the core, both clocks, the
 * random source and the credential store, and ask it for a host. Hosts made from one Rig share its
 * folder, so a second one made after the first has gone plays a restart and shows what was really
 * saved. Tests that read back a host's saves call flush_saves() first. The Rig must outlive its
 * hosts, which hold pointers into it.
 */
#include "remote/remote_host.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "base/endian.hpp"
#include "controller/testing/secret_service_session.hpp"

namespace remote {
namespace {

namespace fs = std::filesystem;

// Core side of the host, reduced to a settable snapshot and a list of emitted events. Nothing here
// sets key_, so network_key() reports no key in these tests. One mutex guards all the data, as the
// host may call in from several threads.
class FakeLink final : public RemoteHostLink {
 public:
  nlohmann::json state_snapshot() override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void execute_remote_command(const RemoteCommand&,
                              std::function<void(std::expected<void, std::string>)> done) override {
    // An empty initializer makes a std::expected<void, …> that holds success, so every command is
    // answered as done before this call returns.
    done({});
  }
  std::optional<Key32> network_key() override {
    std::lock_guard lock(mutex_);
    return key_;
  }
  void emit_event(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }

  void set_snapshot(nlohmann::json s) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(s);
  }
  std::size_t event_count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Returns a copy, so the caller can look into it without the lock. With no event yet the result
  // is JSON null, not an error.
  nlohmann::json last_event() const {
    std::lock_guard lock(mutex_);
    return events_.empty() ? nlohmann::json() : events_.back().second;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json snapshot_;
  std::optional<Key32> key_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Hands out 32-byte draws whose first four bytes are the given numbers, little-endian; zeros
// once the list is used up.
class ScriptedRandom {
 public:
  void push(std::uint32_t v) {
    std::lock_guard lock(mutex_);
    draws_.push_back(v);
  }
  // Counts calls of the source, including those made after the list ran out, so a test can see how
  // many draws were rejected on the way to a code.
  std::size_t draws_taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // The function handed out refers back to this object, which therefore has to stay alive for as
  // long as a host may draw from it.
  RandomSource source() {
    return [this](std::span<std::uint8_t> out) {
      std::lock_guard lock(mutex_);
      // Fills everything past the first four bytes with a fixed non-zero pattern. A code worked
      // out from more than those four bytes would then differ from the one the test expects.
      std::fill(out.begin(), out.end(), std::uint8_t{0xee});
      std::uint32_t v = 0;
      if (!draws_.empty()) {
        v = draws_.front();
        draws_.pop_front();
      }
      ++taken_;
      // For example 42 is stored as 2a 00 00 00 at the front of the buffer, so the buffer must
      // have room for at least four bytes.
      base::store_le<std::uint32_t>(out, v);
    };
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint32_t> draws_;
  std::size_t taken_ = 0;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal. The folder it creates has mode 0700.
    char pattern[] = "/tmp/stagehand-remote-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // With an error_code argument a failed removal is reported in ec instead of being thrown out
    // of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that does not exist reads as an empty string, with no error raised.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so a host
  // made next reads the complete text. Earlier content is replaced.
  std::ofstream(p) << text;
}

// Both secrets are 64 hex digits, 32 bytes. The parentheses matter: with braces, 64 would be taken
// as a character and the string would be "@a".
const std::string kSecretA(64, 'a');
const std::string kSecretB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Takes valid key text only, since the parsed result is dereferenced without a check.
Key32 key_of(const std::string& hex) {
  return *parse_hex_key32(hex);
}

// Owns all that a host depends on. Tests declare the Rig before the host, so the host's pointer is
// released first.
struct Rig {
  TempDir dir;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  base::FakeMonotonicClock mono;
  // In microseconds, while the records hold milliseconds: this start reads as 1'700'000'000'123 in
  // a paired remote. The 123 shows that milliseconds are not lost to rounding to seconds.
  base::FakeWallClock wall{1'700'000'000'123'000};
  ScriptedRandom random;
  controller::FakeCredentialStore credentials;
  std::vector<std::string> warnings;
  std::mutex warnings_mutex;
  // Read through a callback each time the host asks, so a test may fill it after make().
  std::vector<net::InterfaceAddr> interfaces;

  std::shared_ptr<RemoteHost> make(controller::CredentialStore* store = nullptr) {
    RemoteHostDeps deps;
    deps.mono = &mono;
    deps.wall = &wall;
    deps.random = random.source();
    deps.local_ipv4s = [this] { return interfaces; };
    deps.credentials = store;
    // The lock lets a warning arrive from another thread than the test's.
    deps.warn = [this](const std::string& w) {
      std::lock_guard lock(warnings_mutex);
      warnings.push_back(w);
    };
    return create_remote_host(link, dir.path(), "a1b2c3d4", "Main desk", gig::RemotePermissions{}, deps);
  }
  fs::path file() const { return dir.path() / kRemoteClientsFileName; }
};

// 4'294'000'000 is the largest multiple of 1'000'000 that fits in 32 bits. Draws from there up are
// thrown away, as keeping them would make the codes up to 967295 slightly more likely; a draw
// below it gives its last six digits. So 4'293'999'999 gives "999999" at once, while the first
// case spends two draws before 999 becomes "000999".
TEST(RemoteHostPairing, CodesAreSixDigitsAndHighDrawsAreDrawnAgain) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::string code;
    std::size_t taken;
  };
  const Case cases[] = {
      {{4'294'000'000u, 4'294'967'295u, 999}, "000999", 3},
      {{4'293'999'999u}, "999999", 1},
      {{0}, "000000", 1},
      {{4'294'000'001u, 123'456}, "123456", 2},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto host = rig.make();
    for (std::uint32_t d : c.draws) rig.random.push(d);
    const PairingCode code = host->open_pairing();
    EXPECT_EQ(code, (PairingCode{c.code, 300'000, 0}));
    // The exact count also shows that making the host takes nothing from the random source.
    EXPECT_EQ(rig.random.draws_taken(), c.taken);
    EXPECT_EQ(host->open_pairing_code(), c.code);
  }
}

// Checks both sides of the limit: at 299'999 ms one millisecond is left and the code still stands,
// and at exactly 300'000 ms the window already counts as closed.
TEST(RemoteHostPairing, WindowOpenUntil300000Milliseconds) {
  Rig rig;
  auto host = rig.make();
  rig.random.push(42);
  host->open_pairing();
  rig.mono.advance_us(299'999'000);
  EXPECT_EQ(host->open_pairing_code(), "000042");
  ASSERT_TRUE(host->remote_host_status().pairing);
  EXPECT_EQ(host->remote_host_status().pairing->expires_in_ms, 1u);
  rig.mono.advance_us(1'000);
  EXPECT_EQ(host->open_pairing_code(), std::nullopt);
  EXPECT_EQ(host->remote_host_status().pairing, std::nullopt);
  // A new window replaces the expired one, with its failures at 0 and its own 300 s.
  rig.random.push(7);
  host->open_pairing();
  EXPECT_EQ(host->open_pairing_code(), "000007");
  EXPECT_EQ(host->remote_host_status().pairing, (PairingCode{"000007", 300'000, 0}));
}

// The call that reaches five reports closed_window itself; the one after it finds no window and
// reports no_window, so a caller can tell the two apart.
TEST(RemoteHostPairing, FifthWrongCodeClosesTheWindow) {
  Rig rig;
  auto host = rig.make();
  host->open_pairing();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host->record_wrong_code(), WrongCode::counted);
  ASSERT_TRUE(host->remote_host_status().pairing);
  EXPECT_EQ(host->remote_host_status().pairing->failures, 4u);
  EXPECT_EQ(host->record_wrong_code(), WrongCode::closed_window);
  EXPECT_EQ(host->open_pairing_code(), std::nullopt);
  EXPECT_EQ(host->record_wrong_code(), WrongCode::no_window);
}

TEST(RemoteHostPairing, ConcurrentWrongCodesAreAllCounted) {
  Rig rig;
  auto host = rig.make();
  const auto hammer = [&](int threads) {
    // Indexed by the WrongCode value: slot 0 holds counted, slot 1 closed_window, slot 2
    // no_window.
    std::array<std::atomic<int>, 3> results{};
    // Holds the threads until all have started, so that their calls really overlap.
    std::latch start(threads);
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        start.arrive_and_wait();
        ++results[static_cast<std::size_t>(host->record_wrong_code())];
      });
    }
    // Destroying the jthreads joins them. Without this the counters would be read while threads
    // are still adding to them.
    workers.clear();
    return std::array<int, 3>{results[0].load(), results[1].load(), results[2].load()};
  };
  host->open_pairing();
  EXPECT_EQ(hammer(4), (std::array<int, 3>{4, 0, 0}));
  EXPECT_EQ(host->remote_host_status().pairing->failures, 4u);
  // A fresh window starts again at 0 failures. With the four from above carried over, the first of
  // the eight calls would close it.
  host->open_pairing();
  // Eight at once: four counted, the fifth closes, the other three meet no window.
  EXPECT_EQ(hammer(8), (std::array<int, 3>{4, 1, 3}));
  EXPECT_EQ(host->open_pairing_code(), std::nullopt);
}

TEST(RemoteHostPairing, PairingRenewsInPlaceAndKeepsPermissions) {
  Rig rig;
  auto host = rig.make();
  host->open_pairing();
  host->complete_pairing("r1", "Laptop", key_of(kSecretA));
  EXPECT_EQ(host->open_pairing_code(), std::nullopt);  // one code pairs one remote
  // complete_pairing() does not itself ask for an open window: r2 is added although the pairing
  // before it closed the window.
  host->complete_pairing("r2", "Tablet", key_of(kSecretA));
  const gig::RemotePermissions custom{false, true, false, true};
  ASSERT_TRUE(host->set_remote_client_permissions("r1", custom));
  // Changes the rights that later pairings start with. Neither remote may be touched by it: r1
  // keeps its custom rights even through a re-pair, and r2 those it got when it was paired.
  host->apply_remote_host_settings("Main desk", gig::RemotePermissions{false, false, false, false});
  // Five seconds on, so the renewed entry must show 1'700'000'005'123 both as its pairing time and
  // as the time last seen.
  rig.wall.advance_us(5'000'000);
  host->complete_pairing("r1", "Laptop 2", key_of(kSecretB));
  const auto list = host->paired_remotes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0],
            (PairedRemote{"r1", "Laptop 2", kSecretB, custom, 1'700'000'005'123, 1'700'000'005'123}));
  EXPECT_EQ(list[1].permissions, gig::RemotePermissions{});
  EXPECT_EQ(host->stored_secret("r1"), key_of(kSecretB));
  EXPECT_EQ(host->stored_secret("nobody"), std::nullopt);
}

// Follows one remote across its removal: a push body can still be built for the unknown id, but
// with every right off, and setting rights or forgetting it again is refused.
TEST(RemoteHostState, ForgottenRemoteGetsNoRightsAndNoMoreChanges) {
  Rig rig;
  auto host = rig.make();
  rig.link->set_snapshot(nlohmann::json{{"playing", true}});
  host->complete_pairing("r1", "Laptop", key_of(kSecretA));
  const auto before = nlohmann::json::parse(host->build_state_push_body("r1"));
  EXPECT_EQ(before["permissions"], records::to_value(gig::RemotePermissions{}));
  EXPECT_EQ(before["primary"], (nlohmann::json{{"id", "a1b2c3d4"}, {"name", "Main desk"}}));
  EXPECT_EQ(before["state"], (nlohmann::json{{"playing", true}}));

  int closed = 0;
  // The callback is how the host ends a session; forgetting the remote has to call it once.
  host->register_session(1, OpenSession{"r1", "10.0.0.5", 50000, [&] { ++closed; }, {}});
  EXPECT_TRUE(host->forget_remote_client("r1"));
  EXPECT_EQ(closed, 1);
  const auto after = nlohmann::json::parse(host->build_state_push_body("r1"));
  EXPECT_EQ(after["permissions"], records::to_value(gig::RemotePermissions{false, false, false, false}));
  EXPECT_EQ(host->lookup_remote_permissions("r1"), std::nullopt);
  const auto refused = host->set_remote_client_permissions("r1", gig::RemotePermissions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::fmt_app_error(refused.error()), "unknown remote r1");
  EXPECT_FALSE(host->forget_remote_client("r1"));
  // The core gone: the snapshot is null.
  rig.link->set_snapshot(nullptr);
  EXPECT_TRUE(nlohmann::json::parse(host->build_state_push_body("r1"))["state"].is_null());
}

TEST(RemoteHostState, StatusListsSessionsAndStopKeepsTheError) {
  Rig rig;
  auto host = rig.make();
  // The last field marks the loopback interface, which must be left out of the addresses shown to
  // the user; eth0 appears with the server's port added.
  rig.interfaces = {net::InterfaceAddr{"lo", net::Ipv4Address::loopback(), {}, {}, true},
                    net::InterfaceAddr{"eth0", *net::Ipv4Address::parse("192.168.1.20"), {}, {}, false}};
  host->complete_pairing("r1", "Laptop", key_of(kSecretA));
  host->set_server(std::nullopt, "address in use");
  int stopped = 0, closed = 0;
  // Replacing a server through set_server() does not run its stop callback. Both servers here add
  // to the same counter, and it stands at 1 after the one explicit stop below.
  host->set_server(RunningServer{45470, [&] { ++stopped; }}, std::nullopt);
  host->set_server(std::nullopt, "address in use");  // a failed start keeps the error
  host->set_server(RunningServer{45470, [&] { ++stopped; }}, "address in use");
  // Two sessions of the same remote make one row in the status, yet stopping the server has to
  // close both.
  host->register_session(1, OpenSession{"r1", "192.168.1.30", 50000, [&] { ++closed; }, {}});
  host->register_session(2, OpenSession{"r1", "192.168.1.30", 50001, [&] { ++closed; }, {}});
  host->open_pairing();
  RemoteServerStatus status = host->remote_host_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 45470);
  EXPECT_EQ(status.addresses, std::vector<std::string>{"192.168.1.20:45470"});
  ASSERT_EQ(status.clients.size(), 1u);
  EXPECT_TRUE(status.clients[0].connected);
  EXPECT_EQ(status.clients[0].addr, "192.168.1.30");

  host->stop_remote_server();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(closed, 2);
  status = host->remote_host_status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.port, std::nullopt);
  EXPECT_TRUE(status.addresses.empty());
  EXPECT_EQ(status.pairing, std::nullopt);
  EXPECT_EQ(status.error, "address in use");
  EXPECT_EQ(rig.link->last_event()["error"], "address in use");
  // The close callbacks here merely count, so the test reports the end of each session itself. The
  // remote shows as not connected once both have ended.
  host->end_session(1);
  host->end_session(2);
  EXPECT_FALSE(host->remote_host_status().clients[0].connected);
}

// ---- remote-clients.json ----

TEST(RemoteClientsFile, MissingLastSeenReadsZeroAndMissingPairedAtKeepsTheFileAside) {
  Rig rig;
  // Two spellings of a record: an object with named fields, and an array with the fields in order.
  // Rights that are left out take their defaults, so [false] turns off the first one and reads as
  // {false, true, true, false}.
  write_text(rig.file(), R"([{"id":"r1","name":"Laptop","secret":")" + kSecretA +
                             R"(","permissions":{},"pairedAt":5},["r2","Tablet",")" + kSecretB +
                             R"(",[false],6,7]])");
  {
    auto host = rig.make();
    const auto list = host->paired_remotes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (PairedRemote{"r1", "Laptop", kSecretA, {}, 5, 0}));
    EXPECT_EQ(list[1], (PairedRemote{"r2", "Tablet", kSecretB, {false, true, true, false}, 6, 7}));
  }
  // Without pairedAt the list as a whole is refused. The host starts with no remotes, but the text
  // must survive unchanged under the name with .bad added.
  const std::string bad = R"([{"id":"r1","name":"Laptop","secret":")" + kSecretA + R"(","permissions":{}}])";
  write_text(rig.file(), bad);
  auto host = rig.make();
  EXPECT_TRUE(host->paired_remotes().empty());
  EXPECT_EQ(read_text(fs::path(rig.file().string() + ".bad")), bad);
  ASSERT_FALSE(rig.warnings.empty());
  EXPECT_NE(rig.warnings.front().find("missing field `pairedAt`"), std::string::npos) << rig.warnings.front();
}

// A file with secrets in clear is converted on use: the key goes to the store under
// "remote-client:<id>", and the file keeps a reference, the same name after "secret-service:".
TEST(RemoteClientsFile, ClearSecretsMoveIntoTheCredentialStore) {
  Rig rig;
  write_text(rig.file(), R"([{"id":"r1","name":"Laptop","secret":")" + kSecretA +
                             R"(","permissions":{},"pairedAt":5,"lastSeenAt":6}])");
  {
    auto host = rig.make(&rig.credentials);
    EXPECT_EQ(host->stored_secret("r1"), key_of(kSecretA));
    host->complete_pairing("r2", "Tablet", key_of(kSecretB));
    host->flush_saves();
  }
  const std::string text = read_text(rig.file());
  EXPECT_EQ(text.find(kSecretA), std::string::npos) << text;
  EXPECT_EQ(text.find(kSecretB), std::string::npos) << text;
  EXPECT_NE(text.find("secret-service:remote-client:r1"), std::string::npos) << text;
  EXPECT_EQ(rig.credentials.get("Lumaforge Stagehand", "remote-client:r1"), kSecretA);
  EXPECT_EQ(rig.credentials.get("Lumaforge Stagehand", "remote-client:r2"), kSecretB);
  {
    auto again = rig.make(&rig.credentials);
    EXPECT_EQ(again->stored_secret("r1"), key_of(kSecretA));
    EXPECT_EQ(again->stored_secret("r2"), key_of(kSecretB));
    // A forgotten remote's secret leaves the store too.
    again->forget_remote_client("r2");
    again->flush_saves();
  }
  EXPECT_EQ(rig.credentials.get("Lumaforge Stagehand", "remote-client:r2"), std::nullopt);
}

TEST(RemoteClientsFile, WithoutACredentialStoreTheFileIsPrivate) {
  Rig rig;
  // Opens the folder to 0755 first. mkdtemp made it 0700, so otherwise the folder check below
  // would pass without the host doing anything.
  fs::permissions(rig.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  rig.credentials.fail_writes("no Secret Service");
  {
    auto host = rig.make(&rig.credentials);
    host->complete_pairing("r1", "Laptop", key_of(kSecretA));
    host->flush_saves();
  }
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(rig.file().c_str(), &file), 0);
  ASSERT_EQ(::stat(rig.dir.path().c_str(), &folder), 0);
  // The mask removes the file-type bits, leaving the permission bits to compare.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_NE(read_text(rig.file()).find(kSecretA), std::string::npos);
  auto again = rig.make(&rig.credentials);
  EXPECT_EQ(again->stored_secret("r1"), key_of(kSecretA));
}

// The file refers to a store entry that does not exist. The remote stays in the list but has no
// usable secret.
TEST(RemoteClientsFile, ASecretThatCannotBeReadBackCountsAsNotPaired) {
  Rig rig;
  const std::string text =
      R"([{"id":"r1","name":"Laptop","secret":"secret-service:remote-client:r1","permissions":{},"pairedAt":5}])";
  write_text(rig.file(), text);
  {
    auto host = rig.make(&rig.credentials);
    ASSERT_EQ(host->paired_remotes().size(), 1u);
    EXPECT_EQ(host->stored_secret("r1"), std::nullopt);
    // Pairing another remote makes the host write the whole list again, which is when r1's
    // unresolved reference could get lost.
    host->complete_pairing("r2", "Tablet", key_of(kSecretB));
    host->flush_saves();
  }
  // The reference is kept: should the entry come back, the remote is paired again.
  rig.credentials.put("Lumaforge Stagehand", "remote-client:r1", kSecretA);
  auto again = rig.make(&rig.credentials);
  EXPECT_EQ(again->stored_secret("r1"), key_of(kSecretA));
}

TEST(RemoteClientsFile, ConcurrentChangesEndAsTheLastState) {
  Rig rig;
  auto host = rig.make(&rig.credentials);
  for (int i = 0; i < 10; ++i) host->complete_pairing("r" + std::to_string(i), "remote", key_of(kSecretA));
  std::latch start(100);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < 100; ++i) {
      workers.emplace_back([&, i] {
        start.arrive_and_wait();
        // Spreads the rights over the low bits of i: 5 is binary 0101 and gives {true, false,
        // true, false}.
        const gig::RemotePermissions p{(i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0};
        (void)host->set_remote_client_permissions("r" + std::to_string(i % 10), p);
        // True for 0, 25, 50 and 75, so r0 and r5 are forgotten, each by two threads, and eight
        // remotes remain. Changes that reach a forgotten remote are refused, hence the ignored
        // result above.
        if (i % 25 == 0) host->forget_remote_client("r" + std::to_string(i % 10));
      });
    }
  }
  host->flush_saves();
  const auto on_disk = records::read_text<std::vector<PairedRemote>>(read_text(rig.file()));
  ASSERT_TRUE(on_disk);
  std::vector<PairedRemote> expected = host->paired_remotes();
  // In memory the secret is the key text, on disk a reference, so the expected list is rewritten
  // to references before the two are compared.
  for (PairedRemote& r : expected) r.secret = "secret-service:remote-client:" + r.id;
  EXPECT_EQ(*on_disk, expected);
  EXPECT_LT(expected.size(), 10u);
}

// With a real Secret Service (GNOME Keyring in a private session bus): no secret stays in the
// file, and a second host reads them all back.
constexpr const char* kKeyringInnerRun = "STAGEHAND_REMOTE_SECRET_SERVICE_INNER";

// Runs twice: the outer run starts this same test again inside a private session with the variable
// set, and that inner run does the real work.
TEST(RemoteClientsSecretService, NoSecretStaysInTheFile) {
  if (std::getenv(kKeyringInnerRun) == nullptr) {
    const auto run = controller::testing::run_inside_secret_service(
        kKeyringInnerRun, "RemoteClientsSecretService.NoSecretStaysInTheFile");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // An exit code of 0 is not enough, since a filter that matches no test also succeeds.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    return;
  }
  Rig rig;
  auto keyring = controller::make_secret_service_store();
  write_text(rig.file(),
             R"([{"id":"r1","name":"Laptop","secret":")" + kSecretA + R"(","permissions":{},"pairedAt":5}])");
  {
    auto host = rig.make(keyring.get());
    host->complete_pairing("r2", "Tablet", key_of(kSecretB));
    host->flush_saves();
  }
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(rig.warnings.empty()) << rig.warnings.front();
  const std::string text = read_text(rig.file());
  EXPECT_EQ(text.find(kSecretA), std::string::npos) << text;
  EXPECT_EQ(text.find(kSecretB), std::string::npos) << text;
  auto again = rig.make(keyring.get());
  EXPECT_EQ(again->stored_secret("r1"), key_of(kSecretA));
  EXPECT_EQ(again->stored_secret("r2"), key_of(kSecretB));
}

}  // namespace
}  // namespace remote
