/*
 * Runs show control over OSC: it opens a UDP socket, acts on the commands in incoming datagrams
 * and sends status back to subscribers. start_osc_listener swaps one running set of tasks for
 * another, and stop_show_control takes the last set down. The listener task decodes, executes and
 * replies, then passes records through a bounded log to the log task, which emits the events at
 * its own pace. The feedback task shares the listener's socket and subscriber list. State kept in
 * the runtime sits behind one mutex per slot; values are copied or exchanged out under the lock
 * and used after it is released.
 */
#include "live/osc_server.hpp"

#include <sys/socket.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include <spdlog/spdlog.h>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "live/datagram_in.hpp"
#include "live/dmx_output.hpp"
#include "live/osc_codec.hpp"
#include "live/osc_command.hpp"
#include "live/osc_log_entry.hpp"
#include "live/osc_state.hpp"
#include "net/sockaddr.hpp"
#include "net/udp_socket.hpp"
#include "runtime/interval.hpp"
#include "runtime/queue.hpp"

namespace live {
namespace {

namespace asio = boost::asio;

// How long the log task rests after a flood made the log drop records.
constexpr auto kOscLogPause = std::chrono::milliseconds(100);

// The socket both tasks share; closed when the last of them lets it go.
struct OscSocket {
  explicit OscSocket(asio::ip::udp::socket s) : socket(std::move(s)) {}
  asio::ip::udp::socket socket;

  // Goes straight to the native descriptor rather than through an awaited asio send, so a reply
  // neither suspends the listener nor reports a failure to it.
  void send(std::span<const std::uint8_t> bytes, const net::SocketAddress& to) {
    send_osc_datagram(socket.native_handle(), bytes, to);
  }
};

// Returns a copy so that no sending happens under the mutex, which the listener also needs for
// subscribing and unsubscribing.
std::vector<net::SocketAddress> copy_list(OscSubscribers& subs) {
  std::lock_guard lock(subs.mutex);
  return subs.list;
}

TimecodeOutStatus copy_timecode(ShowCtlRuntime& rt) {
  std::lock_guard lock(rt.timecode_settings_mutex);
  return rt.timecode_settings;
}

// The requester gets the bundle even when it is not subscribed, and is added only to the local
// copy of the list, so asking for the state does not subscribe it.
void send_state(ShowCtlRuntime& rt, OscSocket& sock, OscSubscribers& subs, const net::SocketAddress& from) {
  const auto msgs = build_osc_state_messages(osc_state_snapshot(*rt.host, copy_timecode(rt)));
  const auto bundle = encode_osc_bundle(msgs);
  auto targets = copy_list(subs);
  if (std::find(targets.begin(), targets.end(), from) == targets.end()) targets.push_back(from);
  for (const auto& t : targets) sock.send(bundle, t);
}

// One message: parse, act, and record it for the log.
OscHandled handle_message(ShowCtlRuntime& rt, OscSocket& sock, OscSubscribers& subs, OscMessage m,
                          const net::SocketAddress& from) {
  // The message is moved into the record first, so everything below reads h.message; m is spent.
  OscHandled h{from, std::move(m), std::nullopt, false};
  h.command = parse_osc_command(h.message);
  if (h.command) {
    h.applied = std::visit(
        [&](const auto& c) -> bool {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, osc::State>) {
            send_state(rt, sock, subs, from);
            return true;
          } else if constexpr (std::is_same_v<C, osc::Subscribe>) {
            // The address comes from the datagram and only the port can be chosen: a sender on
            // port 50000 that asks for 9001 is served on 9001, and without an argument on 50000.
            const net::SocketAddress who{from.ip, c.port.value_or(from.port)};
            std::lock_guard lock(subs.mutex);
            // Checked before the size limit, so repeating an existing subscription counts as
            // applied even when the list is full.
            if (std::find(subs.list.begin(), subs.list.end(), who) != subs.list.end()) return true;
            if (subs.list.size() >= OscSubscribers::kMax) return false;
            subs.list.push_back(who);
            return true;
          } else if constexpr (std::is_same_v<C, osc::Unsubscribe>) {
            std::lock_guard lock(subs.mutex);
            // Matches on the address alone, because a subscription may name a port other than the
            // sending one. This removes every entry of that host, configured targets included.
            std::erase_if(subs.list, [&](const net::SocketAddress& a) { return a.ip == from.ip; });
            return true;
          } else if constexpr (std::is_same_v<C, osc::Ping>) {
            sock.send(encode_osc_message({"/lf/pong", {}}), from);
            return true;
          } else {
            // The remaining commands belong to the host, and its result becomes the applied flag
            // in the log entry. No lock is held here.
            return rt.host->execute(c);
          }
        },
        *h.command);
  }
  return h;
}

// The log's doorbell: one token whenever the log turns from empty to holding records.
using OscLogBell = runtime::QueueSender<char>;

// Messages are handled inline, so the next datagram is not read until the current one has been
// acted on and logged. A bad datagram or a receive error skips to the next round and does not end
// the loop.
asio::awaitable<void> osc_listener_task(std::shared_ptr<ShowCtlRuntime> rt, std::shared_ptr<OscSocket> sock,
                                        std::shared_ptr<OscSubscribers> subs, std::shared_ptr<OscLog> log,
                                        OscLogBell bell) {
  std::vector<std::uint8_t> buffer(kOscDatagramMax, 0);
  for (;;) {
    co_await sock->socket.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
    const auto in = receive_datagram_now(sock->socket.native_handle(), buffer);
    if (!in) {
      const int err = in.error();
      // Readiness is only a hint: the datagram may be gone by the time it is read, so these codes
      // just lead back to waiting.
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
      spdlog::debug("osc recv: {}", std::system_category().message(err));
      // The pause keeps an error that persists from turning the loop into a busy spin.
      co_await rt->clock->sleep_until(rt->clock->now() + std::chrono::milliseconds(20));
      continue;
    }
    if (in->truncated) continue;  // longer than the buffer: dropped
    const auto& from = in->from;
    if (!from) continue;
    const std::size_t n = in->size;
    auto messages = walk_osc_packet(std::span(buffer.data(), n));
    if (!messages) continue;
    std::vector<OscHandled> handled;
    handled.reserve(messages->size());
    for (auto& m : *messages) handled.push_back(handle_message(*rt, *sock, *subs, std::move(m), *from));
    // The records of a datagram go in as one batch, and the bell rings only if the log was empty;
    // otherwise an earlier token is still due to collect them.
    if (log->append(std::move(handled))) bell.push('\0');
  }
}

// Turns the recorded messages into `lf://osc` events, in the order they were handled. After a
// take that found records dropped (a flood beyond the log's bounds) it pauses, so that a flood
// costs at most a bounded number of events a second.
asio::awaitable<void> osc_log_task(std::shared_ptr<ShowCtlRuntime> rt, std::shared_ptr<OscLog> log,
                                   runtime::QueueReceiver<char> bell) {
  for (;;) {
    const auto token = co_await bell.pop();
    if (!token) co_return;
    // Taking empties the log, so the next append rings again. A token pushed during the pause
    // below waits in the queue.
    auto taken = log->take();
    for (const auto& h : taken.records) rt->host->emit("lf://osc", records::to_value(osc_log_entry_of(h)));
    if (taken.dropped > 0) {
      spdlog::debug("osc log: {} messages not reported", taken.dropped);
      // With at most 1024 records per take and a 100 ms rest, a lasting flood yields no more than
      // about 10,240 events a second.
      co_await rt->clock->sleep_until(rt->clock->now() + kOscLogPause);
    }
  }
}

asio::awaitable<void> osc_feedback_task(std::shared_ptr<ShowCtlRuntime> rt, std::shared_ptr<OscSocket> sock,
                                        std::shared_ptr<OscSubscribers> subs) {
  runtime::Interval interval(*rt->clock, std::chrono::milliseconds(100), runtime::MissedTick::Burst);
  for (;;) {
    co_await interval.tick();
    const auto targets = copy_list(*subs);
    // Without subscribers the round is skipped before any status is gathered or encoded.
    if (targets.empty()) continue;
    send_osc_feedback_round(*rt->host, copy_timecode(*rt), sock->socket.native_handle(), targets);
  }
}

void abort_running(std::optional<OscRunning> running) {
  if (!running) return;
  running->listener.abort();
  running->feedback.abort();
  running->log.abort();
}

// Returns the socket with the port actually bound, which differs from the requested one when that
// is 0 and the system picks.
std::expected<std::pair<std::shared_ptr<OscSocket>, std::uint16_t>, LiveError> open_osc_socket(
    ShowCtlRuntime& rt, std::uint16_t port) {
  auto opened = net::open_udp_socket(net::SocketAddress{rt.bind_address, port}, false);
  if (!opened)
    return std::unexpected(
        live_other(fmt::format("cannot open OSC port {}: {}", port, opened.error().message())));
  auto bound = opened->local_address();
  if (!bound) return std::unexpected(LiveError{LiveError::Kind::io, bound.error().message()});
  const std::uint16_t bound_port = bound->port;
  asio::ip::udp::socket s(rt.tasks->executor());
  boost::system::error_code ec;
  s.assign(asio::ip::udp::v4(), opened->release(), ec);
  // Runs only if the assignment succeeded, so the check below reports whichever step failed first.
  if (!ec) s.non_blocking(true, ec);
  if (ec) return std::unexpected(LiveError{LiveError::Kind::io, ec.message()});
  return std::pair{std::make_shared<OscSocket>(std::move(s)), bound_port};
}

}  // namespace

void send_osc_datagram(int fd, std::span<const std::uint8_t> bytes, const net::SocketAddress& to) {
  // Kept in a local because sendto reads the address through a pointer into it.
  const net::RawAddress raw = net::to_raw(to);
  // Errors are ignored: a lost reply or feedback packet fails nobody.
  (void)::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, raw.get(), raw.length);
}

void send_osc_feedback_round(GigHost& host, const TimecodeOutStatus& timecode, int fd,
                             std::span<const net::SocketAddress> targets) {
  for (const auto& m : build_osc_feedback_messages(host, timecode)) {
    // Encoding sits outside the inner loop: 5 messages for 3 targets cost 5 encodings and 15
    // sends.
    const auto bytes = encode_osc_message(m);
    for (const auto& t : targets) send_osc_datagram(fd, bytes, t);
  }
}

std::optional<net::SocketAddress> read_feedback_target(std::string_view entry) {
  const auto text = base::trim_unicode_whitespace(entry);
  // A bare address has to be refused here, since the parser below would accept it and fill in port
  // 0.
  if (text.empty() || net::IpAddress::parse(text)) return std::nullopt;
  auto addr = net::parse_ip_with_default_port(text, 0);
  if (!addr) return std::nullopt;
  return *addr;
}

asio::awaitable<std::expected<void, LiveError>> start_osc_listener(std::shared_ptr<ShowCtlRuntime> rt,
                                                                   OscConfig config) {
  std::vector<net::SocketAddress> targets;
  for (const auto& entry : config.feedback) {
    auto t = read_feedback_target(entry);
    if (!t) co_return std::unexpected(live_other("bad feedback target " + entry + " (ip:port)"));
    // Duplicates collapse into one entry, and targets beyond the limit are left out without an
    // error.
    if (std::find(targets.begin(), targets.end(), *t) == targets.end() &&
        targets.size() < OscSubscribers::kMax)
      targets.push_back(*t);
  }
  // Held to the end, across opening and spawning, so that two configuration changes cannot
  // interleave.
  auto guard = co_await rt->osc_restart.lock();
  // One slot lock at a time: the status builder takes the running slot before the configuration.
  bool same = false;
  {
    std::lock_guard lock(rt->osc_config_mutex);
    same = rt->osc_config == config;
  }
  if (same) {
    std::lock_guard lock(rt->osc_running_mutex);
    // An enabled configuration whose socket failed to open is stored with nothing running, so
    // sending the same one again retries instead of returning early.
    same = config.enabled == rt->osc_running.has_value();
  }
  if (same) co_return std::expected<void, LiveError>{};
  std::optional<OscRunning> old;
  {
    std::lock_guard lock(rt->osc_running_mutex);
    old = std::exchange(rt->osc_running, std::nullopt);
  }
  abort_running(std::move(old));
  {
    std::lock_guard lock(rt->osc_error_mutex);
    rt->osc_error.reset();
  }
  {
    std::lock_guard lock(rt->osc_config_mutex);
    // Stored before the socket is opened, so the configuration stays in place even if opening
    // fails.
    rt->osc_config = config;
  }
  if (!config.enabled) {
    emit_showctl_status(*rt);
    co_return std::expected<void, LiveError>{};
  }
  auto opened = open_osc_socket(*rt, config.port);
  if (!opened) {
    {
      std::lock_guard lock(rt->osc_error_mutex);
      rt->osc_error = opened.error().text;
    }
    emit_showctl_status(*rt);
    co_return std::unexpected(opened.error());
  }
  // Each start gets a fresh list holding the configured targets; subscriptions made over OSC
  // during the previous run are not carried over.
  auto subs = std::make_shared<OscSubscribers>();
  subs->list = std::move(targets);
  OscRunning running;
  auto log = std::make_shared<OscLog>();
  auto [bell, rung] = runtime::unbounded_queue<char>();
  running.listener = rt->tasks->spawn(osc_listener_task(rt, opened->first, subs, log, std::move(bell)));
  running.log = rt->tasks->spawn(osc_log_task(rt, log, std::move(rung)));
  running.feedback = rt->tasks->spawn(osc_feedback_task(rt, opened->first, subs));
  running.subscribers = subs;
  running.port = opened->second;
  {
    std::lock_guard lock(rt->osc_running_mutex);
    rt->osc_running = std::move(running);
  }
  // Emitted once the slot is filled and its lock released, because building the status takes that
  // lock itself.
  emit_showctl_status(*rt);
  co_return std::expected<void, LiveError>{};
}

void stop_show_control(ShowCtlRuntime& rt) {
  // Holds the handle until the function returns, so if this is the last owner, destruction happens
  // outside the mutex and after the DMX and OSC steps.
  std::shared_ptr<TimecodeOutputRunning> timecode;
  {
    std::lock_guard lock(rt.timecode_out_mutex);
    timecode = std::exchange(rt.timecode_out, nullptr);
  }
  stop_dmx_output(rt);
  std::optional<OscRunning> osc;
  {
    std::lock_guard lock(rt.osc_running_mutex);
    osc = std::exchange(rt.osc_running, std::nullopt);
  }
  abort_running(std::move(osc));
}

}  // namespace live
