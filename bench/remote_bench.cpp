// Remote control's per-message costs beside references in the same run: the tag of a 2 KiB state
// body beside one SHA-256 of the same bytes (OpenSSL's one-shot digest), reading a cmd message
// beside nlohmann's parse of the same text, a cmd -> ack round trip through a real server
// connection (a core that does nothing) beside a plain Beast WebSocket echo of the same text, and
// the server's work for one state push of 200 props beside nlohmann's dump of the same value; and
// the remote's remote_command through its link to that server, from the call to its answer,
// beside the raw cmd -> ack round trip, made both from a blocked thread and from a runtime task as
// the remote makes it. The round trips also count the process's context switches and CPU time per
// round trip.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "controller/credential_store.hpp"
#include "remote/keys.hpp"
#include "remote/messages.hpp"
#include "remote/remote_client.hpp"
#include "remote/remote_client_commands.hpp"
#include "remote/remote_link.hpp"
#include "remote/remote_server.hpp"
#include "remote/remote_ws.hpp"

namespace {

// The whole process's voluntary context switches and CPU time (every thread: the server's, the
// remote's runtime, the benchmark's), to set per round trip beside the time: where a round trip's
// time goes that the time alone does not show.
struct ProcessCost {
  long switches = 0;
  double cpu_us = 0;
  static ProcessCost now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return {usage.ru_nvcsw, us(usage.ru_utime) + us(usage.ru_stime)};
  }
  // Per iteration since `start`, as the benchmark's counters "switches" and "cpu_us".
  static void report(benchmark::State& state, const ProcessCost& start) {
    const ProcessCost end = now();
    state.counters["switches"] = benchmark::Counter(static_cast<double>(end.switches - start.switches),
                                                    benchmark::Counter::kAvgIterations);
    state.counters["cpu_us"] =
        benchmark::Counter(end.cpu_us - start.cpu_us, benchmark::Counter::kAvgIterations);
  }
};

// A state body of 2,048 bytes, shaped like the real one.
const std::string& state_body() {
  static const std::string body = [] {
    std::string text =
        R"({"permissions":{"blackout":true,"brightness":false,"setlist":true,"transport":true},)"
        R"("primary":{"id":"a1b2c3d4e5f60718","name":"Main desk"},"state":{"devices":[)";
    for (int i = 0; text.size() < 2000; ++i) {
      text += R"({"mac":"0A:1B:2C:3D:4E:)" + std::to_string(10 + i % 90) + R"(","online":true},)";
    }
    text += R"({}]})";
    text.resize(2048, ' ');
    return text;
  }();
  return body;
}

const remote::Key32 kSession{0x11, 0x22, 0x33};

void BM_StateTag(benchmark::State& state) {
  const std::string& body = state_body();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(remote::remote_labeled_proof(kSession, remote::kKindState, ++seq, body));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_StateTag);

void BM_Sha256Reference(benchmark::State& state) {
  const std::string& body = state_body();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_Sha256Reference);

const std::string& cmd_text() {
  static const std::string text = remote::write_client_msg_json(remote::Cmd{
      42, remote::write_remote_command_json(remote::Brightness{0.75}),
      remote::remote_labeled_proof(kSession, remote::kKindCmd, 42, R"({"cmd":"brightness","value":0.75})")});
  return text;
}

void BM_ReadCmd(benchmark::State& state) {
  const std::string& text = cmd_text();
  for (auto _ : state) {
    auto read = remote::read_client_msg_json(text);
    if (!read) state.SkipWithError("the cmd does not read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadCmd);

void BM_NlohmannParseCmd(benchmark::State& state) {
  const std::string& text = cmd_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_NlohmannParseCmd);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A core whose commands do nothing and whose state is a fixed value.
class BenchLink final : public remote::RemoteHostLink {
 public:
  explicit BenchLink(nlohmann::json state) : state_(std::move(state)) {}
  nlohmann::json state_snapshot() override { return state_; }
  void execute_remote_command(const remote::RemoteCommand&,
                              std::function<void(std::expected<void, std::string>)> done) override {
    done({});
  }
  std::optional<remote::Key32> network_key() override { return std::nullopt; }
  void emit_event(std::string_view, const nlohmann::json&) override {}

 private:
  nlohmann::json state_;
};

// The status bundle's shape with one row per prop.
nlohmann::json bundle_of(int props) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < props; ++i) {
    rows.push_back({{"batteryPct", 80},
                    {"charging", nullptr},
                    {"loaded", true},
                    {"mac", "0A:1B:2C:3D:" + std::to_string(10 + i / 90) + ":" + std::to_string(10 + i % 90)},
                    {"name", "Prop " + std::to_string(i)},
                    {"online", true},
                    {"slot", i},
                    {"slotName", "Juggler"},
                    {"state", "playing"},
                    {"syncErrUs", 120}});
  }
  return {
      {"atUnixMs", 1765000000000},
      {"chase", nullptr},
      {"devices", rows},
      {"devicesOnline", props},
      {"setlist", nullptr},
      {"show", {{"durationMs", 180000}, {"name", "Finale"}, {"showId", "00c0ffee"}, {"slots", props}}},
      {"transport", {{"state", "play"}, {"showTimeMs", 12345.5}, {"blackout", false}, {"brightness", 1.0}}}};
}

struct BenchHost {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("remote-bench-" + std::to_string(::getpid()));
  controller::FakeCredentialStore credentials;
  std::shared_ptr<remote::RemoteHost> host;
  explicit BenchHost(nlohmann::json state) {
    std::filesystem::create_directories(dir);
    remote::RemoteHostDeps deps;
    deps.credentials = &credentials;
    deps.local_ipv4s = [] { return std::vector<net::InterfaceAddr>{}; };
    host = remote::create_remote_host(std::make_shared<BenchLink>(std::move(state)), dir, "bench", "Bench",
                                      {true, true, true, true}, deps);
  }
  ~BenchHost() {
    host->stop_remote_server();
    host->flush_saves();
    // A save still being renamed into place may refill the folder for a moment: never throw here.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (std::filesystem::exists(dir, ignored)) {
      host->flush_saves();
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

websocket::stream<asio::ip::tcp::socket> connect_to(asio::io_context& io, std::uint16_t port) {
  websocket::stream<asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  return ws;
}

std::string read_text(websocket::stream<asio::ip::tcp::socket>& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

// A real remote server on a runtime of its own (two workers) with a core that does nothing, its
// pairing open; its clock is manual, so no timed push comes between the commands.
struct BenchServer {
  runtime::ManualTimerClock clock;  // before the runtime, so that it outlives the tasks that read it
  runtime::Runtime rt{2};
  BenchHost bench{nlohmann::json::object()};
  std::expected<std::uint16_t, std::string> port = std::unexpected(std::string("not started"));
  std::string code;
  BenchServer() {
    port = remote::start_remote_server(
        bench.host, remote::RemoteServerOptions{&rt, &clock, net::Ipv4Address{{127, 0, 0, 1}}, 0, false});
    code = bench.host->open_pairing().code;
  }
};

void BM_CmdAckRoundTrip(benchmark::State& state) {
  BenchServer server;
  const auto& port = server.port;
  if (!port) return state.SkipWithError("no server");
  const std::string& code = server.code;
  asio::io_context io;
  auto ws = connect_to(io, *port);
  const crypto::X25519PrivateKey own = *crypto::X25519PrivateKey::generate();
  const std::string nonce = remote::random_nonce_hex();
  ws.write(asio::buffer(remote::write_client_msg_json(
      remote::Hello{1, "bench-remote", "Bench", nonce, std::nullopt, remote::remote_kx_text(own)})));
  const auto challenge = std::get<remote::Challenge>(*remote::read_server_msg_json(read_text(ws)));
  const remote::Key32 exchange = remote::derive_remote_exchange_key(
      remote::derive_pairing_code_key(std::nullopt, code), *remote::remote_side_kx_secret(own, challenge.kx),
      remote::remote_kx_text(own), challenge.kx);
  ws.write(asio::buffer(remote::write_client_msg_json(
      remote::Pair{remote::remote_pair_proof(exchange, challenge.nonce, nonce, "bench-remote")})));
  (void)read_text(ws);  // welcome
  (void)read_text(ws);  // the first push
  const remote::Key32 auth = remote::derive_remote_auth_key(
      remote::derive_client_secret(exchange, challenge.nonce, nonce, "bench-remote"), std::nullopt);
  const remote::Key32 session = remote::derive_remote_session_key(auth, challenge.nonce, nonce);
  const std::string body = remote::write_remote_command_json(remote::Stop{});
  std::uint64_t seq = 0;
  const ProcessCost start = ProcessCost::now();
  for (auto _ : state) {
    ++seq;
    ws.write(asio::buffer(remote::write_client_msg_json(
        remote::Cmd{seq, body, remote::remote_labeled_proof(session, remote::kKindCmd, seq, body)})));
    benchmark::DoNotOptimize(read_text(ws));
  }
  ProcessCost::report(state, start);
  beast::error_code ignored;
  ws.next_layer().close(ignored);
}
BENCHMARK(BM_CmdAckRoundTrip)->UseRealTime();

asio::awaitable<void> echo_server(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  auto [ec, socket] = co_await listener->async_accept(kTuple);
  if (ec) co_return;
  socket.set_option(asio::ip::tcp::no_delay(true));
  websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
  auto [accept_ec] = co_await ws.async_accept(kTuple);
  if (accept_ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, kTuple);
    if (read_ec) co_return;
    ws.text(true);
    auto [write_ec, m] = co_await ws.async_write(buffer.data(), kTuple);
    if (write_ec) co_return;
    buffer.consume(buffer.size());
  }
}

void BM_BeastEchoReference(benchmark::State& state) {
  runtime::Runtime rt(2);
  auto listener = std::make_shared<asio::ip::tcp::acceptor>(
      rt.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = listener->local_endpoint().port();
  rt.spawn(echo_server(listener));
  asio::io_context io;
  auto ws = connect_to(io, port);
  const std::string body = remote::write_remote_command_json(remote::Stop{});
  const std::string text = remote::write_client_msg_json(
      remote::Cmd{1, body, remote::remote_labeled_proof(kSession, remote::kKindCmd, 1, body)});
  for (auto _ : state) {
    ws.write(asio::buffer(text));
    benchmark::DoNotOptimize(read_text(ws));
  }
  beast::error_code ignored;
  ws.next_layer().close(ignored);
}
BENCHMARK(BM_BeastEchoReference)->UseRealTime();

// The server's side of one push: the body (the core's state taken as a value), its tag and the
// message text.
void BM_StatePush200(benchmark::State& state) {
  BenchHost bench(bundle_of(200));
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ++seq;
    std::string body = bench.host->build_state_push_body("bench-remote");
    std::string tag = remote::remote_labeled_proof(kSession, remote::kKindState, seq, body);
    benchmark::DoNotOptimize(
        remote::write_server_msg_json(remote::State{seq, std::move(body), std::move(tag)}));
  }
}
BENCHMARK(BM_StatePush200);

void BM_DumpBundle200Reference(benchmark::State& state) {
  const nlohmann::json value = bundle_of(200);
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(BM_DumpBundle200Reference);

// The raw cmd -> ack round trip of BM_CmdAckRoundTrip made as the remote makes it: from a task on a
// runtime of its own (two workers, as the remote's), over the remote's own connection and its frame
// write, with no link between (no queue, pending table, session loop or status). Each round trip
// does the reference's work: the cmd written and tagged, the ack's frame read, not parsed. What
// BM_RemoteCommandRoundTrip takes beyond this is the link's; what this takes beyond
// BM_CmdAckRoundTrip is a runtime task's wait on its socket in place of a thread's.
void BM_CmdAckRoundTripOnRuntime(benchmark::State& state) {
  BenchServer server;
  const auto& port = server.port;
  if (!port) return state.SkipWithError("no server");
  const std::string& code = server.code;
  runtime::Runtime client_rt(2);
  std::string failed;
  ProcessCost start;
  runtime::block_on(client_rt, [&]() -> asio::awaitable<void> {
    auto connecting = remote::connect_remote_ws(remote::remote_ws_url("127.0.0.1", *port));
    auto connected = co_await std::move(connecting);
    if (!connected) {
      failed = "no connection: " + connected.error();
      co_return;
    }
    remote::RemoteWs& conn = **connected;
    const crypto::X25519PrivateKey own = *crypto::X25519PrivateKey::generate();
    const std::string nonce = remote::random_nonce_hex();
    // Each operation is made first and awaited after: g++ 12 mishandles temporaries in a co_await.
    auto hello = remote::send_client_msg(
        conn, remote::Hello{1, "bench-remote", "Bench", nonce, std::nullopt, remote::remote_kx_text(own)});
    (void)co_await std::move(hello);
    auto reading = remote::read_server_msg(conn);
    auto first = co_await std::move(reading);
    const auto* challenge = first ? std::get_if<remote::Challenge>(&*first) : nullptr;
    if (challenge == nullptr) {
      failed = "no challenge";
      co_return;
    }
    const remote::Key32 exchange = remote::derive_remote_exchange_key(
        remote::derive_pairing_code_key(std::nullopt, code),
        *remote::remote_side_kx_secret(own, challenge->kx), remote::remote_kx_text(own), challenge->kx);
    auto pair = remote::send_client_msg(
        conn, remote::Pair{remote::remote_pair_proof(exchange, challenge->nonce, nonce, "bench-remote")});
    (void)co_await std::move(pair);
    for (int i = 0; i < 2; ++i) {  // the welcome, then the first push
      auto next = remote::read_server_msg(conn);
      (void)co_await std::move(next);
    }
    const remote::Key32 auth = remote::derive_remote_auth_key(
        remote::derive_client_secret(exchange, challenge->nonce, nonce, "bench-remote"), std::nullopt);
    const remote::Key32 session = remote::derive_remote_session_key(auth, challenge->nonce, nonce);
    const std::string body = remote::write_remote_command_json(remote::Stop{});
    beast::flat_buffer buffer;
    std::uint64_t seq = 0;
    start = ProcessCost::now();
    for (auto _ : state) {
      ++seq;
      auto sending = remote::send_client_msg(
          conn, remote::Cmd{seq, body, remote::remote_labeled_proof(session, remote::kKindCmd, seq, body)});
      auto sent = co_await std::move(sending);
      buffer.clear();
      auto [ec, n] = co_await conn.ws.async_read(buffer, kTuple);
      if (!sent || ec) {
        failed = "the round trip failed";
        break;
      }
      benchmark::DoNotOptimize(n);
    }
  }());
  ProcessCost::report(state, start);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  client_rt.stop();
}
BENCHMARK(BM_CmdAckRoundTripOnRuntime)->UseRealTime();

// The remote's side of one command: remote_command_body from the call to its answer, through the
// queue, the link task and a real server connection (the core doing nothing), as the front end's
// call makes it. The remote runs on a runtime of its own, as it does in its own program; both
// clocks are manual, so no push or tick comes between the commands.
void BM_RemoteCommandRoundTrip(benchmark::State& state) {
  BenchServer server;
  const auto& port = server.port;
  if (!port) return state.SkipWithError("no server");
  const std::string& code = server.code;

  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock client_clock;
  runtime::Runtime client_rt(2);
  controller::FakeCredentialStore credentials;
  const std::filesystem::path dir = server.bench.dir / "remote";
  std::filesystem::create_directories(dir);
  remote::RemoteClientDeps deps;
  deps.runtime = &client_rt;
  deps.clock = &client_clock;
  deps.credentials = &credentials;
  auto client = remote::create_remote_client(
      dir, "bench-remote-client", "Bench remote", [] { return std::optional<remote::Key32>(); },
      [](std::string_view, const nlohmann::json&) {}, std::move(deps));
  auto linked = runtime::block_on(client_rt, remote::remote_connect_flow("127.0.0.1", *port, code, client));
  if (!linked) {
    client->stop_remote_link();
    client->flush_saves();
    return state.SkipWithError(("no link: " + linked.error()).c_str());
  }
  // The calls are made from a task on the remote's runtime, as the dispatch makes a front end's
  // call, one after the other.
  std::string failed;
  const ProcessCost start = ProcessCost::now();
  runtime::block_on(client_rt, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      auto answer = co_await remote::remote_command_body(client, remote::Stop{});
      if (!answer) {
        failed = "the command failed: " + answer.error().text;
        break;
      }
    }
  }());
  ProcessCost::report(state, start);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  client->stop_remote_link();
  client->flush_saves();
  client_rt.stop();
}
BENCHMARK(BM_RemoteCommandRoundTrip)->UseRealTime();

}  // namespace
