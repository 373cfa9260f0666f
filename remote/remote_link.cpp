#include "remote/remote_link.hpp"

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/x25519.hpp"
#include "net/url.hpp"
#include "proto/auth.hpp"
#include "remote/remote_server.hpp"
#include "remote/remote_ws.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/bell.hpp"

namespace remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kLinkTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLinkPath = "/lf-remote";
constexpr std::string_view kQueuedWhileDown = "the connection to the primary is down";
// The end of a session whose primary sent a message above the protocol's cap.
constexpr std::string_view kTooBigReason = "protocol: message above 64 KiB";

// `op`, or none when `deadline` on `clock` comes first (the operation is then cancelled).
template <class T>
awaitable<std::optional<T>> link_within(runtime::TimerClock& clock, runtime::TimerClock::time_point deadline,
                                        awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto sleep = clock.sleep_until(deadline);
  auto first = co_await (std::move(op) || std::move(sleep));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::nullopt;
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

// Host and port of an authority "h:p" or "[v6]:p".
std::optional<std::pair<std::string, std::string>> split_link_authority(std::string_view authority) {
  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, colon);
    rest = authority.substr(colon);
  }
  if (!rest.starts_with(':') || rest.size() < 2 || host.empty()) return std::nullopt;
  return std::pair{std::string(host), std::string(rest.substr(1))};
}

bool is_final_refusal(const std::optional<std::string>& code) {
  return code && (*code == kErrorBadProof || *code == kErrorKeyMismatch || *code == kErrorUnknownClient);
}

HandshakeFailure no_code_failure(std::string text) {
  return HandshakeFailure{std::move(text), std::nullopt};
}

crypto::X25519PrivateKey draw_kx_key() {
  auto key = crypto::X25519PrivateKey::generate();
  if (!key) std::abort();  // no safe connection can be made without the secure random source
  return std::move(*key);
}

}  // namespace

// ---- address and connection ----

std::string remote_ws_url(std::string_view host, std::uint16_t port) {
  const std::string_view trimmed = base::trim_unicode_whitespace(host);
  const bool bracket = trimmed.find(':') != std::string_view::npos && !trimmed.starts_with('[');
  std::string url = "ws://";
  if (bracket) url += "[";
  url += trimmed;
  if (bracket) url += "]";
  url += ":" + std::to_string(port) + std::string(kLinkPath);
  return url;
}

awaitable<std::expected<std::unique_ptr<RemoteWs>, std::string>> connect_remote_ws(std::string url) {
  const auto parts = net::parse_uri_parts(url);
  if (!parts || parts->scheme != "ws" || !parts->authority) co_return std::unexpected("invalid URL: " + url);
  const auto host_port = split_link_authority(*parts->authority);
  if (!host_port) co_return std::unexpected("invalid URL: " + url);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(host_port->first, host_port->second, kLinkTuple);
  if (resolve_ec) co_return std::unexpected(resolve_ec.message());
  beast::tcp_stream tcp(executor);
  auto [connect_ec, connected] = co_await tcp.async_connect(endpoints, kLinkTuple);
  (void)connected;
  if (connect_ec) co_return std::unexpected(connect_ec.message());
  tcp.expires_never();
  // Commands are small frames that want their answer at once: no coalescing of writes.
  boost::system::error_code ignored;
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  auto conn = std::make_unique<RemoteWs>(std::move(tcp));
  // The protocol's cap, as the primary applies it to ours: Beast's own default would take 16 MiB.
  conn->ws.read_message_max(kMaxRemoteMessageBytes);
  const std::string target = parts->path.empty() ? std::string("/") : parts->path;
  auto [ws_ec] = co_await conn->ws.async_handshake(*parts->authority, target, kLinkTuple);
  if (ws_ec) co_return std::unexpected(ws_ec.message());
  co_return conn;
}

namespace {

// Wraps a completion handler to tell Asio that its call continues the task that started the
// operation. A write that the socket takes whole at once then has its completion queued on the
// writing worker, instead of another worker being woken to run it (which on a busy machine costs
// more than the write). Executor, cancellation slot and allocator are the wrapped handler's.
template <class Handler>
class ContinuingHandler {
 public:
  explicit ContinuingHandler(Handler handler) : handler_(std::move(handler)) {}

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler_)(std::forward<Args>(args)...);
  }

  using executor_type = asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler_); }
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler_);
  }
  using allocator_type = asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler_); }

  friend bool asio_handler_is_continuation(ContinuingHandler*) { return true; }

 private:
  Handler handler_;
};

// One text frame, written as a continuation of the calling task (above).
awaitable<beast::error_code> write_text_frame(RemoteWs& conn, const std::string& text) {
  conn.ws.text(true);
  auto writing = asio::async_initiate<decltype(kLinkTuple), void(beast::error_code, std::size_t)>(
      [&conn](auto handler, asio::const_buffer frame) {
        using Inner = std::decay_t<decltype(handler)>;
        conn.ws.async_write(frame, ContinuingHandler<Inner>(std::move(handler)));
      },
      kLinkTuple, asio::buffer(text));
  auto [ec, n] = co_await std::move(writing);
  (void)n;
  co_return ec;
}

}  // namespace

awaitable<std::expected<void, std::string>> send_client_msg(RemoteWs& conn, ClientMsg msg) {
  std::string text;
  text.reserve(128);
  try {
    text = write_client_msg_json(msg);
  } catch (...) {
    text.clear();
  }
  auto writing = write_text_frame(conn, text);
  const beast::error_code ec = co_await std::move(writing);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

namespace {

// The next frame's payload into `buffer`, emptied first: none, or why the connection ended.
awaitable<std::optional<std::string>> read_frame_into(RemoteWs& conn, beast::flat_buffer& buffer) {
  buffer.clear();
  auto [ec, n] = co_await conn.ws.async_read(buffer, kLinkTuple);
  (void)n;
  if (!ec) co_return std::nullopt;
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    co_return std::string("closed by the primary");
  }
  if (ec == websocket::error::message_too_big) co_return std::string(kTooBigReason);
  co_return ec.message();
}

// The payload of a frame read into `buffer`, as text.
std::string_view frame_text(const beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

awaitable<std::optional<ServerMsg>> read_server_msg(RemoteWs& conn) {
  // Beast answers pings and takes pongs inside the read: they never reach this loop.
  beast::flat_buffer buffer;
  auto ended = co_await read_frame_into(conn, buffer);
  if (ended || !conn.ws.got_text()) co_return std::nullopt;
  auto msg = read_server_msg_json(frame_text(buffer));
  if (!msg) co_return std::nullopt;
  co_return std::move(*msg);
}

// ---- pairing code ----

std::expected<std::optional<std::string>, std::string> check_pairing_code(
    std::optional<std::string_view> code) {
  if (!code) return std::optional<std::string>();
  const std::string_view trimmed = base::trim_unicode_whitespace(*code);
  if (trimmed.empty()) return std::optional<std::string>();
  const bool six_digits = trimmed.size() == 6 && std::all_of(trimmed.begin(), trimmed.end(),
                                                             [](char c) { return c >= '0' && c <= '9'; });
  if (!six_digits) return std::unexpected(std::string("the pairing code has 6 digits"));
  return std::optional<std::string>(std::string(trimmed));
}

// ---- handshake ----

LinkSession::LinkSession() = default;
LinkSession::LinkSession(LinkSession&&) noexcept = default;
LinkSession& LinkSession::operator=(LinkSession&&) noexcept = default;
LinkSession::~LinkSession() = default;

namespace {

// What the handshake keeps between its steps.
struct HandshakeKeys {
  Key32 auth_key{};
  std::optional<Key32> client_secret;  // set when this connection paired
};

// Step 5 or 6: the proof message and the keys, or the failure.
std::expected<std::pair<ClientMsg, HandshakeKeys>, HandshakeFailure> handshake_proof(
    const std::optional<std::string>& code, const Challenge& challenge,
    const crypto::X25519PrivateKey& kx_key, const std::string& hello_kx, const std::string& client_nonce,
    const std::optional<Key32>& network_key, RemoteClient& client) {
  HandshakeKeys keys;
  if (code) {
    auto shared = remote_side_kx_secret(kx_key, challenge.kx);
    if (!shared) return std::unexpected(no_code_failure(shared.error()));
    const Key32 code_key = derive_pairing_code_key(network_key, *code);
    const Key32 exchange = derive_remote_exchange_key(code_key, *shared, hello_kx, challenge.kx);
    std::string proof = remote_pair_proof(exchange, challenge.nonce, client_nonce, client.instance_id());
    keys.client_secret = derive_client_secret(exchange, challenge.nonce, client_nonce, client.instance_id());
    keys.auth_key = derive_remote_auth_key(*keys.client_secret, network_key);
    return std::pair{ClientMsg{Pair{std::move(proof)}}, keys};
  }
  std::optional<Key32> secret;
  if (auto record = client.find_paired_primary(challenge.server_id)) secret = parse_hex_key32(record->secret);
  if (!secret) {
    return std::unexpected(HandshakeFailure{"not paired with this primary — enter its pairing code",
                                            std::string(kErrorUnknownClient)});
  }
  keys.auth_key = derive_remote_auth_key(*secret, network_key);
  std::string proof = remote_auth_proof(keys.auth_key, challenge.nonce, client_nonce, client.instance_id());
  return std::pair{ClientMsg{Auth{std::move(proof)}}, keys};
}

// Step 8: the record of the primary that proved itself, then the save.
void record_primary(RemoteClient& client, const Challenge& challenge, const std::string& host,
                    std::uint16_t port, const HandshakeKeys& keys) {
  const std::uint64_t now = base::unix_time_ms(client.wall());
  bool changed = false;
  client.change_paired_primaries([&](std::vector<PairedPrimary>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const PairedPrimary& p) { return p.id == challenge.server_id; });
    if (it != list.end()) {
      it->name = challenge.name;
      it->host = host;
      it->port = port;
      it->last_connected_at = now;
      if (keys.client_secret) {
        it->secret = base::to_hex(*keys.client_secret);
        it->paired_at = now;
      }
      changed = true;
    } else if (keys.client_secret) {
      list.push_back(PairedPrimary{challenge.server_id, challenge.name, host, port,
                                   base::to_hex(*keys.client_secret), now, now});
      changed = true;
    }
  });
  if (changed) client.save_remote_primaries();
}

}  // namespace

awaitable<std::expected<LinkSession, HandshakeFailure>> remote_client_handshake(
    std::string host, std::uint16_t port, std::optional<std::string> code,
    std::shared_ptr<RemoteClient> client) {
  runtime::TimerClock& clock = client->clock();
  const std::string where = host_port_text(host, port);

  // 1. The connection.
  auto dial = connect_remote_ws(remote_ws_url(host, port));
  auto opened = co_await link_within(clock, clock.now() + kHandshakeStepTimeout, std::move(dial));
  if (!opened) co_return std::unexpected(no_code_failure(where + " did not answer"));
  if (!*opened)
    co_return std::unexpected(no_code_failure("cannot connect to " + where + ": " + opened->error()));
  std::unique_ptr<RemoteWs> conn = std::move(**opened);

  // 2, 3. The hello.
  const std::optional<Key32> network_key = client->network_key();
  const std::string client_nonce = random_nonce_hex();
  const crypto::X25519PrivateKey kx_key = draw_kx_key();
  Hello hello;
  hello.client_id = client->instance_id();
  hello.name = client->client_name();
  hello.nonce = client_nonce;
  if (network_key) hello.key_fp = proto::key_fingerprint_text(*network_key);
  hello.kx = remote_kx_text(kx_key);
  const std::string hello_kx = hello.kx;
  auto sent_hello = co_await send_client_msg(*conn, ClientMsg{std::move(hello)});
  if (!sent_hello) co_return std::unexpected(no_code_failure(sent_hello.error()));

  // 4. The challenge.
  auto first_read = read_server_msg(*conn);
  auto first = co_await link_within(clock, clock.now() + kHandshakeStepTimeout, std::move(first_read));
  if (!first) co_return std::unexpected(no_code_failure("no answer from the primary"));
  if (!*first) co_return std::unexpected(no_code_failure(std::string(kNotStagehandText)));
  if (const auto* error = std::get_if<Error>(&**first))
    co_return std::unexpected(HandshakeFailure{error->message, error->code});
  const auto* challenge_ptr = std::get_if<Challenge>(&**first);
  if (challenge_ptr == nullptr) co_return std::unexpected(no_code_failure(std::string(kNotStagehandText)));
  const Challenge challenge = *challenge_ptr;

  // 5, 6. Pair or authenticate.
  auto proof = handshake_proof(code, challenge, kx_key, hello_kx, client_nonce, network_key, *client);
  if (!proof) co_return std::unexpected(proof.error());
  const HandshakeKeys keys = proof->second;
  auto sent_proof = co_await send_client_msg(*conn, proof->first);
  if (!sent_proof) co_return std::unexpected(no_code_failure(sent_proof.error()));

  // 7. The welcome.
  auto second_read = read_server_msg(*conn);
  auto second = co_await link_within(clock, clock.now() + kHandshakeStepTimeout, std::move(second_read));
  if (!second) co_return std::unexpected(no_code_failure("no answer from the primary"));
  if (!*second) co_return std::unexpected(no_code_failure("unexpected answer from the primary"));
  if (const auto* error = std::get_if<Error>(&**second))
    co_return std::unexpected(HandshakeFailure{error->message, error->code});
  const auto* welcome = std::get_if<Welcome>(&**second);
  if (welcome == nullptr) co_return std::unexpected(no_code_failure("unexpected answer from the primary"));
  const std::string expected_proof = remote_server_proof(keys.auth_key, client_nonce, challenge.nonce);
  if (!proof_text_equal(welcome->server_proof, expected_proof)) {
    co_return std::unexpected(no_code_failure("the primary failed authentication"));
  }

  // 8, 9. Record the primary; the session.
  record_primary(*client, challenge, host, port, keys);
  LinkSession session;
  session.conn = std::move(conn);
  session.session_key = derive_remote_session_key(keys.auth_key, challenge.nonce, client_nonce);
  session.permissions = welcome->permissions;
  session.primary_id = challenge.server_id;
  session.primary_name = challenge.name;
  co_return session;
}

// ---- the first connection ----

awaitable<std::expected<RemoteClientStatus, std::string>> remote_connect_flow(
    std::string host, std::uint16_t port, std::optional<std::string> code,
    std::shared_ptr<RemoteClient> client) {
  const std::uint64_t generation = client->stop_remote_link();
  client->set_link_connecting(generation);
  auto checked = check_pairing_code(code ? std::optional<std::string_view>(*code) : std::nullopt);
  if (!checked) {
    client->set_link_bad_code(generation);
    co_return std::unexpected(checked.error());
  }
  auto handshake = remote_client_handshake(host, port, *checked, client);
  auto session = co_await std::move(handshake);
  if (!session) {
    client->set_link_failed(generation, session.error().text, session.error().code);
    co_return std::unexpected(session.error().text);
  }
  auto [sender, receiver] = runtime::bounded_queue<LinkRequest>(kLinkQueueCapacity);
  RemoteTarget target{session->primary_id, session->primary_name, host, port};
  client->set_link_connected(generation, target, session->permissions);
  runtime::Runtime* rt = client->runtime();
  if (rt == nullptr) co_return std::unexpected(std::string(kQueuedWhileDown));
  const bool installed = client->install_link(generation, std::move(sender), [&] {
    return rt->spawn(
        remote_client_task(std::move(*session), target, client, std::move(receiver), generation));
  });
  // A stop that came while the handshake ran has the last word: its idle status stands.
  (void)installed;
  co_return client->remote_client_status();
}

// ---- the link task ----

namespace {

// What the request queue, the reader and the tick tell a link's session loop, on the bell the loop
// waits on: the session's end reason, the first the reader or tick gave. It lives as long as the
// link task; the queue's ready hook shares it.
struct LinkFlags {
  std::optional<std::string> ended;
};
using LinkSignals = runtime::Bell<LinkFlags>;

// Ends the session with this reason, unless one came first.
void end_link_session(LinkSignals& signals, std::string reason) {
  signals.ring([&](LinkFlags& f) {
    if (!f.ended) f.ended = std::move(reason);
  });
}

struct PendingCommand {
  runtime::TimerClock::time_point sent;
  runtime::OneShotSender<LinkReply> reply;
};

awaitable<void> wait_to_be_cancelled() {
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto [ec] = co_await forever.async_wait(kLinkTuple);
  (void)ec;
}

// One session of the link. Three parts run together on the link task's strand, so they share the
// session's fields without locks:
//   loop    waits on the signals' bell; sends the queued commands one at a time, and ends the
//           session with the first reason the reader or the tick gave (or "closed");
//   reader  reads the primary's frames and handles each itself: the seq and tag check, state
//           pushes, and acks matched to the pending table, answering the waiting command at once;
//   ticker  every second, the first at once: the silence rule, the ping, the 8 s rule of the
//           pending table.
// Writes (commands and pings) take the session's write turn.
class SessionRun {
 public:
  SessionRun(LinkSession& session, LinkReceiver& requests, RemoteClient& client, std::uint64_t generation,
             LinkSignals& signals)
      : session_(session),
        requests_(requests),
        client_(client),
        clock_(client.clock()),
        generation_(generation),
        signals_(signals),
        last_data_(clock_.now()) {}

  awaitable<std::string> serve() {
    for (;;) {
      if (auto reason = signals_.with([](const LinkFlags& f) { return f.ended; }))
        co_return std::move(*reason);
      if (auto request = requests_.try_pop()) {
        auto failed = co_await send_command(std::move(*request));
        if (failed) co_return std::move(*failed);
        continue;
      }
      if (requests_.senders_gone()) co_return std::string("closed");
      // Marks the rings so far seen; a ring after the looks above wakes this at once.
      (void)co_await signals_.changed();
    }
  }

  // Reads until the connection ends or a frame ends the session, then waits to be cancelled. One
  // buffer serves every frame of the session.
  awaitable<void> read_frames() {
    beast::flat_buffer buffer;
    for (;;) {
      auto ended = co_await read_frame_into(*session_.conn, buffer);
      if (ended) {
        end_link_session(signals_, std::move(*ended));
        break;
      }
      if (!session_.conn->ws.got_text()) continue;  // binary frames are no data
      auto msg = read_server_msg_json(frame_text(buffer));
      if (!msg) continue;  // a text that does not read is ignored
      if (auto reason = on_message(*msg)) {
        end_link_session(signals_, std::move(*reason));
        break;
      }
    }
    co_await wait_to_be_cancelled();
  }

  // Ticks missed while one ran collapse into one that comes at once.
  awaitable<void> tick() {
    auto next = clock_.now();
    for (;;) {
      co_await clock_.sleep_until(next);
      if (auto reason = co_await on_tick()) {
        end_link_session(signals_, std::move(*reason));
        break;
      }
      next += kLinkTick;
      if (next < clock_.now()) next = clock_.now();
    }
    co_await wait_to_be_cancelled();
  }

 private:
  std::optional<std::string> on_message(const ServerMsg& msg) {
    if (const auto* error = std::get_if<Error>(&msg)) return error->code + ": " + error->message;
    if (const auto* state = std::get_if<State>(&msg)) {
      if (!accept(kKindState, state->seq, state->body, state->tag))
        return std::string("bad frame from the primary");
      on_state(state->body);
    } else if (const auto* ack = std::get_if<Ack>(&msg)) {
      if (!accept(kKindAck, ack->seq, ack->body, ack->tag)) return std::string("bad frame from the primary");
      on_ack(ack->body);
    }
    return std::nullopt;  // challenge and welcome are ignored
  }

  bool accept(std::string_view kind, std::uint64_t seq, const std::string& body, const std::string& tag) {
    if (seq <= last_seq_) return false;
    if (!proof_text_equal(tag, remote_labeled_proof(session_.session_key, kind, seq, body))) return false;
    last_seq_ = seq;
    return true;
  }

  void on_state(const std::string& body) {
    last_data_ = clock_.now();
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return;
    std::optional<gig::RemotePermissions> permissions;
    nlohmann::json state;
    if (value.is_object()) {
      if (auto it = value.find("permissions"); it != value.end()) {
        if (auto read = records::read_value<gig::RemotePermissions>(*it)) permissions = *read;
      }
      if (auto it = value.find("state"); it != value.end()) state = *it;
    }
    client_.set_link_state(generation_, std::move(state), permissions, base::unix_time_ms(client_.wall()));
  }

  // The status first, so a command that has its answer sees the round trip it took; its event
  // after the answer, which is then already on its way.
  void on_ack(const std::string& body) {
    auto read = deserialize_ack_body_json(body);
    if (!read) return;
    auto it = pending_.find(read->cmd_seq);
    if (it == pending_.end()) return;
    PendingCommand entry = std::move(it->second);
    pending_.erase(it);
    const double rtt = std::chrono::duration<double, std::milli>(clock_.now() - entry.sent).count();
    const bool current = client_.set_link_ack(generation_, rtt, read->permissions);
    // The waiting command goes on inside this send, on this worker, when its task is free here: it
    // answers its caller, whose next command may be queued and written (by the session loop, run
    // inside that queueing) before the send returns. Nothing of the session is held across it.
    LinkReply reply = read->ok ? LinkReply{} : LinkReply(std::unexpected(read->error.value_or("failed")));
    entry.reply.send(std::move(reply), runtime::Handoff::at_once);
    if (current) client_.emit_link_status(generation_);
  }

  awaitable<std::optional<std::string>> send_command(LinkRequest request) {
    const std::uint64_t seq = ++counter_;
    std::string body = write_remote_command_json(request.command);
    std::string tag = remote_labeled_proof(session_.session_key, kKindCmd, seq, body);
    std::optional<runtime::AsyncMutex::Guard> turn = write_turn_.try_lock();
    if (!turn) {
      auto locking = write_turn_.lock();
      turn.emplace(co_await std::move(locking));
    }
    // In the table before the write, since the reader may take the ack before the write's end is
    // seen here; the round trip counts from the start of the write.
    pending_.emplace(seq, PendingCommand{clock_.now(), std::move(request.reply)});
    auto sending = send_client_msg(*session_.conn, ClientMsg{Cmd{seq, std::move(body), std::move(tag)}});
    auto sent = co_await std::move(sending);
    if (!sent) {
      if (auto it = pending_.find(seq); it != pending_.end()) {
        // A connection error is the command's answer. A write cancelled because the session ends
        // or the link is aborted answers nothing: the reply channel goes with the entry, as for
        // every command the ended session had sent.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() == asio::cancellation_type::none)
          it->second.reply.send(std::unexpected(sent.error()));
        pending_.erase(it);
      }
      co_return sent.error();
    }
    co_return std::nullopt;
  }

  awaitable<std::optional<std::string>> on_tick() {
    const auto now = clock_.now();
    if (now - last_data_ > kLinkSilence) co_return std::string("no data from the primary");
    {
      std::optional<runtime::AsyncMutex::Guard> turn = write_turn_.try_lock();
      if (!turn) {
        auto locking = write_turn_.lock();
        turn.emplace(co_await std::move(locking));
      }
      auto [ec] = co_await session_.conn->ws.async_ping({}, kLinkTuple);
      if (ec) co_return std::string("connection lost");
    }
    std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.sent >= kPendingLifetime; });
    co_return std::nullopt;
  }

  LinkSession& session_;
  LinkReceiver& requests_;
  RemoteClient& client_;
  runtime::TimerClock& clock_;
  const std::uint64_t generation_;
  LinkSignals& signals_;
  runtime::AsyncMutex write_turn_;
  std::uint64_t counter_ = 0;
  std::uint64_t last_seq_ = 0;
  runtime::TimerClock::time_point last_data_;
  std::unordered_map<std::uint64_t, PendingCommand> pending_;
};

// Closes the connection's socket when the serving side is done, also when it unwinds.
struct SocketCloser {
  RemoteWs& conn;
  ~SocketCloser() { beast::get_lowest_layer(conn.ws).close(); }
};

// The loop, then the socket closed before the `||` asks the reader to stop: a pending WebSocket
// read does not always complete when its wait is cancelled, and the session would then never
// end. A read on a closed socket completes at once, with an error.
awaitable<std::string> serve_then_close(SessionRun& run, RemoteWs& conn) {
  SocketCloser closer{conn};
  auto serving = run.serve();
  std::string reason = co_await std::move(serving);
  co_return reason;
}

// One session from its start to its end reason. The connection and the pending table go with it.
awaitable<std::string> run_link_session(LinkSession& session, LinkReceiver& requests, RemoteClient& client,
                                        std::uint64_t generation, LinkSignals& signals) {
  using namespace asio::experimental::awaitable_operators;
  signals.with([](LinkFlags& f) { f.ended.reset(); });
  SessionRun run(session, requests, client, generation, signals);
  auto serving = serve_then_close(run, *session.conn);
  auto reading = run.read_frames();
  auto ticking = run.tick();
  auto ended = co_await (std::move(serving) || std::move(reading) || std::move(ticking));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return std::string("closed by the primary");
}

void answer_queued_requests(LinkReceiver& requests) {
  while (auto request = requests.try_pop())
    request->reply.send(std::unexpected(std::string(kQueuedWhileDown)));
}

}  // namespace

awaitable<void> remote_client_task(LinkSession first, RemoteTarget target,
                                   std::shared_ptr<RemoteClient> client, LinkReceiver requests,
                                   std::uint64_t generation) {
  runtime::TimerClock& clock = client->clock();
  auto signals = std::make_shared<LinkSignals>();
  // The command that queued a request waits for its answer right after: when the session loop is
  // free, it takes and writes the request inside the queueing call, on the command's worker, so the
  // command is on the wire with no hand-over through the scheduler. A busy loop takes it when it
  // looks at the queue next.
  requests.set_ready_hook([signals] { signals->ring(runtime::Handoff::at_once); });
  std::optional<LinkSession> session(std::move(first));
  for (;;) {
    std::chrono::milliseconds pause = kFirstPause;
    auto serving = run_link_session(*session, requests, *client, generation, *signals);
    std::string reason = co_await std::move(serving);
    session.reset();  // no close frame
    spdlog::info("remote link to {} ended: {}", target.name, reason);
    if (reason.starts_with(kErrorRevoked)) {
      client->set_link_revoked(generation);
      co_return;
    }
    client->set_link_reconnecting(generation, reason);
    while (!session) {
      answer_queued_requests(requests);
      co_await clock.sleep_until(clock.now() + pause);
      pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
      auto attempt = remote_client_handshake(target.host, target.port, std::nullopt, client);
      auto again = co_await std::move(attempt);
      if (!again) {
        const bool final = is_final_refusal(again.error().code);
        client->set_link_reconnect_failed(generation, again.error().text, again.error().code, final);
        if (final) co_return;
        continue;
      }
      client->set_link_reauthenticated(generation, again->permissions);
      session.emplace(std::move(*again));
    }
  }
}

}  // namespace remote
