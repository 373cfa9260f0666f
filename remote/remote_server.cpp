#include "remote/remote_server.hpp"

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "base/utf8.hpp"
#include "controller/mdns_discovery.hpp"
#include "crypto/x25519.hpp"
#include "gig/gig_state.hpp"
#include "net/asio_endpoint.hpp"
#include "proto/auth.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/bell.hpp"
#include "runtime/interval.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"

namespace remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadPiece = 4096;

runtime::TimerClock& clock_or_system(runtime::TimerClock* clock) {
  return clock ? *clock : runtime::system_timer_clock();
}

Error refusal(std::string_view code, std::string_view message) {
  return Error{std::string(code), std::string(message)};
}

constexpr std::string_view kTextExpectedHello = "expected hello";
constexpr std::string_view kTextVersion = "incompatible Stagehand versions";
constexpr std::string_view kTextKeyMismatch =
    "the show-network keys differ — set the same key on both devices";
constexpr std::string_view kTextSend = "send";
constexpr std::string_view kTextExpectedPairAuth = "expected pair/auth";
constexpr std::string_view kTextPairingClosed =
    "pairing is not open on the primary (open it in Settings → Remote control)";
constexpr std::string_view kTextBadCode = "wrong pairing code";
constexpr std::string_view kTextUnknownClient =
    "this device is not paired (any more) — pair again with a code";
constexpr std::string_view kTextAuthFailed = "authentication failed";

// One WebSocket message as read, its size capped before anything is parsed.
enum class FrameKind : std::uint8_t { text, binary, too_big, ended };
struct ReadMessage {
  FrameKind kind = FrameKind::ended;
  std::string text;
};

awaitable<ReadMessage> read_capped_message(RemoteWebSocket& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read_some(buffer, kReadPiece, kAwaitTuple);
    (void)n;
    if (ec) co_return ReadMessage{};
    if (buffer.size() > kMaxRemoteMessageBytes) co_return ReadMessage{FrameKind::too_big, {}};
    if (!ws.is_message_done()) continue;
    if (!ws.got_text()) co_return ReadMessage{FrameKind::binary, {}};
    co_return ReadMessage{FrameKind::text, beast::buffers_to_string(buffer.data())};
  }
}

// Closes the socket once `deadline` has come: every pending operation of the stream then ends.
awaitable<void> drop_at(RemoteWebSocket& ws, runtime::TimerClock& clock,
                        runtime::TimerClock::time_point deadline) {
  co_await clock.sleep_until(deadline);
  beast::error_code ignored;
  ws.next_layer().close(ignored);
}

std::optional<std::string> fingerprint_of(const std::optional<Key32>& key) {
  if (!key) return std::nullopt;
  return proto::key_fingerprint_text(*key);
}

bool permitted(const RemoteCommand& command, const RemotePermissions& p) {
  switch (command.index()) {
    case 0:  // go
    case 1:  // stop
    case 2:  // pause
      return p.transport;
    case 3:  // next
    case 4:  // prev
      return p.setlist;
    case 5:
      return p.blackout;
    default:
      return p.brightness;
  }
}

constexpr RemotePermissions kNoPermissions{false, false, false, false};

std::atomic<std::uint64_t> g_session_numbers{0};

// One running server: its listener, the connections still in their upgrade or handshake, the
// advert. Stopping it closes the listener at once (the port is free when stop returns).
struct ServerRun : std::enable_shared_from_this<ServerRun> {
  std::weak_ptr<RemoteHost> host;
  runtime::Runtime* rt = nullptr;
  runtime::TimerClock* clock = nullptr;

  // Guards the listener between an accept being started and stop closing it.
  std::mutex listener_mutex;
  asio::ip::tcp::acceptor listener;

  std::mutex mutex;
  bool stopped = false;
  std::uint64_t next_connection = 1;
  std::map<std::uint64_t, runtime::TaskHandle> unregistered;  // upgrading or handshaking
  runtime::TaskHandle accept_task;
  std::optional<controller::ControllerRegistration> advert;

  explicit ServerRun(asio::ip::tcp::acceptor l) : listener(std::move(l)) {}

  void stop() {
    std::map<std::uint64_t, runtime::TaskHandle> pending;
    std::optional<controller::ControllerRegistration> withdrawn;
    runtime::TaskHandle accept;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      pending.swap(unregistered);
      withdrawn.swap(advert);
      accept = accept_task;
    }
    {
      std::lock_guard lock(listener_mutex);
      beast::error_code ignored;
      listener.close(ignored);
    }
    accept.abort();
    for (auto& [id, task] : pending) task.abort();
  }
};

enum class Ending : std::uint8_t { quiet, going_away, revoked, bad_proof, protocol };

std::string_view ending_code(Ending e) {
  switch (e) {
    case Ending::revoked:
      return kErrorRevoked;
    case Ending::bad_proof:
      return kErrorBadProof;
    default:
      return kErrorProtocol;
  }
}

// What the host's callbacks, the push ticker and the reader tell one session's loop, on the bell
// the loop waits on.
struct SessionFlags {
  bool kicked = false;
  bool going_away = false;
  bool state_changed = false;
  std::optional<Ending> read_ending;  // the reader's: the stream ended, or a message ends the session
};
using SessionSignals = runtime::Bell<SessionFlags>;

// The closing handshake, bounded: a remote that never answers is dropped.
awaitable<void> close_bounded(RemoteWebSocket& ws, runtime::TimerClock& clock,
                              websocket::close_reason reason) {
  const auto deadline = clock.now() + kRemoteCloseLimit;
  auto closed = co_await (ws.async_close(reason, kAwaitTuple) || drop_at(ws, clock, deadline));
  (void)closed;
}

// One authenticated connection. Three parts run together on the connection task's strand, so
// they share the session's fields without locks:
//   loop    waits on the signals' bell and handles one event per pass, chosen fairly among the
//           kick, the push timer, a state change and the reader's ending: pushes and the ending;
//   reader  reads the remote's messages and runs each cmd itself, from the read to its ack, so a
//           command never waits for a hand-over between tasks;
//   ticker  sleeps until the push timer is due and rings the bell.
// Writes take the session's write turn (pushes, acks, the ending, in the order they asked for
// it). A cmd holds the turn from its checks to its ack: while a command runs no push goes out,
// and commands run one at a time, in order.
class Session {
 public:
  Session(RemoteWebSocket& ws, std::shared_ptr<RemoteHost> host, runtime::TimerClock& clock,
          HandshakeOutcome hs, std::shared_ptr<SessionSignals> signals)
      : Session(ws, std::move(host), clock, std::move(hs), std::move(signals),
                runtime::watch_channel<std::uint64_t>(0)) {}

  // Serves until something ends the session, then sends the ending: close code 1001 alone when
  // the server stops, else the error message (if any) and a plain close frame. The reader still
  // runs meanwhile, so the remote's answer to the close is read.
  awaitable<Ending> run() {
    const Ending ending = co_await serve();
    closing_ = true;
    auto turn = co_await write_turn_.lock();
    if (ending == Ending::going_away) {
      co_await close_bounded(ws_, clock_, websocket::close_reason(websocket::close_code::going_away));
      co_return ending;
    }
    if (ending != Ending::quiet) {
      const std::string_view code = ending_code(ending);
      const ServerMsg msg = Error{std::string(code), std::string(remote_error_text(code))};
      auto ec = co_await write_server_msg(ws_, msg);
      (void)ec;
    }
    co_await close_bounded(ws_, clock_, websocket::close_reason{});
    co_return ending;
  }

  // Reads and serves the remote's messages until the stream ends or a message ends the session;
  // after that (and once the loop is closing) it only reads, so the answer to the close frame is
  // taken. Then waits to be cancelled.
  awaitable<void> read_messages() {
    bool serving = true;
    for (;;) {
      ReadMessage message = co_await read_capped_message(ws_);
      const FrameKind kind = message.kind;
      if (kind == FrameKind::binary) continue;
      if (serving && !closing_) {
        auto ended = co_await handle_message(std::move(message));
        if (ended) {
          serving = false;
          signals_->ring([&](SessionFlags& s) { s.read_ending = *ended; });
        }
      }
      if (kind != FrameKind::text) break;
    }
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto [ec] = co_await forever.async_wait(kAwaitTuple);
    (void)ec;
  }

  // Rings the bell when the push timer is due, then waits until the loop has taken that tick.
  awaitable<void> tick_pushes() {
    for (;;) {
      const auto due = push_.next_due();
      co_await clock_.sleep_until(due);
      if (push_.next_due() != due) continue;  // the loop took it on a pass of its own
      signals_->ring();
      while (push_.next_due() == due) {
        if (!co_await tick_taken_receiver_.changed()) co_return;
      }
    }
  }

 private:
  Session(RemoteWebSocket& ws, std::shared_ptr<RemoteHost> host, runtime::TimerClock& clock,
          HandshakeOutcome hs, std::shared_ptr<SessionSignals> signals,
          std::pair<runtime::WatchSender<std::uint64_t>, runtime::WatchReceiver<std::uint64_t>> taken)
      : ws_(ws),
        host_(std::move(host)),
        clock_(clock),
        hs_(std::move(hs)),
        signals_(std::move(signals)),
        push_(clock_, kRemotePushPeriod, runtime::MissedTick::Delay),
        tick_taken_(std::move(taken.first)),
        tick_taken_receiver_(std::move(taken.second)),
        pick_(std::random_device{}()) {}

  awaitable<Ending> serve() {
    for (;;) {
      std::array<bool, 4> ready{};  // kick, push timer, state change, the reader's ending
      std::optional<Ending> read_ending;
      const SessionFlags flags = signals_->with([](const SessionFlags& f) { return f; });
      if (flags.going_away) co_return Ending::going_away;
      ready[0] = flags.kicked;
      ready[2] = flags.state_changed;
      read_ending = flags.read_ending;
      ready[3] = read_ending.has_value();
      ready[1] = clock_.now() >= push_.next_due();
      const std::size_t start = pick_() % ready.size();
      std::optional<std::size_t> chosen;
      for (std::size_t i = 0; i < ready.size() && !chosen; ++i) {
        if (ready[(start + i) % ready.size()]) chosen = (start + i) % ready.size();
      }
      if (!chosen) {
        // Marks the rings so far seen; a ring after the look above wakes this at once.
        (void)co_await signals_->changed();
        continue;
      }
      switch (*chosen) {
        case 0:
          co_return Ending::revoked;
        case 1: {
          auto due = co_await push_.tick();
          (void)due;
          tick_taken_.send(++ticks_taken_);
          if (!co_await push_state()) co_return Ending::protocol;
          break;
        }
        case 2: {
          signals_->with([](SessionFlags& f) { f.state_changed = false; });
          if (!co_await push_state()) co_return Ending::protocol;
          break;
        }
        default:
          co_return *read_ending;
      }
    }
  }

  awaitable<bool> push_state() {
    auto turn = co_await write_turn_.lock();
    const std::uint64_t seq = ++out_seq_;
    std::string body = host_->build_state_push_body(hs_.client_id);
    std::string tag = remote_labeled_proof(hs_.session_key, kKindState, seq, body);
    const ServerMsg msg = State{seq, std::move(body), std::move(tag)};
    auto ec = co_await write_server_msg(ws_, msg);
    co_return !ec;
  }

  awaitable<std::optional<Ending>> handle_message(ReadMessage message) {
    if (message.kind == FrameKind::ended) co_return Ending::quiet;
    if (message.kind != FrameKind::text) co_return Ending::protocol;
    auto parsed = read_client_msg_json(message.text);
    if (!parsed) co_return Ending::protocol;
    const Cmd* cmd = std::get_if<Cmd>(&*parsed);
    if (cmd == nullptr) co_return Ending::protocol;
    co_return co_await handle_cmd(*cmd);
  }

  awaitable<std::optional<Ending>> handle_cmd(const Cmd& cmd) {
    auto turn = co_await write_turn_.lock();
    if (closing_) co_return std::nullopt;  // the ending is on its way: nothing more is run
    if (cmd.seq <= last_seq_) co_return Ending::bad_proof;
    const std::string expected = remote_labeled_proof(hs_.session_key, kKindCmd, cmd.seq, cmd.body);
    if (!proof_text_equal(cmd.tag, expected)) co_return Ending::bad_proof;
    last_seq_ = cmd.seq;
    const auto permissions = host_->lookup_remote_permissions(hs_.client_id);
    if (!permissions) co_return Ending::revoked;
    AckBody ack{cmd.seq, false, std::nullopt, *permissions};
    auto command = read_remote_command_json(cmd.body);
    if (!command) {
      ack.error = std::string(kAckBadCommandPrefix) + command.error().message();
    } else if (!permitted(*command, *permissions)) {
      ack.error = std::string(kAckForbidden);
    } else {
      spdlog::info("remote {}: {}", base::quote_text(hs_.name), format_remote_command_debug(*command));
      auto outcome = co_await execute(*command);
      if (outcome) {
        ack.ok = true;
      } else {
        ack.error = std::move(outcome.error());
      }
    }
    // The ending waits for this turn, so a command carried out is acknowledged even when the
    // session is closing.
    const std::uint64_t seq = ++out_seq_;
    std::string body = write_ack_body_json(ack);
    std::string tag = remote_labeled_proof(hs_.session_key, kKindAck, seq, body);
    const ServerMsg msg = Ack{seq, std::move(body), std::move(tag)};
    auto ec = co_await write_server_msg(ws_, msg);
    if (ec) co_return Ending::protocol;
    co_return std::nullopt;
  }

  awaitable<std::expected<void, std::string>> execute(const RemoteCommand& command) {
    auto [sender, receiver] = runtime::oneshot<std::expected<void, std::string>>();
    auto shared_sender =
        std::make_shared<runtime::OneShotSender<std::expected<void, std::string>>>(std::move(sender));
    host_->link().execute_remote_command(command, [shared_sender](std::expected<void, std::string> result) {
      shared_sender->send(std::move(result));
    });
    auto result = co_await receiver.receive();
    if (!result) co_return std::unexpected(std::string("shutting down"));
    co_return std::move(*result);
  }

  RemoteWebSocket& ws_;
  std::shared_ptr<RemoteHost> host_;
  runtime::TimerClock& clock_;
  HandshakeOutcome hs_;
  std::shared_ptr<SessionSignals> signals_;
  runtime::Interval push_;
  // Counts the ticks the loop took, for the ticker's wait.
  runtime::WatchSender<std::uint64_t> tick_taken_;
  runtime::WatchReceiver<std::uint64_t> tick_taken_receiver_;
  std::uint64_t ticks_taken_ = 0;
  runtime::AsyncMutex write_turn_;
  bool closing_ = false;  // the loop has chosen the ending
  std::minstd_rand pick_;
  std::uint64_t last_seq_ = 0;
  std::uint64_t out_seq_ = 0;
};

awaitable<void> remote_server_session(asio::ip::tcp::socket socket, net::SocketAddress peer,
                                      std::shared_ptr<ServerRun> run, std::uint64_t connection) {
  runtime::TimerClock& clock = clock_or_system(run->clock);
  auto forget_connection = [&] {
    std::lock_guard lock(run->mutex);
    run->unregistered.erase(connection);
  };
  const std::shared_ptr<RemoteHost> host = run->host.lock();
  if (!host) {
    forget_connection();
    co_return;
  }
  RemoteWebSocket ws(std::move(socket));
  ws.read_message_max(0);  // the cap is read_capped_message's, so an oversized one is answered
  ws.auto_fragment(false);

  // 1. The upgrade, at most 10 s from the start.
  {
    const auto deadline = clock.now() + kRemoteUpgradeLimit;
    auto upgraded = co_await (ws.async_accept(kAwaitTuple) || drop_at(ws, clock, deadline));
    if (upgraded.index() != 0 || std::get<0>(std::get<0>(upgraded))) {
      forget_connection();
      co_return;
    }
  }
  // 2. The handshake, at most 10 s from the end of the upgrade.
  std::optional<std::expected<HandshakeOutcome, Error>> shaken;
  {
    const auto deadline = clock.now() + kRemoteHandshakeLimit;
    auto result = co_await (remote_server_handshake(ws, host) || drop_at(ws, clock, deadline));
    if (result.index() == 0) shaken = std::move(std::get<0>(result));
  }
  if (!shaken) {  // out of time: dropped without a word
    forget_connection();
    co_return;
  }
  if (!*shaken) {
    const ServerMsg msg = shaken->error();
    auto ec = co_await write_server_msg(ws, msg);
    if (!ec) co_await close_bounded(ws, clock, websocket::close_reason{});
    forget_connection();
    host->publish_remote_host_status();
    co_return;
  }
  HandshakeOutcome outcome = std::move(**shaken);

  // 3. The session: registered, unless the server stopped meanwhile.
  auto signals = std::make_shared<SessionSignals>();
  const std::uint64_t number = ++g_session_numbers;
  bool stopped_meanwhile = false;
  {
    std::lock_guard lock(run->mutex);
    run->unregistered.erase(connection);
    stopped_meanwhile = run->stopped;
  }
  std::weak_ptr<SessionSignals> weak = signals;
  const std::uint64_t waker = host->add_state_waker([weak] {
    if (auto s = weak.lock()) s->ring([](SessionFlags& x) { x.state_changed = true; });
  });
  if (!stopped_meanwhile) {
    OpenSession open;
    open.client_id = outcome.client_id;
    open.peer_ip = peer.ip.to_string();
    open.peer_port = peer.port;
    open.close = [weak] {
      if (auto s = weak.lock()) s->ring([](SessionFlags& x) { x.kicked = true; });
    };
    open.going_away = [weak] {
      if (auto s = weak.lock()) s->ring([](SessionFlags& x) { x.going_away = true; });
    };
    host->register_session(number, std::move(open));
    std::lock_guard lock(run->mutex);
    stopped_meanwhile = run->stopped;  // a stop that came before the registration was seen
  }
  if (stopped_meanwhile) signals->ring([](SessionFlags& x) { x.going_away = true; });
  spdlog::info("remote {} ({}) connected from {}", base::quote_text(outcome.name),
               base::quote_text(outcome.client_id), peer.to_string());

  // 4.-8. Serve until something ends the session, and send the ending.
  {
    Session session(ws, host, clock, std::move(outcome), signals);
    auto served = co_await (session.run() || session.read_messages() || session.tick_pushes());
    (void)served;
  }
  host->remove_state_waker(waker);
  host->end_session(number);
}

awaitable<void> remote_server_accept_loop(std::shared_ptr<ServerRun> run) {
  runtime::TimerClock& clock = clock_or_system(run->clock);
  // Empty once the runtime has begun to stop, which may come before this task's first step: the
  // server then accepts nothing.
  const auto executor = run->rt->executor();
  if (!executor) co_return;
  for (;;) {
    auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
    auto [sender, receiver] = runtime::oneshot<boost::system::error_code>();
    {
      // Started under the listener's lock, so that stop's close never races it; the handler keeps
      // the socket alive should this task end first.
      std::lock_guard lock(run->listener_mutex);
      if (!run->listener.is_open()) co_return;
      run->listener.async_accept(*socket,
                                 [socket, tx = std::make_shared<decltype(sender)>(std::move(sender))](
                                     const boost::system::error_code& e) { tx->send(e); });
    }
    const auto accepted = co_await receiver.receive();
    const boost::system::error_code ec = accepted.value_or(asio::error::operation_aborted);
    if (ec) {
      {
        std::lock_guard lock(run->mutex);
        if (run->stopped) co_return;
      }
      spdlog::debug("remote accept: {}", ec.message());
      co_await clock.sleep_until(clock.now() + kRemoteAcceptRetry);
      continue;
    }
    beast::error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    const auto endpoint = socket->remote_endpoint(ignored);
    const net::SocketAddress peer = net::from_tcp_endpoint(endpoint);
    std::lock_guard lock(run->mutex);
    if (run->stopped) co_return;
    const std::uint64_t id = run->next_connection++;
    run->unregistered[id] = run->rt->spawn(remote_server_session(std::move(*socket), peer, run, id));
  }
}

std::mutex g_start_mutex;  // one start at a time, so two starts never bind twice

}  // namespace

std::string remote_display_name(std::string_view name) {
  return std::string(base::trimmed_prefix(name, kMaxRemoteNameBytes));
}

awaitable<std::optional<ClientMsg>> read_client_msg(RemoteWebSocket& ws) {
  ReadMessage message = co_await read_capped_message(ws);
  if (message.kind != FrameKind::text) co_return std::nullopt;
  auto parsed = read_client_msg_json(message.text);
  if (!parsed) co_return std::nullopt;
  co_return std::move(*parsed);
}

awaitable<boost::system::error_code> write_server_msg(RemoteWebSocket& ws, const ServerMsg& msg) {
  std::string text;
  text.reserve(128);
  text += write_server_msg_json(msg);
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), kAwaitTuple);
  (void)n;
  co_return ec;
}

awaitable<std::expected<HandshakeOutcome, Error>> remote_server_handshake(
    RemoteWebSocket& ws, const std::shared_ptr<RemoteHost>& host) {
  auto first = co_await read_client_msg(ws);
  const Hello* hello = first ? std::get_if<Hello>(&*first) : nullptr;
  if (hello == nullptr) co_return std::unexpected(refusal(kErrorProtocol, kTextExpectedHello));
  if (hello->v != kRemoteProtocolVersion) co_return std::unexpected(refusal(kErrorVersion, kTextVersion));
  if (!hello_in_bounds(*hello)) co_return std::unexpected(refusal(kErrorProtocol, kBadHelloText));
  auto own = crypto::X25519PrivateKey::generate();
  if (!own) std::abort();  // no safe exchange can be made without the random source
  auto shared = primary_kx_secret(*own, hello->kx);
  if (!shared) co_return std::unexpected(std::move(shared.error()));

  const std::optional<Key32> network_key = host->link().network_key();
  const std::optional<std::string> fingerprint = fingerprint_of(network_key);
  if (fingerprint != hello->key_fp) co_return std::unexpected(refusal(kErrorKeyMismatch, kTextKeyMismatch));

  const std::string server_nonce = random_nonce_hex();
  const bool pairing_open = host->open_pairing_code().has_value();
  const Challenge challenge{kRemoteProtocolVersion, host->server_id(),       host->host_name(),
                            server_nonce,           network_key.has_value(), fingerprint,
                            pairing_open,           remote_kx_text(*own)};
  {
    const ServerMsg msg = challenge;
    auto ec = co_await write_server_msg(ws, msg);
    if (ec) co_return std::unexpected(refusal(kErrorProtocol, kTextSend));
  }
  const std::string name = remote_display_name(hello->name);
  const std::string& client_id = hello->client_id;
  const std::string& client_nonce = hello->nonce;

  auto second = co_await read_client_msg(ws);
  Key32 auth_key{};
  bool paired = false;
  if (const Pair* pair = second ? std::get_if<Pair>(&*second) : nullptr) {
    const std::optional<std::string> code = host->open_pairing_code();
    if (!code) co_return std::unexpected(refusal(kErrorPairingClosed, kTextPairingClosed));
    const Key32 code_key = derive_pairing_code_key(network_key, *code);
    const Key32 exchange = derive_remote_exchange_key(code_key, *shared, hello->kx, challenge.kx);
    const std::string expected = remote_pair_proof(exchange, server_nonce, client_nonce, client_id);
    if (!proof_text_equal(pair->proof, expected)) {
      (void)host->record_wrong_code();
      co_return std::unexpected(refusal(kErrorBadCode, kTextBadCode));
    }
    const Key32 secret = derive_client_secret(exchange, server_nonce, client_nonce, client_id);
    host->complete_pairing(client_id, name, secret);
    auth_key = derive_remote_auth_key(secret, network_key);
    paired = true;
  } else if (const Auth* auth = second ? std::get_if<Auth>(&*second) : nullptr) {
    const std::optional<Key32> secret = host->stored_secret(client_id);
    if (!secret) co_return std::unexpected(refusal(kErrorUnknownClient, kTextUnknownClient));
    auth_key = derive_remote_auth_key(*secret, network_key);
    const std::string expected = remote_auth_proof(auth_key, server_nonce, client_nonce, client_id);
    if (!proof_text_equal(auth->proof, expected))
      co_return std::unexpected(refusal(kErrorBadProof, kTextAuthFailed));
    host->record_authentication(client_id, name);
  } else {
    co_return std::unexpected(refusal(kErrorProtocol, kTextExpectedPairAuth));
  }
  const RemotePermissions permissions = host->lookup_remote_permissions(client_id).value_or(kNoPermissions);
  {
    const ServerMsg msg =
        Welcome{remote_server_proof(auth_key, client_nonce, server_nonce), permissions, paired};
    auto ec = co_await write_server_msg(ws, msg);
    if (ec) co_return std::unexpected(refusal(kErrorProtocol, kTextSend));
  }
  co_return HandshakeOutcome{client_id, name,
                             derive_remote_session_key(auth_key, server_nonce, client_nonce)};
}

std::expected<std::uint16_t, std::string> start_remote_server(const std::shared_ptr<RemoteHost>& host,
                                                              const RemoteServerOptions& options) {
  std::lock_guard starting(g_start_mutex);
  if (const auto running = host->running_port(); running && (options.port == 0 || options.port == *running))
    return *running;
  host->stop_remote_server();

  auto refused = [&](const beast::error_code& why) -> std::expected<std::uint16_t, std::string> {
    std::string text =
        "cannot open remote-control port " + std::to_string(options.port) + ": " + why.message();
    host->set_server(std::nullopt, text);
    return std::unexpected(std::move(text));
  };
  const auto executor = options.runtime->executor();
  if (!executor) return refused(asio::error::operation_aborted);
  asio::ip::tcp::acceptor listener(executor);
  const asio::ip::tcp::endpoint endpoint =
      net::to_tcp_endpoint(net::SocketAddress::v4(options.bind_ip, options.port));
  beast::error_code ec;
  listener.open(endpoint.protocol(), ec);
  if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return refused(ec);
  const auto local = listener.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  const std::uint16_t port = local.port();

  auto run = std::make_shared<ServerRun>(std::move(listener));
  run->host = host;
  run->rt = options.runtime;
  run->clock = options.clock;
  {
    std::lock_guard lock(run->mutex);
    run->accept_task = options.runtime->spawn(remote_server_accept_loop(run));
  }
  if (options.announce) {
    const std::optional<Key32> key = host->link().network_key();
    controller::ControllerAdvert advert;
    advert.id = host->server_id();
    advert.name = host->host_name();
    advert.port = port;
    advert.version = 1;
    advert.keyed = key.has_value();
    advert.fingerprint = fingerprint_of(key);
    auto registered = controller::advertise_controller_mdns(advert);
    if (registered) {
      std::lock_guard lock(run->mutex);
      run->advert.emplace(std::move(*registered));
    } else {
      spdlog::warn("remote mDNS announce failed: {}", registered.error());
    }
  }
  host->set_server(RunningServer{port, [run] { run->stop(); }}, std::nullopt);
  return port;
}

awaitable<std::expected<std::uint16_t, std::string>> start_remote_server(std::shared_ptr<core::Core> core) {
  gig::GigState& gig = gig::gig_state(*core);
  const gig::RemoteHostSettings settings = gig::gig_settings_snapshot(gig).remote;
  const std::shared_ptr<RemoteHost>& host = gig.remote_host.get();
  host->apply_remote_host_settings(settings.name, settings.default_permissions);
  RemoteServerOptions options;
  options.runtime = core->loop_runtime;
  options.clock = gig.env.timer_clock;
  options.bind_ip = gig.options.service_bind_ip;
  options.port = gig.options.remote_port.value_or(settings.port);
  options.announce = gig.options.remote_mdns;
  // The bind and the announcement block briefly; they run off the task's worker.
  co_return start_remote_server(host, options);
}

}  // namespace remote
