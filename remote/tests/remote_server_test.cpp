/*
 * Runs the real server on loopback and talks to it as a remote would. RemoteServerTest joins a
 * host, a two-thread runtime, a manual clock and ServerLink, which plays the core. WireRemote
 * speaks the protocol from inside the process and checks proofs and tags, while PeerRun starts a
 * Python script and reads its JSON lines. A connection goes through hello, then pair or auth, then
 * commands, and each step derives keys from the one before. Time limits and pushes move only when
 * a test advances the clock, so tests first wait for the server's timers to be asleep. The last
 * two tests watch the traffic with tshark and the announcement with Avahi.
 */
#include "remote/remote_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <nlohmann/json.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

#include "base/hex.hpp"
#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"
#include "controller/testing/secret_service_session.hpp"
#include "crypto/x25519.hpp"
#include "net/testing/private_mdns.hpp"
#include "proto/auth.hpp"

namespace remote {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using base::testing::eventually;
using nlohmann::json;

// The rights a newly paired remote gets in these tests. The fourth is off, so a Brightness command
// is answered "forbidden" while Go and Stop pass.
constexpr RemotePermissions kAllButBrightness{true, true, true, false};

// The core side: a state counter, commands recorded and answered as told, an optional key.
class ServerLink final : public RemoteHostLink {
 public:
  json state_snapshot() override {
    std::lock_guard lock(mutex_);
    // Each snapshot carries a new number, so no two state bodies are alike.
    return json{{"n", ++snapshots_}};
  }
  void execute_remote_command(const RemoteCommand& command,
                              std::function<void(std::expected<void, std::string>)> done) override {
    // Starts out as success; a refusal text turns it into an error. The command is recorded either
    // way.
    std::expected<void, std::string> answer;
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
      if (!refusal_.empty()) answer = std::unexpected(refusal_);
      // Keeps the callback and leaves the command unanswered. There is one slot, so a second
      // command held before release() would replace the first.
      if (hold_) {
        held_ = std::move(done);
        return;
      }
    }
    // Called after the lock is gone: a callback that came back into this link would block for good
    // on the non-recursive mutex.
    done(std::move(answer));
  }
  std::optional<Key32> network_key() override {
    std::lock_guard lock(mutex_);
    return key_;
  }
  void emit_event(std::string_view, const json&) override {}

  void set_key(std::optional<Key32> key) {
    std::lock_guard lock(mutex_);
    key_ = key;
  }
  void refuse_with(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  // While on, a command is not answered until release().
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
  }
  bool holding_one() const {
    std::lock_guard lock(mutex_);
    return held_ != nullptr;
  }
  // Answers the held command with success and does nothing when there is none. Holding stays
  // switched on, so a later command is kept back again.
  void release() {
    std::function<void(std::expected<void, std::string>)> done;
    {
      std::lock_guard lock(mutex_);
      // Leaves the slot empty, so that holding_one() turns false and the next wait for a held
      // command is not met by this old one.
      done = std::exchange(held_, nullptr);
    }
    if (done) done({});
  }
  std::vector<RemoteCommand> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t snapshots_ = 0;
  std::vector<RemoteCommand> commands_;
  std::optional<Key32> key_;
  std::string refusal_;
  bool hold_ = false;
  std::function<void(std::expected<void, std::string>)> held_;
};

// A remote written against the wire in this process (sync Beast), for the exact frames.
class WireRemote {
 public:
  explicit WireRemote(std::uint16_t port) {
    ws_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // A guard against a server that never answers: reads fail instead of hanging the test.
    timeval guard{30, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    // 0 lifts the size limit on messages read, so the client's own stream does not cut a test
    // short.
    ws_.read_message_max(0);
    // The target is made up: the server is expected to accept the upgrade whatever path and query
    // it names.
    ws_.handshake("127.0.0.1", "/anything?at=all");
  }

  void send(const ClientMsg& msg) { send_text(write_client_msg_json(msg)); }
  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    // Text or binary is a setting of the stream that lasts across writes, which is why both
    // senders set it each time.
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  void ping(const std::string& payload) { ws_.ping(websocket::ping_data(payload.c_str())); }

  // The next message; none once the connection ended (close_code() then tells how).
  std::optional<ServerMsg> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // This read also handles control frames: pings are answered, pongs taken and a close
    // completed, none of them shown as a message. A test that waits for a message thus keeps the
    // connection alive too.
    ws_.read(buffer, ec);
    if (ec) {
      ended_ = ec;
      return std::nullopt;
    }
    auto msg = read_server_msg_json(beast::buffers_to_string(buffer.data()));
    EXPECT_TRUE(msg.has_value()) << beast::buffers_to_string(buffer.data());
    if (!msg) return std::nullopt;
    return std::move(*msg);
  }
  // The close code the primary sent (0 for a close frame without one).
  std::uint16_t close_code() const { return static_cast<std::uint16_t>(ws_.reason().code); }
  beast::error_code ended() const { return ended_; }

  // Must come first on a connection. The client id, the own nonce and the challenge are kept,
  // since the proofs and the keys of the later steps are made from them.
  Challenge hello(std::string client_id, std::optional<std::string> key_fp = std::nullopt) {
    client_id_ = std::move(client_id);
    send(Hello{kRemoteProtocolVersion, client_id_, "Stage left", nonce_, std::move(key_fp),
               remote_kx_text(own_)});
    auto msg = read();
    EXPECT_TRUE(msg && std::holds_alternative<Challenge>(*msg));
    challenge_ = msg ? std::get<Challenge>(*msg) : Challenge{};
    return challenge_;
  }
  // Pairs with `code`; the welcome or the refusal.
  std::expected<Welcome, Error> pair(const std::string& code, const std::optional<Key32>& network_key = {}) {
    // Both sides reach the same value from their own private key and the other's public one. The
    // pairing code, with the network key if there is one, is then mixed in, so knowing the
    // exchanged public keys alone does not give the exchange key.
    const Key32 shared = *remote_side_kx_secret(own_, challenge_.kx);
    const Key32 exchange = derive_remote_exchange_key(derive_pairing_code_key(network_key, code), shared,
                                                      remote_kx_text(own_), challenge_.kx);
    send(Pair{remote_pair_proof(exchange, challenge_.nonce, nonce_, client_id_)});
    // The long-term secret is computed here from values both sides have; it is not read from a
    // message. It has to be set before welcome(), which builds the auth key from it.
    secret_ = derive_client_secret(exchange, challenge_.nonce, nonce_, client_id_);
    return welcome(network_key);
  }
  // For a remote paired earlier: the stored secret takes the place of the code, and the proof
  // again covers both nonces, so it fits this one connection.
  std::expected<Welcome, Error> auth(const Key32& secret, const std::optional<Key32>& network_key = {}) {
    secret_ = secret;
    const Key32 auth_key = derive_remote_auth_key(secret, network_key);
    send(Auth{remote_auth_proof(auth_key, challenge_.nonce, nonce_, client_id_)});
    return welcome(network_key);
  }
  const Key32& secret() const { return secret_; }

  // A tagged cmd; `tag_change` alters one character of the tag.
  void cmd(std::uint64_t seq, const std::string& body, bool tag_change = false) {
    // The tag covers the kind, the number and the body under the session key, so a command needs a
    // successful pair() or auth() before it.
    std::string tag = remote_labeled_proof(session_key_, kKindCmd, seq, body);
    // Puts in another hex digit: the tag keeps its length and form and fails on its value alone.
    if (tag_change) tag[3] = tag[3] == '0' ? '1' : '0';
    send(Cmd{seq, body, tag});
  }
  void cmd(std::uint64_t seq, const RemoteCommand& command) { cmd(seq, write_remote_command_json(command)); }

  // The next ack or state, its tag checked; any other message fails the test.
  template <class T>
  std::optional<T> read_tagged() {
    // Unlike ack(), this does not add to seqs. A state read here, such as the first push in
    // paired(), is therefore absent from that list.
    auto msg = read();
    if (!msg) return std::nullopt;
    const T* tagged = std::get_if<T>(&*msg);
    EXPECT_NE(tagged, nullptr) << write_server_msg_json(*msg);
    if (tagged == nullptr) return std::nullopt;
    // Acks and states are tagged under different kinds, so a tag made for one does not pass for
    // the other.
    const std::string_view kind = std::is_same_v<T, Ack> ? kKindAck : kKindState;
    EXPECT_EQ(tagged->tag, remote_labeled_proof(session_key_, kind, tagged->seq, tagged->body));
    return *tagged;
  }
  // Reads past state pushes to the next ack; the pushes passed are counted.
  std::optional<AckBody> ack(std::size_t* pushes = nullptr) {
    for (;;) {
      auto msg = read();
      if (!msg) return std::nullopt;
      // States are skipped without a look at their tag; tests that care about a push read it with
      // read_tagged().
      if (const auto* state = std::get_if<State>(&*msg)) {
        seqs.push_back(state->seq);
        if (pushes) ++*pushes;
        continue;
      }
      const auto* a = std::get_if<Ack>(&*msg);
      EXPECT_NE(a, nullptr) << write_server_msg_json(*msg);
      if (a == nullptr) return std::nullopt;
      EXPECT_EQ(a->tag, remote_labeled_proof(session_key_, kKindAck, a->seq, a->body));
      seqs.push_back(a->seq);
      auto body = deserialize_ack_body_json(a->body);
      EXPECT_TRUE(body.has_value());
      return body ? std::optional<AckBody>(*body) : std::nullopt;
    }
  }
  // The error message that ends the connection, then the close.
  std::optional<Error> error_then_close() {
    // Pushes and acks already on their way may arrive ahead of the error, so they are read past.
    auto msg = read();
    while (msg && (std::holds_alternative<State>(*msg) || std::holds_alternative<Ack>(*msg))) msg = read();
    if (!msg) return std::nullopt;
    const auto* e = std::get_if<Error>(&*msg);
    EXPECT_NE(e, nullptr);
    // A second read has to find the connection ended; a further message after the error fails the
    // test.
    auto after = read();
    EXPECT_FALSE(after.has_value());
    return e ? std::optional<Error>(*e) : std::nullopt;
  }

  std::vector<std::uint64_t> seqs;  // of every ack and state, in order received

 private:
  // Takes the answer to pair() or auth(). A connection that ended without one is turned into an
  // Error with the code "closed", so callers have one kind of failure to handle.
  std::expected<Welcome, Error> welcome(const std::optional<Key32>& network_key) {
    auto msg = read();
    if (!msg) return std::unexpected(Error{"closed", ""});
    if (const auto* e = std::get_if<Error>(&*msg)) return std::unexpected(*e);
    const Welcome w = std::get<Welcome>(*msg);
    const Key32 auth_key = derive_remote_auth_key(secret_, network_key);
    // The primary proves itself too. The two nonces stand in the opposite order from the remote's
    // own proof.
    EXPECT_EQ(w.server_proof, remote_server_proof(auth_key, nonce_, challenge_.nonce));
    // Made from both nonces, so each connection gets its own session key even when the secret is
    // the same.
    session_key_ = derive_remote_session_key(auth_key, challenge_.nonce, nonce_);
    return w;
  }

  asio::io_context io_;
  // Built on io_, which must stay declared before it: members are made in order and destroyed in
  // reverse.
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
  crypto::X25519PrivateKey own_ = *crypto::X25519PrivateKey::generate();
  std::string nonce_ = random_nonce_hex();
  std::string client_id_;
  Challenge challenge_;
  Key32 secret_{};
  Key32 session_key_{};
  beast::error_code ended_;
};

// Gives each test a fresh folder, host and running server. The folder name holds the process id
// and the test name, so tests run in parallel do not share files.
class RemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("remote-server-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    RemoteHostDeps deps;
    // The same clock drives the host's pairing window and the server's timers, so one advance()
    // moves both.
    deps.mono = &clock_;
    deps.credentials = &credentials_;
    deps.local_ipv4s = [] { return std::vector<net::InterfaceAddr>{}; };
    host_ = create_remote_host(link_, dir_, "server-1", "Front of house", kAllButBrightness, deps);
    port_ = start();
  }
  void TearDown() override {
    // The order matters: the sessions are told to end, then the runtime's work stops, then pending
    // saves are written, and only after that is their folder removed.
    host_->stop_remote_server();
    rt_.stop();
    host_->flush_saves();
    fs::remove_all(dir_);
  }

  // On loopback, unannounced, with the test's clock.
  RemoteServerOptions options_on(runtime::Runtime& rt, std::uint16_t port = 0) {
    RemoteServerOptions options;
    options.runtime = &rt;
    options.clock = &clock_;
    options.bind_ip = net::Ipv4Address{{127, 0, 0, 1}};
    // 0 lets the system pick a free port; the port really used comes back from
    // start_remote_server().
    options.port = port;
    options.announce = false;
    return options;
  }

  // Gives 0 when the start failed, after marking the test as failed.
  std::uint16_t start(std::uint16_t port = 0) {
    auto started = start_remote_server(host_, options_on(rt_, port));
    EXPECT_TRUE(started.has_value()) << started.error();
    return started.value_or(0);
  }

  // A remote paired now, its first state push read.
  std::unique_ptr<WireRemote> paired(const std::string& id) {
    // Connects, opens a new window and pairs with its code. The first push, sent without a move of
    // the clock, is read here so that a test's own reads begin after it.
    auto remote = std::make_unique<WireRemote>(port_);
    const std::string code = host_->open_pairing().code;
    remote->hello(id);
    auto welcome = remote->pair(code);
    EXPECT_TRUE(welcome.has_value()) << (welcome ? "" : welcome.error().message);
    EXPECT_TRUE(remote->read_tagged<State>().has_value());
    return remote;
  }

  // Counts remotes with a session, not sessions: two connections of one remote would add 1.
  std::size_t connected() const {
    std::size_t n = 0;
    for (const auto& row : host_->remote_host_status().clients) n += row.connected ? 1 : 0;
    return n;
  }

  runtime::ManualTimerClock clock_;
  runtime::Runtime rt_{2};
  controller::FakeCredentialStore credentials_;
  std::shared_ptr<ServerLink> link_ = std::make_shared<ServerLink>();
  fs::path dir_;
  std::shared_ptr<RemoteHost> host_;
  std::uint16_t port_ = 0;
};

// ---- the outside remote (python3-websockets) ----

// remote_peer.py running; its lines read as they come.
class PeerRun {
 public:
  // The script goes through the shell inside single quotes, so its JSON must not contain one.
  // command_ has to be declared before pipe_, because it is read to open the pipe.
  PeerRun(std::uint16_t port, const json& script)
      : command_("/usr/bin/python3 " + std::string(STAGEHAND_SOURCE_DIR) + "/remote/tests/remote_peer.py " +
                 std::to_string(port) + " '" + script.dump() + "'"),
        pipe_(::popen(command_.c_str(), "r")) {}
  // A copy would close the same pipe a second time.
  PeerRun(const PeerRun&) = delete;
  PeerRun& operator=(const PeerRun&) = delete;
  ~PeerRun() {
    // pclose waits for the peer, so a PeerRun does not leave a process behind.
    if (pipe_ != nullptr) (void)::pclose(pipe_);
  }

  // The next line; none once the peer has ended.
  // Whether the peer has written or ended within `wait` (its output is readable).
  bool readable_within(std::chrono::milliseconds wait) {
    // No pipe counts as readable, so a loop waiting for the peer's end stops at once if it could
    // not be started.
    if (pipe_ == nullptr) return true;
    // Poll looks at the descriptor itself. A line that stdio has already taken into its own buffer
    // is not noticed here.
    pollfd p{::fileno(pipe_), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  std::optional<json> next() {
    // One line is one JSON value. It has to fit in the buffer, since a longer one would come back
    // in pieces that do not parse.
    if (pipe_ == nullptr || std::fgets(buffer_, sizeof buffer_, pipe_) == nullptr) return std::nullopt;
    return json::parse(buffer_);
  }
  // The lines left, once the peer has ended (successfully: the test fails otherwise).
  std::vector<json> rest() {
    std::vector<json> lines;
    while (auto line = next()) lines.push_back(std::move(*line));
    if (pipe_ != nullptr) {
      // The exchange clears pipe_ before the result is compared, so the destructor does not close
      // it again. Status 0 means that the script ended normally.
      EXPECT_EQ(::pclose(std::exchange(pipe_, nullptr)), 0) << command_;
    }
    return lines;
  }

 private:
  std::string command_;
  FILE* pipe_;
  char buffer_[1 << 16];
};

// Blocks until the script has ended. Meanwhile the manual clock stands still, so no server limit
// can run out on a slow machine.
std::vector<json> run_peer(std::uint16_t port, const json& script) {
  return PeerRun(port, script).rest();
}

// A null result stands for no such line. Looking up a key in that returned value gives null again,
// so a missing line shows as a failed comparison.
json first_of(const std::vector<json>& lines, std::string_view t) {
  for (const json& line : lines)
    if (line.value("t", "") == t) return line;
  return nullptr;
}

// Three outcomes stay apart: a number is the close code, null means the connection ended without a
// close frame, and the text "not closed" means that the peer reported no end at all.
json closed_of(const std::vector<json>& lines) {
  for (const json& line : lines)
    if (line.contains("closed")) return line["closed"];
  return "not closed";
}

// Each case starts from a valid hello and spoils one thing, except the first, which spoils several
// to show that the version is checked ahead of the rest. The size limits are taken from both
// sides: 64 bytes pass for id and nonce, 65 do not, and a nonce of 15 is too short.
TEST_F(RemoteServerTest, HelloRefusalsFromAnOutsideRemote) {
  struct Case {
    const char* what;
    json script;
    const char* code;  // nullptr: the challenge comes
    const char* message;
  };
  const std::string nonce16(16, 'n');
  const Case cases[] = {
      {"version 2, all else wrong too",
       {{"v", 2}, {"clientId", ""}, {"nonce", "x"}},
       "version",
       "incompatible Stagehand versions"},
      {"empty client id", {{"clientId", ""}, {"mode", "hello-only"}}, "protocol", "bad hello"},
      {"15-byte nonce", {{"nonce", std::string(15, 'n')}, {"mode", "hello-only"}}, "protocol", "bad hello"},
      {"64-byte id and nonce",
       {{"clientId", std::string(64, 'i')}, {"nonce", std::string(64, 'n')}, {"mode", "hello-only"}},
       nullptr,
       nullptr},
      {"65-byte id", {{"clientId", std::string(65, 'i')}, {"mode", "hello-only"}}, "protocol", "bad hello"},
      {"65-byte nonce", {{"nonce", std::string(65, 'n')}, {"mode", "hello-only"}}, "protocol", "bad hello"},
      {"all-zero kx", {{"kx", std::string(64, '0')}, {"mode", "hello-only"}}, "protocol", "bad hello"},
      {"remote keyed, primary not",
       {{"keyFp", "0a1b2c3d"}, {"mode", "hello-only"}},
       "key_mismatch",
       "the show-network keys differ — set the same key on both devices"},
      {"pair while closed",
       {{"mode", "pair"}, {"code", "123456"}},
       "pairing_closed",
       "pairing is not open on the primary (open it in Settings → Remote control)"},
      {"unknown client",
       {{"mode", "auth"}, {"secret", std::string(64, 'a')}},
       "unknown_client",
       "this device is not paired (any more) — pair again with a code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = run_peer(port_, c.script);
    // The accepted hello: a challenge must come and no error with it.
    if (c.code == nullptr) {
      ASSERT_FALSE(first_of(lines, "challenge").is_null());
      EXPECT_TRUE(first_of(lines, "error").is_null());
      continue;
    }
    const json error = first_of(lines, "error");
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(closed_of(lines), 1005);  // a close frame without a code
  }
}

TEST_F(RemoteServerTest, KeyFingerprintsMustMatchExactly) {
  Key32 key{};
  // Gives 32 different bytes, 0x40 to 0x5f.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  link_->set_key(key);
  const std::string fp = proto::key_fingerprint_text(key);
  std::string upper = fp;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A fingerprint of digits only would look the same in upper case, and the next check would then
  // test nothing.
  ASSERT_NE(upper, fp);
  EXPECT_EQ(first_of(run_peer(port_, {{"keyFp", upper}, {"mode", "hello-only"}}), "error")["code"],
            "key_mismatch");
  // Leaving the fingerprint out is a mismatch as well when the primary has a key.
  EXPECT_EQ(first_of(run_peer(port_, {{"mode", "hello-only"}}), "error")["code"], "key_mismatch");
  const json challenge = first_of(run_peer(port_, {{"keyFp", fp}, {"mode", "hello-only"}}), "challenge");
  EXPECT_EQ(challenge["keyed"], true);
  EXPECT_EQ(challenge["keyFp"], fp);
  // Pairing and authenticating with the key mixed into every derivation.
  const std::string code = host_->open_pairing().code;
  const auto lines = run_peer(port_, {{"keyFp", fp}, {"code", code}, {"networkKey", base::to_hex(key)}});
  ASSERT_EQ(first_of(lines, "welcome")["paired"], true);
  std::string secret;
  for (const json& line : lines)
    if (line.contains("secret")) secret = line["secret"];
  const auto again = run_peer(
      port_, {{"keyFp", fp}, {"mode", "auth"}, {"secret", secret}, {"networkKey", base::to_hex(key)}});
  // "paired" is true in the welcome to a pairing and false in the welcome to a remote that came
  // back with its secret.
  EXPECT_EQ(first_of(again, "welcome")["paired"], false);
}

TEST_F(RemoteServerTest, PairingWindowRulesFromAnOutsideRemote) {
  // Expired but still set: pairingOpen false, and a pair is refused without counting a failure.
  std::string code = host_->open_pairing().code;
  // Moves to exactly the window's length, the first moment at which it counts as expired.
  clock_.advance(std::chrono::milliseconds(kPairingWindowMs));
  auto lines = run_peer(port_, {{"code", code}});
  EXPECT_EQ(first_of(lines, "challenge")["pairingOpen"], false);
  EXPECT_EQ(first_of(lines, "error")["code"], "pairing_closed");

  // Five wrong codes: four leave the window open, the fifth closes it.
  code = host_->open_pairing().code;
  // Picks a code that surely differs from the real one, even in the rare case that the real one is
  // "000000".
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Every attempt is a new connection, so the failures belong to the window and not to the
  // connection. The fifth still sees pairingOpen true in its challenge, as the window closes on
  // its wrong code, which comes later.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    lines = run_peer(port_, {{"code", wrong}});
    EXPECT_EQ(first_of(lines, "challenge")["pairingOpen"], true);
    EXPECT_EQ(first_of(lines, "error")["code"], "bad_code");
    EXPECT_EQ(first_of(lines, "error")["message"], "wrong pairing code");
  }
  // Now even the right code is refused.
  lines = run_peer(port_, {{"code", code}});
  EXPECT_EQ(first_of(lines, "challenge")["pairingOpen"], false);
  EXPECT_EQ(first_of(lines, "error")["code"], "pairing_closed");

  // A pairing closes the window; a second remote cannot use the same code.
  code = host_->open_pairing().code;
  lines = run_peer(port_, {{"clientId", "peer-a"},
                           {"name", "  A name that is far longer than forty bytes, surely  "},
                           {"code", code}});
  const json welcome = first_of(lines, "welcome");
  ASSERT_EQ(welcome["paired"], true);
  EXPECT_EQ(welcome["permissions"], records::to_value(kAllButBrightness));
  // The blanks around the name are removed first and the rest is then cut to 40 bytes. Cutting
  // first would leave 38, as the two leading blanks would use up part of the length.
  EXPECT_EQ(host_->paired_remotes().at(0).name, "A name that is far longer than forty byt");
  EXPECT_EQ(first_of(run_peer(port_, {{"clientId", "peer-b"}, {"code", code}}), "error")["code"],
            "pairing_closed");

  // A re-pair keeps the permissions given meanwhile.
  const RemotePermissions custom{false, true, false, true};
  ASSERT_TRUE(host_->set_remote_client_permissions("peer-a", custom).has_value());
  code = host_->open_pairing().code;
  lines = run_peer(port_, {{"clientId", "peer-a"}, {"code", code}});
  EXPECT_EQ(first_of(lines, "welcome")["permissions"], records::to_value(custom));
  std::string secret;
  for (const json& line : lines)
    if (line.contains("secret")) secret = line["secret"];
  EXPECT_EQ(host_->paired_remotes().size(), 1u);

  // Authentication: the stored secret passes, a wrong proof does not.
  lines = run_peer(port_, {{"clientId", "peer-a"}, {"mode", "auth"}, {"secret", secret}, {"states", 1}});
  EXPECT_EQ(first_of(lines, "welcome")["paired"], false);
  EXPECT_FALSE(first_of(lines, "state").is_null());
  // The given proof replaces the computed one: 64 hex digits, so right in form and wrong in value.
  lines = run_peer(
      port_, {{"clientId", "peer-a"}, {"mode", "auth"}, {"secret", secret}, {"proof", std::string(64, 'f')}});
  EXPECT_EQ(first_of(lines, "error")["code"], "bad_proof");
  EXPECT_EQ(first_of(lines, "error")["message"], "authentication failed");
}

TEST_F(RemoteServerTest, SilentClientsAreDroppedAtTheTimeLimitsWithoutAnError) {
  // One that never upgrades, one that never says hello.
  asio::io_context io;
  asio::ip::tcp::socket raw(io);
  raw.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  // A sleeper is a timer waiting on the manual clock. Advancing before the server has armed one
  // would move past nothing, and the limit would start only afterwards.
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= 1; }));
  // The peer's upgrade is done before the clock moves (else it too would end at the upgrade's limit).
  PeerRun silent(port_, {{"mode", "silent"}});
  const std::optional<json> opened = silent.next();
  ASSERT_TRUE(opened && opened->contains("open"));
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= 2; }));
  // On a busy machine the sleepers counted may not yet include the raw connection's limit, which
  // the server arms once it has taken the connection: the clock moves on by the limit until the
  // connection is dropped, as below for the peer.
  bool raw_dropped = false;
  // At most 60 rounds of half a second of real time, so a server that drops nothing fails the test
  // after about 30 seconds instead of hanging it.
  for (int i = 0; i < 60 && !raw_dropped; ++i) {
    clock_.advance(kRemoteUpgradeLimit);
    pollfd p{raw.native_handle(), POLLIN, 0};
    raw_dropped = ::poll(&p, 1, 500) > 0;
  }
  ASSERT_TRUE(raw_dropped) << "the connection that never upgraded was never dropped";
  char byte = 0;
  beast::error_code ec;
  asio::read(raw, asio::buffer(&byte, 1), ec);
  // End of stream with no byte read: the server closed the connection without sending anything.
  EXPECT_EQ(ec, asio::error::eof);
  // The server arms the hello's limit once its side of the upgrade is done, which on a busy
  // machine can come after the clock has moved above: the clock moves on by the limit until the
  // peer is dropped (a move ends only a limit that is due, so nothing is dropped early).
  bool dropped = false;
  for (int i = 0; i < 60 && !dropped; ++i) {
    clock_.advance(kRemoteHandshakeLimit);
    dropped = silent.readable_within(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(dropped) << "the silent peer was never dropped";
  // Reads the peer's remaining lines and waits for it to exit; it can do that only because it has
  // been dropped.
  const auto lines = silent.rest();
  EXPECT_TRUE(first_of(lines, "error").is_null());
  EXPECT_EQ(closed_of(lines), nullptr);  // dropped: no close frame
  EXPECT_EQ(connected(), 0u);
}

// ---- the session, on the manual clock ----

TEST_F(RemoteServerTest, AcksAndStatesShareOneSeriesAndCommandsFollowThePermissions) {
  // The clock is not moved in this test, so after the first push the remote receives nothing but
  // acks.
  auto remote = paired("r1");
  remote->cmd(1, Go{});
  auto ack = remote->ack();
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->ok);
  EXPECT_EQ(ack->cmd_seq, 1u);
  EXPECT_EQ(ack->permissions, kAllButBrightness);
  remote->cmd(2, Brightness{0.5});
  ack = remote->ack();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->ok);
  EXPECT_EQ(ack->error, "forbidden");
  // Correctly tagged, but with a command that does not exist. It is answered with a failed ack and
  // the session goes on, unlike a wrong tag, which ends it. The std::string picks the overload
  // that sends the body as it is.
  remote->cmd(3, std::string(R"({"cmd":"dance"})"));
  ack = remote->ack();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->ok);
  EXPECT_TRUE(ack->error && ack->error->starts_with("bad command: ")) << ack->error.value_or("");
  link_->refuse_with("no show is open");
  // The number jumps from 3 to 9: command numbers have to rise but may leave gaps.
  remote->cmd(9, Stop{});
  ack = remote->ack();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->error, "no show is open");
  // Four commands were sent and two reached the core, Go and the refused Stop. The forbidden and
  // the unknown one were answered before that.
  ASSERT_EQ(link_->commands().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Go>(link_->commands()[0]));
  // The first push was seq 1; every ack and state since follows without gaps.
  std::vector<std::uint64_t> expected(remote->seqs.size());
  // Four acks give 2, 3, 4, 5, as number 1 was the push read in paired().
  std::iota(expected.begin(), expected.end(), 2u);
  EXPECT_EQ(remote->seqs, expected);
}

TEST_F(RemoteServerTest, ReplayedSeqAndChangedTagEndTheSession) {
  struct Case {
    const char* what;
    std::function<void(WireRemote&)> send;
  };
  const Case cases[] = {
      {"seq 5 then 5",
       [](WireRemote& r) {
         // The first use of 5 is acked; the same number again has a correct tag and must still end
         // the session.
         r.cmd(5, write_remote_command_json(Stop{}));
         EXPECT_TRUE(r.ack());
         r.cmd(5, write_remote_command_json(Stop{}));
       }},
      {"one tag character changed", [](WireRemote& r) { r.cmd(1, write_remote_command_json(Stop{}), true); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id per case keeps one ended session from touching the next.
    auto remote = paired("bad-" + std::to_string(++n));
    c.send(*remote);
    auto error = remote->error_then_close();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "bad_proof");
    EXPECT_EQ(error->message, "authentication failed");
  }
  auto remote = paired("good");
  remote->cmd(5, Stop{});
  EXPECT_TRUE(remote->ack());
  remote->cmd(9, Stop{});
  EXPECT_TRUE(remote->ack());
}

TEST_F(RemoteServerTest, PermissionChangePushesAtOnceAndForgetRevokes) {
  auto remote = paired("r1");
  const RemotePermissions none{false, false, false, false};
  ASSERT_TRUE(host_->set_remote_client_permissions("r1", none).has_value());
  // Arrives although the clock has not moved, so the change itself causes the push.
  auto state = remote->read_tagged<State>();
  ASSERT_TRUE(state);
  EXPECT_EQ(json::parse(state->body)["permissions"], records::to_value(none));
  // The new rights hold for the session already open, not just for the next one.
  remote->cmd(1, Go{});
  auto ack = remote->ack();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->error, "forbidden");
  EXPECT_EQ(ack->permissions, none);
  host_->forget_remote_client("r1");
  auto error = remote->error_then_close();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "revoked");
  EXPECT_EQ(error->message, "the primary removed this remote");
  ASSERT_TRUE(eventually([&] { return connected() == 0; }));
}

TEST_F(RemoteServerTest, PingBinaryAndOversizedMessages) {
  auto remote = paired("r1");
  // Ignored by the server: no answer and no error, as the ack to the command below is the next
  // thing the remote must get.
  remote->send_binary("ignored");
  remote->ping("are you there");
  remote->cmd(1, Stop{});
  EXPECT_TRUE(remote->ack());  // the pong is taken by the client's stream; the session goes on

  std::string big = R"({"t":"cmd","seq":2,"body":")";
  // The fill makes the total one byte over the limit: the 2 stands for the closing quote and brace
  // added on the next line.
  big += std::string(kMaxRemoteMessageBytes + 1 - big.size() - 2, 'x');
  big += R"("})";
  ASSERT_EQ(big.size(), kMaxRemoteMessageBytes + 1);
  remote->send_text(big);
  auto error = remote->error_then_close();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "protocol");
}

TEST_F(RemoteServerTest, FiveSecondsBringTwentyOnePushesAndNoBurstAfterAStall) {
  auto remote = paired("r1");  // the push at 0 ms
  // Starts at 1 for the push that paired() has already read, so 20 ticks make 21.
  std::size_t pushes = 1;
  for (int tick = 1; tick <= 20; ++tick) {
    // The push timer has to be asleep again before each move; otherwise the clock would pass by
    // before it was set and the read below would wait in vain.
    ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= 1; }));
    clock_.advance(kRemotePushPeriod);
    ASSERT_TRUE(remote->read_tagged<State>());
    ++pushes;
  }
  EXPECT_EQ(pushes, 21u);
  // Nothing else is pending: the next message after a command is its ack.
  remote->cmd(1, Stop{});
  std::size_t extra = 0;
  ASSERT_TRUE(remote->ack(&extra));
  EXPECT_EQ(extra, 0u);
  // A reader that stalls for 5 s gets one push, not twenty.
  clock_.advance(std::chrono::seconds(5));
  // extra is not reset, so it adds up over both commands. The second command gives a push that was
  // late for the first ack another chance to be counted.
  remote->cmd(2, Stop{});
  ASSERT_TRUE(remote->ack(&extra));
  remote->cmd(3, Stop{});
  ASSERT_TRUE(remote->ack(&extra));
  EXPECT_LE(extra, 1u);
}

TEST_F(RemoteServerTest, ARunningCommandHoldsBackThePushesAndIsAckedBeforeTheServerStops) {
  auto remote = paired("r1");
  link_->hold(true);
  remote->cmd(1, Go{});
  // Makes sure that the command has reached the core before anything else happens; else the push
  // could simply come first.
  ASSERT_TRUE(eventually([&] { return link_->holding_one(); }));
  // A state change and a timer tick while the command runs: both pushes come after its ack.
  ASSERT_TRUE(host_->set_remote_client_permissions("r1", kAllButBrightness).has_value());
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= 1; }));
  clock_.advance(kRemotePushPeriod);
  link_->release();
  // Fails on a state, so it proves that neither push overtook the ack.
  const auto first = remote->read_tagged<Ack>();
  ASSERT_TRUE(first);
  EXPECT_EQ(deserialize_ack_body_json(first->body)->cmd_seq, 1u);
  link_->hold(false);
  std::size_t pushes = 0;
  remote->cmd(2, Stop{});
  ASSERT_TRUE(remote->ack(&pushes));
  // The change and the tick may be merged into one push, hence at least one and not exactly two.
  EXPECT_GE(pushes, 1u);

  // The server stops while a command runs: the command is acknowledged, then the close says 1001.
  link_->hold(true);
  remote->cmd(3, Stop{});
  ASSERT_TRUE(eventually([&] { return link_->holding_one(); }));
  // Returns while the command is still held, since the release comes after it on this same thread.
  // Stopping must therefore not wait for running commands.
  host_->stop_remote_server();
  link_->release();
  const auto last = remote->ack();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->cmd_seq, 3u);
  // Reads past any messages left until the connection has ended; the close code is known only
  // then.
  while (remote->read()) {
  }
  EXPECT_EQ(remote->close_code(), 1001);
  EXPECT_EQ(link_->commands().size(), 3u);
}

// ---- stopping and restarting ----

TEST_F(RemoteServerTest, RestartEndsSessionsWithGoingAwayAndRemotesAuthenticateAgain) {
  constexpr int kRemotes = 8;
  std::vector<std::unique_ptr<WireRemote>> remotes;
  std::vector<Key32> secrets;
  for (int i = 0; i < kRemotes; ++i) {
    remotes.push_back(paired("r" + std::to_string(i)));
    secrets.push_back(remotes.back()->secret());
  }
  ASSERT_TRUE(eventually([&] { return connected() == kRemotes; }));
  // Every remote keeps sending commands while the primary restarts (as a rename does).
  std::vector<std::future<std::uint16_t>> ended;
  for (auto& r : remotes) {
    // Each remote gets its own thread. The lambda holds a reference to the vector's element, so
    // remotes must not change until the futures are done.
    ended.push_back(std::async(std::launch::async, [&r] {
      for (std::uint64_t seq = 1;; ++seq) {
        r->cmd(seq, Stop{});
        // A missing ack means that the connection ended, and the loop hands back the close code
        // the primary gave.
        if (!r->ack()) return r->close_code();
      }
    }));
  }
  host_->stop_remote_server();
  // Asks for the same port straight after the stop, so the stop must already have given the port
  // up.
  const std::uint16_t port = start(port_);
  EXPECT_EQ(port, port_);
  for (auto& f : ended) EXPECT_EQ(f.get(), 1001);
  for (int i = 0; i < kRemotes; ++i) {
    WireRemote again(port);
    again.hello("r" + std::to_string(i));
    // The secrets belong to the host, which lives on through the restart, so no new pairing is
    // needed.
    EXPECT_TRUE(again.auth(secrets[static_cast<std::size_t>(i)]).has_value());
  }
  EXPECT_EQ(host_->paired_remotes().size(), static_cast<std::size_t>(kRemotes));
}

TEST_F(RemoteServerTest, StartKeepsARunningPortAndReportsABusyOne) {
  // With a server already running, 0 means the current port and not a new free one; naming that
  // port changes nothing either.
  EXPECT_EQ(start(0), port_);
  EXPECT_EQ(start(port_), port_);
  asio::io_context io;
  // Keeps a port occupied for the rest of the test, so that the bind below must fail.
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t busy = holder.local_endpoint().port();
  auto started = start_remote_server(host_, options_on(rt_, busy));
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("cannot open remote-control port " + std::to_string(busy) + ": "));
  // Asking for another port gives up the running server first, and a failed start does not bring
  // it back. The status shows the same error as the caller got.
  EXPECT_FALSE(host_->remote_host_status().running);
  EXPECT_EQ(host_->remote_host_status().error, started.error());
}

// A server stopped right after its start, and its runtime right after that: the accept loop's
// first step may come only once the runtime has begun to stop, when the runtime hands out no
// executor any more. It then ends without accepting.
TEST_F(RemoteServerTest, ARuntimeStoppedRightAfterTheStartEndsItsAcceptLoop) {
  // The fixture's server has to go first: while one runs, a start for port 0 would just return its
  // port and leave the new runtime unused.
  host_->stop_remote_server();
  // Many rounds, because the order of the two threads is down to chance and one round would seldom
  // meet the narrow case.
  for (int i = 0; i < 300; ++i) {
    runtime::Runtime rt(2);
    ASSERT_TRUE(start_remote_server(host_, options_on(rt)).has_value());
    host_->stop_remote_server();
    rt.stop();
  }
  // And a start on a stopped runtime is refused with the port's error, not begun.
  runtime::Runtime stopped(1);
  stopped.stop();
  const auto refused = start_remote_server(host_, options_on(stopped));
  ASSERT_FALSE(refused.has_value());
  // The text names the port that was asked for, here 0, as none was opened.
  EXPECT_TRUE(refused.error().starts_with("cannot open remote-control port 0: ")) << refused.error();
  EXPECT_FALSE(host_->remote_host_status().running);
}

TEST_F(RemoteServerTest, StoppingDuringHandshakesAndManySilentConnections) {
  // Each of these connects and sends nothing, so it stays at the upgrade step.
  constexpr int kSilent = 200;
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  for (int i = 0; i < kSilent; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    sockets.push_back(std::move(s));
  }
  std::vector<std::unique_ptr<WireRemote>> hello_only;
  for (int i = 0; i < 4; ++i) {
    hello_only.push_back(std::make_unique<WireRemote>(port_));
    hello_only.back()->hello("h" + std::to_string(i));
  }
  // One waiting limit per connection, 204 in all, shows that the server has taken every one before
  // it is stopped.
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= static_cast<std::size_t>(kSilent + 4); }));
  host_->stop_remote_server();
  // Every connection still upgrading or handshaking ends with the server.
  for (auto& s : sockets) {
    char byte = 0;
    beast::error_code ec;
    asio::read(*s, asio::buffer(&byte, 1), ec);
    // Either way of ending is accepted; what counts is that no byte came and that the read did not
    // hang.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
  for (auto& r : hello_only) EXPECT_FALSE(r->read().has_value());
  // The clock was not moved, so the timers can have gone only by being cancelled.
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 0; }));
}

// ---- on the wire ----

std::string shell_output(const std::string& command) {
  // Empty both when the command could not start and when it printed nothing. Line ends are kept,
  // and a line longer than the buffer is put together again from its pieces.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  (void)::pclose(pipe);
  return out;
}

// Records the loopback traffic while an outside remote pairs and sends commands, then checks every
// WebSocket frame: direction, masking, type and content.
TEST_F(RemoteServerTest, OnTheWireOnlyMaskedTextFromTheRemoteAndNoSecrets) {
  Key32 key{};
  key.fill(0x3c);
  link_->set_key(key);
  const fs::path capture = dir_ / "link.pcapng";
  const fs::path log = dir_ / "tshark.log";
  const std::string port = std::to_string(port_);
  // Runs tshark in the background and prints its process id. Its output must go to the log: left
  // on the pipe, it would keep the pipe open and shell_output() would wait for the capture to end.
  const std::string pid = shell_output("tshark -i lo -f 'tcp port " + port + "' -w " + capture.string() +
                                       " >" + log.string() + " 2>&1 & echo $!");
  ASSERT_FALSE(pid.empty());
  // Traffic sent before tshark reports that it is capturing could be missing from the file.
  ASSERT_TRUE(eventually(
      [&] { return net::testing::read_text_file(log.string()).find("Capturing on") != std::string::npos; }));
  // Connections that only open and close: traffic that moves the capture's buffered packets into
  // the file, so it can be read while the capture runs.
  auto probe = [&] {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    s.close();
  };
  // The port is a random one, so tshark is told to read it as HTTP; it can then follow the upgrade
  // into WebSocket frames.
  auto count_of = [&](const std::string& filter) {
    const std::string n =
        shell_output("tshark -r " + capture.string() + " -d tcp.port==" + std::to_string(port_) +
                     ",http -Y '" + filter + "' 2>/dev/null | wc -l");
    return std::stoul(n.empty() ? "0" : n);
  };
  ASSERT_TRUE(eventually([&] {
    probe();
    return count_of("tcp.flags.syn==1") > 0;
  }));
  const std::string code = host_->open_pairing().code;
  const std::string fp = proto::key_fingerprint_text(key);
  const auto lines = run_peer(
      port_, {{"keyFp", fp},
              {"networkKey", base::to_hex(key)},
              {"code", code},
              {"cmds", json::array({json{{"cmd", "stop"}}, json{{"cmd", "blackout"}, {"on", true}}})},
              {"states", 1}});
  std::string secret;
  for (const json& line : lines)
    if (line.contains("secret")) secret = line["secret"];
  // Without a real secret in hand, the search for it in the frames below would prove nothing.
  ASSERT_EQ(secret.size(), 64u);
  // The close frame is the last thing of interest, so once it is in the file the capture can be
  // stopped.
  ASSERT_TRUE(eventually([&] {
    probe();
    return count_of("websocket.opcode==8") > 0;
  }));
  (void)std::system(("kill -INT " + pid).c_str());
  // Prints one row per packet. A packet may hold several frames, whose values are joined with '~'
  // in each column.
  const std::string fields =
      shell_output("tshark -r " + capture.string() + " -d tcp.port==" + port +
                   ",http -Y websocket -T fields -E aggregator='~' -e tcp.srcport "
                   "-e websocket.opcode -e websocket.mask -e websocket.payload.text 2>/dev/null");
  std::istringstream rows(fields);
  std::size_t texts = 0;
  std::size_t closes = 0;
  // A trailing empty part is dropped, so a row holding just a close frame has three columns,
  // without the payload one.
  auto split = [](const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
  };
  for (std::string row; std::getline(rows, row);) {
    const auto columns = split(row, '\t');
    ASSERT_GE(columns.size(), 3u) << row;
    // Direction is told from the source port: whatever does not come from the server's port is the
    // remote's.
    const bool from_remote = columns[0] != port;
    const auto opcodes = split(columns[1], '~');
    const auto masks = split(columns[2], '~');
    const auto payloads = columns.size() > 3 ? split(columns[3], '~') : std::vector<std::string>{};
    // Counts separately from i, because close frames take a place among the opcodes but have no
    // text payload.
    std::size_t text_index = 0;
    for (std::size_t i = 0; i < opcodes.size(); ++i) {
      EXPECT_TRUE(opcodes[i] == "1" || opcodes[i] == "8") << row;  // text frames, then the close
      ASSERT_LT(i, masks.size());
      // WebSocket requires frames from the client to be masked and those from the server not to
      // be. Both spellings of true that tshark may print are accepted.
      EXPECT_EQ(masks[i] == "1" || masks[i] == "True", from_remote) << row;
      if (opcodes[i] == "8") {
        ++closes;
        continue;
      }
      ASSERT_LT(text_index, payloads.size()) << row;
      const std::string& text = payloads[text_index++];
      // With exceptions off, text that is not JSON gives a discarded value, which is no object and
      // fails the next check.
      const json message = json::parse(text, nullptr, false);
      EXPECT_TRUE(message.is_object() && message.contains("t")) << text;
      EXPECT_EQ(text.find(secret), std::string::npos);
      EXPECT_EQ(text.find(base::to_hex(key)), std::string::npos);
      EXPECT_EQ(text.find(code), std::string::npos);
      ++texts;
    }
  }
  // hello, challenge, pair, welcome, the first state, 2 cmds and their 2 acks.
  EXPECT_GE(texts, 9u) << fields;
  EXPECT_GE(closes, 1u);
}

// ---- the announcement ----

TEST(RemoteServerMdns, AvahiBrowseSeesTheAdvertAndItsWithdrawal) {
  // Each run in a private network with its own Avahi daemon; no runtime exists before the fork.
  auto r = net::testing::in_private_mdns_network(true, [] {
    // The body runs in a forked process, so it reports as "key=value" lines instead of using test
    // checks; the parent looks the values up in r.
    std::ostringstream o;
    const fs::path dir = fs::temp_directory_path() / ("remote-mdns-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Key32 key{};
    key.fill(0x5a);
    {
      runtime::Runtime rt(2);
      controller::FakeCredentialStore credentials;
      RemoteHostDeps deps;
      deps.credentials = &credentials;
      deps.local_ipv4s = [] { return std::vector<net::InterfaceAddr>{}; };
      auto link = std::make_shared<ServerLink>();
      link->set_key(key);
      auto host = create_remote_host(link, dir, "k7m2p9q4r8s1t5", "Front of house", kAllButBrightness, deps);
      RemoteServerOptions options;
      options.runtime = &rt;
      options.announce = true;
      auto port = start_remote_server(host, options);
      // Leaves early with the reason, which the first check on r then shows.
      if (!port) return "error=start " + port.error() + "\n";
      o << "port=" << *port << "\n";
      std::string seen;
      (void)eventually([&] { return !(seen = net::testing::avahi_resolved("_lumaforge-ctl._tcp")).empty(); },
                       base::testing::kEventuallyGuard, std::chrono::milliseconds(100));
      o << "browse=" << seen << "\n";
      host->stop_remote_server();
      // The advert must disappear while the daemon is still running, so it is the stop that
      // withdraws it.
      const bool gone = eventually([] { return net::testing::avahi_listed("_lumaforge-ctl._tcp").empty(); },
                                   base::testing::kEventuallyGuard, std::chrono::milliseconds(200));
      o << "gone=" << gone << "\n";
      // Inside the block, so the saves are done and the runtime is gone before the folder is
      // removed.
      host->flush_saves();
    }
    fs::remove_all(dir);
    return o.str();
  });
  EXPECT_EQ(r["error"], "");
  // The key is built again here, as the one used by the server lives in the other process. The
  // text holds a fingerprint of the key, not the key.
  const std::string txt = ";" + r["port"] +
                          ";\"id=k7m2p9q4r8s1t5\" \"name=Front of house\" \"v=1\" \"keyed=1\" \"fp=" +
                          proto::key_fingerprint_text([] {
                            Key32 k{};
                            k.fill(0x5a);
                            return k;
                          }()) +
                          "\"";
  // The host name carries the first 12 characters of the id, k7m2p9q4r8s1, while the id in the
  // text record is complete with all 14.
  EXPECT_NE(r["browse"].find("_lumaforge-ctl._tcp;local;lfctl-k7m2p9q4r8s1.local;"), std::string::npos)
      << r["browse"];
  EXPECT_NE(r["browse"].find(txt), std::string::npos) << r["browse"] << "\n" << txt;
  EXPECT_EQ(r["gone"], "1");
}

}  // namespace
}  // namespace remote
