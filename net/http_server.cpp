#include "net/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "base/ascii.hpp"
#include "net/asio_endpoint.hpp"
#include "net/await_token.hpp"
#include "net/http_websocket.hpp"
#include "net/sockaddr.hpp"
#include "runtime/watch.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Socket reads of up to 1 MiB (Beast's own loop reads 64 KiB at a time, and on a virtual machine
// every system call and wake-up is costly); body pieces handed to the reader's sink of 64 KiB.
constexpr std::size_t kBodyReadBytes = 1 << 20;
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLastAcceptPause{1000};

using Parser = http::request_parser<http::buffer_body>;

// Transport ends (the peer went away, the time-out, stop) are not answered; faults in what the
// peer sent are.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

HttpBodyEnd end_of(const beast::error_code& ec) {
  return ec == beast::error::timeout ? HttpBodyEnd::timed_out : HttpBodyEnd::closed;
}

using FaultReply = std::function<HttpServerReply(const HttpServerFault&)>;

// One of the server's own replies; the connection is closed after it.
HttpServerReply fault_reply_of(const FaultReply& make, unsigned status, std::string text,
                               std::string detail) {
  HttpServerFault f{status, std::move(text), std::move(detail)};
  HttpServerReply reply = make ? make(f) : HttpServerReply{status, "text/plain", {}, std::move(f.text), true};
  reply.close = true;
  return reply;
}

}  // namespace

// One connection's state, shared between its task and stop(); touched only on its strand.
struct ConnState {
  explicit ConnState(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  asio::cancellation_signal cancel;  // bound to the connection's task
  bool waiting = true;               // waiting for the next request to begin, or draining
  bool upgraded = false;             // a WebSocket now
  bool stop_requested = false;
};

struct HttpBodyReader::Impl {
  ConnState& conn;
  beast::flat_buffer& buffer;
  Parser& parser;
  std::chrono::milliseconds idle_timeout;
  std::uint64_t received = 0;
  bool continue_sent = false;
  std::optional<HttpBodyEnd> end;  // how the reading ended, once it has

  bool connection_lost() const { return end == HttpBodyEnd::timed_out || end == HttpBodyEnd::closed; }
};

std::optional<std::uint64_t> HttpBodyReader::content_length() const {
  if (const auto length = impl_.parser.content_length()) return *length;
  if (impl_.parser.chunked()) return std::nullopt;
  return 0;
}

std::uint64_t HttpBodyReader::received() const {
  return impl_.received;
}

bool HttpBodyReader::done() const {
  return impl_.parser.is_done();
}

asio::awaitable<HttpBodyEnd> HttpBodyReader::read(std::uint64_t limit,
                                                  std::function<void(std::span<const std::uint8_t>)> sink,
                                                  std::function<void(std::uint64_t)> progress) {
  Impl& r = impl_;
  if (r.end) co_return *r.end;
  if (r.parser.is_done()) co_return *(r.end = HttpBodyEnd::complete);
  if (const auto length = r.parser.content_length(); length && *length > limit)
    co_return *(r.end = HttpBodyEnd::too_large);
  if (r.received > limit) co_return *(r.end = HttpBodyEnd::too_large);
  // The parser refuses a chunk whose announced size crosses the cap at its chunk header.
  r.parser.body_limit(limit - r.received);
  if (!r.continue_sent && base::ascii_iequals(r.parser.get()[http::field::expect], "100-continue")) {
    r.continue_sent = true;
    http::response<http::empty_body> interim{http::status::continue_, r.parser.get().version()};
    r.conn.stream.expires_after(r.idle_timeout);
    auto [ec, n] = co_await http::async_write(r.conn.stream, interim, kTuple);
    (void)n;
    if (ec) co_return *(r.end = end_of(ec));
  }
  std::vector<std::uint8_t> piece(kBodyPieceBytes);
  for (;;) {
    while (r.buffer.size() != 0 && !r.parser.is_done()) {
      auto& body = r.parser.get().body();
      body.data = piece.data();
      body.size = piece.size();
      beast::error_code ec;
      const std::size_t used = r.parser.put(r.buffer.data(), ec);
      r.buffer.consume(used);
      const std::size_t got = piece.size() - body.size;
      if (got != 0) {
        if (got > limit - r.received) co_return *(r.end = HttpBodyEnd::too_large);
        r.received += got;
        sink(std::span<const std::uint8_t>(piece.data(), got));
        if (progress) progress(r.received);
      }
      if (ec == http::error::need_buffer) continue;  // the piece was full
      if (ec == http::error::need_more) break;
      if (ec == http::error::body_limit) co_return *(r.end = HttpBodyEnd::too_large);
      if (ec) co_return *(r.end = HttpBodyEnd::malformed);
      if (used == 0 && got == 0) break;
    }
    if (r.parser.is_done()) co_return *(r.end = HttpBodyEnd::complete);
    // The body may pause for at most the idle time-out between two reads.
    r.conn.stream.expires_after(r.idle_timeout);
    auto [ec, n] = co_await r.conn.stream.async_read_some(r.buffer.prepare(kBodyReadBytes), kTuple);
    r.buffer.commit(n);
    if (ec) co_return *(r.end = end_of(ec));
  }
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, HttpStreamHandler h, HttpServerOptions opts)
      : executor(ex),
        accept_strand(asio::make_strand(ex)),
        acceptor(accept_strand),
        accept_pause(accept_strand),
        handler(std::move(h)),
        options(std::move(opts)) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause;  // on the accept strand
  const HttpStreamHandler handler;
  const HttpServerOptions options;
  SocketAddress local;
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> answered{0};
  // Bumped when a connection ends, for an accept loop that waits at the connection cap.
  runtime::WatchSender<std::uint64_t> slot_freed = runtime::watch_channel<std::uint64_t>(0).first;

  std::mutex mutex;  // leaf lock: guards the fields below
  std::condition_variable all_ended;
  std::size_t tasks = 0;  // the accept loop and every connection task
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<ConnState>> conns;

  // Counts a task for stop() while the coroutine frame lives (also when it is destroyed unrun).
  struct TaskGuard {
    std::shared_ptr<Impl> impl;
    std::uint64_t id = 0;  // 0: the accept loop
    TaskGuard(std::shared_ptr<Impl> owner, std::uint64_t task_id) : impl(std::move(owner)), id(task_id) {}
    TaskGuard(TaskGuard&&) noexcept = default;
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;
    ~TaskGuard() {
      if (!impl) return;
      {
        std::lock_guard lock(impl->mutex);
        if (id != 0) impl->conns.erase(id);
        --impl->tasks;
        impl->all_ended.notify_all();
      }
      if (id != 0) impl->slot_freed.send(id);
    }
  };

  bool stop_begun() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  bool at_connection_cap() {
    std::lock_guard lock(mutex);
    return options.max_connections != 0 && conns.size() >= options.max_connections;
  }

  asio::awaitable<void> accept_loop(TaskGuard guard) {
    auto self = guard.impl;
    auto freed = slot_freed.subscribe();
    auto backoff = kFirstAcceptPause;
    bool failing = false;
    for (;;) {
      // At the cap, further clients wait in the listen backlog until a connection ends.
      while (at_connection_cap()) {
        if (stop_begun()) co_return;
        const bool sender_alive = co_await freed.changed();
        if (!sender_alive) co_return;
      }
      if (stop_begun()) co_return;
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        // Out of descriptors (or memory), or a connection that failed before it was taken: the
        // pending clients stay queued; try again after a pause.
        if (!failing && options.accept_failing) options.accept_failing(ec.message());
        failing = true;
        accept_pause.expires_after(backoff);
        co_await accept_pause.async_wait(kTuple);
        backoff = std::min(backoff * 2, kLastAcceptPause);
        continue;
      }
      if (failing && options.accept_recovered) options.accept_recovered();
      failing = false;
      backoff = kFirstAcceptPause;
      accepted.fetch_add(1, std::memory_order_relaxed);
      auto state = std::make_shared<ConnState>(std::move(socket));
      std::uint64_t id = 0;
      {
        std::lock_guard lock(mutex);
        if (stopping) continue;  // the socket closes with `state`
        id = ++next_id;
        conns.emplace(id, state);
        ++tasks;
      }
      asio::co_spawn(state->stream.get_executor(), serve(TaskGuard{self, id}, state),
                     asio::bind_cancellation_slot(state->cancel.slot(), asio::detached));
    }
  }

  HttpServerReply fault(unsigned status, std::string text, std::string detail = {}) const {
    return fault_reply_of(options.fault_reply, status, std::move(text), std::move(detail));
  }

  // False when the connection cannot go on (a write failed, a streamed body fell short).
  asio::awaitable<bool> write_reply(ConnState& c, HttpServerReply reply, unsigned version, bool keep_alive,
                                    bool head = false) {
    if (options.finish_reply) options.finish_reply(reply);
    if (reply.stream) co_return co_await write_streamed(c, std::move(reply), version, keep_alive, head);
    http::response<http::string_body> res;
    res.version(version);
    res.result(reply.status);
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    for (const HttpHeader& h : reply.headers) res.insert(h.name, h.value);
    res.body() = std::move(reply.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    c.stream.expires_after(options.idle_timeout);
    if (head) {
      http::response_serializer<http::string_body> serializer(res);
      auto [ec, n] = co_await http::async_write_header(c.stream, serializer, kTuple);
      (void)n;
      if (!ec) answered.fetch_add(1, std::memory_order_relaxed);
      co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(c.stream, res, kTuple);
    (void)n;
    if (!ec) answered.fetch_add(1, std::memory_order_relaxed);
    co_return !ec;
  }

  // The head, then the source's pieces one write each, each write bounded by the idle time-out.
  asio::awaitable<bool> write_streamed(ConnState& c, HttpServerReply reply, unsigned version, bool keep_alive,
                                       bool head) {
    HttpBodySource& source = *reply.stream;
    const std::uint64_t size = source.size();
    http::response<http::empty_body> res;
    res.version(version);
    res.result(reply.status);
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    for (const HttpHeader& h : reply.headers) res.insert(h.name, h.value);
    res.content_length(size);
    res.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer(res);
    c.stream.expires_after(options.idle_timeout);
    auto [ec, n] = co_await http::async_write_header(c.stream, serializer, kTuple);
    (void)n;
    if (ec) co_return false;
    if (!head) {
      std::uint64_t total = 0;
      for (;;) {
        const std::span<const std::uint8_t> piece = source.next();
        if (piece.empty()) break;
        if (piece.size() > size - total) co_return false;
        c.stream.expires_after(options.idle_timeout);
        auto [wec, wn] =
            co_await asio::async_write(c.stream, asio::buffer(piece.data(), piece.size()), kTuple);
        if (wec) co_return false;
        total += wn;
        source.written(total);
      }
      if (total != size) co_return false;
    }
    answered.fetch_add(1, std::memory_order_relaxed);
    co_return true;
  }

  // Reads and drops what the peer still sends, within the drain bounds, after our side is shut.
  asio::awaitable<void> drain(ConnState& c) {
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.waiting = true;  // stop() ends it
    c.stream.expires_after(std::min(options.idle_timeout, options.drain_time));
    std::array<char, 16384> sink;
    for (std::uint64_t drained = 0; drained < options.drain_limit && !c.stop_requested;) {
      auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
      drained += n;
    }
  }

  asio::awaitable<void> run_websocket(ConnState& c, const Parser::value_type& request,
                                      const std::function<asio::awaitable<void>(HttpWebSocket&)>& session,
                                      const SocketAddress& peer) {
    c.stream.expires_never();  // the WebSocket's own time-outs take over
    HttpWebSocket ws(c.stream, peer);
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.idle_timeout;
    limits.idle_timeout = options.idle_timeout;
    limits.keep_alive_pings = true;
    ws.stream().set_option(limits);
    c.upgraded = true;
    if (c.stop_requested) co_return;
    auto [ec] = co_await ws.stream().async_accept(request, kTuple);
    if (ec) co_return;
    answered.fetch_add(1, std::memory_order_relaxed);
    co_await session(ws);
  }

  asio::awaitable<void> serve(TaskGuard guard, std::shared_ptr<ConnState> state) {
    ConnState& c = *state;
    beast::flat_buffer buffer;
    beast::error_code peer_ec;
    const auto remote = c.stream.socket().remote_endpoint(peer_ec);
    const SocketAddress peer = peer_ec ? SocketAddress{} : from_tcp_endpoint(remote);
    bool drain_input = false;
    try {
      while (!c.stop_requested) {
        c.waiting = true;
        c.stream.expires_after(options.idle_timeout);
        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        parser.body_limit(boost::none);  // the reader's cap applies
        auto [header_ec, header_n] = co_await http::async_read_header(c.stream, buffer, parser, kTuple);
        (void)header_n;
        c.waiting = false;
        if (header_ec) {
          if (is_parse_error(header_ec)) {
            co_await write_reply(c, fault(400, "bad request", header_ec.message()), 11, false);
            drain_input = true;
          }
          break;
        }

        auto& message = parser.get();
        HttpServerRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
          request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        request.peer = peer;
        request.websocket_upgrade = websocket::is_upgrade(message);
        const unsigned version = message.version();
        const bool client_keeps = parser.keep_alive();
        const bool is_head = message.method() == http::verb::head;

        HttpBodyReader::Impl body_state{c, buffer, parser, options.idle_timeout, 0, false, std::nullopt};
        HttpBodyReader body(body_state);
        HttpServerReply reply;
        bool failed = false;
        try {
          reply = co_await handler(std::move(request), body);
        } catch (...) {
          failed = true;  // a handler fault must not take the server down
        }
        if (body_state.connection_lost() || (failed && c.stop_requested)) break;
        if (failed) reply = fault(500, "internal error");
        if (reply.websocket) {
          co_await run_websocket(c, message, reply.websocket, peer);
          break;
        }
        const bool body_read = body.done();
        // Once stop() has begun the reply says close, also before its request reached this strand.
        const bool keep = client_keeps && body_read && !reply.close && !c.stop_requested && !stop_begun();
        const bool written = co_await write_reply(c, std::move(reply), version, keep, is_head);
        if (!keep || !written) {
          drain_input = written && !body_read;
          break;
        }
      }
      if (drain_input && options.drain_limit != 0 && !c.stop_requested) co_await drain(c);
    } catch (...) {
      // Cancelled by stop(): the connection just ends.
    }
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.socket().close(ignored);
    (void)guard;
  }
};

std::expected<HttpListener, std::error_code> HttpListener::open(const SocketAddress& address) {
  const RawAddress raw = to_raw(address);
  const int family = raw.storage.ss_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto fail = [fd] {
    const std::error_code ec(errno, std::system_category());
    ::close(fd);
    return std::unexpected(ec);
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail();
  if (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return fail();
  if (::bind(fd, raw.get(), raw.length) != 0) return fail();
  if (::listen(fd, SOMAXCONN) != 0) return fail();
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail();
  return HttpListener(fd, from_raw(bound).value_or(address));
}

HttpListener::HttpListener(HttpListener&& other) noexcept : fd_(other.release()), local_(other.local_) {}

HttpListener& HttpListener::operator=(HttpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
    local_ = other.local_;
  }
  return *this;
}

HttpListener::~HttpListener() {
  if (fd_ >= 0) ::close(fd_);
}

int HttpListener::release() {
  return std::exchange(fd_, -1);
}

namespace {

// A plain handler on the streamed interface: the whole body first, under the server's cap.
HttpStreamHandler whole_body(HttpHandler handler, const HttpServerOptions& options) {
  return [handler = std::move(handler), limit = options.body_limit, fault = options.fault_reply,
          too_large_text = options.too_large_text](HttpServerRequest request,
                                                   HttpBodyReader& body) -> asio::awaitable<HttpServerReply> {
    const HttpBodyEnd end = co_await body.read(limit, [&request](std::span<const std::uint8_t> piece) {
      request.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    switch (end) {
      case HttpBodyEnd::complete:
        break;
      case HttpBodyEnd::too_large:
        co_return fault_reply_of(fault, 413, too_large_text, {});
      case HttpBodyEnd::malformed:
        co_return fault_reply_of(fault, 400, "bad request", "bad chunk");
      case HttpBodyEnd::timed_out:
      case HttpBodyEnd::closed:
        co_return HttpServerReply{};  // not sent: the connection is gone
    }
    co_return co_await handler(std::move(request));
  };
}

}  // namespace

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(asio::any_io_executor executor,
                                                                          const SocketAddress& address,
                                                                          HttpHandler handler,
                                                                          HttpServerOptions options) {
  auto listener = HttpListener::open(address);
  if (!listener) return std::unexpected(http_authority(address) + ": " + listener.error().message());
  HttpStreamHandler streamed = whole_body(std::move(handler), options);
  return start(executor, std::move(*listener), std::move(streamed), std::move(options));
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(asio::any_io_executor executor,
                                                                          HttpListener listener,
                                                                          HttpStreamHandler handler,
                                                                          HttpServerOptions options) {
  auto impl = std::make_shared<Impl>(executor, std::move(handler), std::move(options));
  const SocketAddress local = listener.local_address();
  const tcp::endpoint endpoint = to_tcp_endpoint(local);
  beast::error_code ec;
  const int fd = listener.release();
  impl->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(http_authority(local) + ": " + ec.message());
  }
  impl->local = local;
  impl->tasks = 1;
  asio::co_spawn(impl->accept_strand, impl->accept_loop(Impl::TaskGuard{impl, 0}), asio::detached);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  stop();
}

SocketAddress HttpServer::local_address() const {
  return impl_->local;
}
std::uint64_t HttpServer::connections_accepted() const {
  return impl_->accepted.load();
}
std::uint64_t HttpServer::requests_answered() const {
  return impl_->answered.load();
}

void HttpServer::stop(HttpServerStop how) {
  const bool cancel = how == HttpServerStop::cancel;
  std::vector<std::shared_ptr<ConnState>> open;
  bool close_acceptor = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->tasks == 0) {
      // Nothing runs any more (the runtime stopped and destroyed the tasks): nothing to post to.
      impl_->stopping = true;
      beast::error_code ignored;
      impl_->acceptor.close(ignored);
      return;
    }
    if (!impl_->stopping) {
      impl_->stopping = true;
      // The close counts as a task: the accept loop can end before it runs (when it sees the stop
      // before its next accept), and neither this stop nor a later one, which closes the acceptor
      // itself once no task is left, may return while it is still to run.
      ++impl_->tasks;
      close_acceptor = true;
    }
    for (const auto& [id, state] : impl_->conns) open.push_back(state);
  }
  if (close_acceptor) {
    // Posted outside the lock: a post the runtime drops destroys the handler, whose guard locks.
    asio::post(impl_->accept_strand, [guard = Impl::TaskGuard{impl_, 0}] {
      beast::error_code ignored;
      guard.impl->acceptor.close(ignored);
      guard.impl->accept_pause.cancel();
    });
  }
  impl_->slot_freed.send(0);  // an accept loop waiting at the cap sees the stop
  for (const auto& state : open) {
    asio::post(state->stream.get_executor(), [state, cancel] {
      state->stop_requested = true;
      if (cancel) {
        beast::error_code ignored;
        state->stream.socket().close(ignored);
        state->cancel.emit(asio::cancellation_type::terminal);
      } else if (state->upgraded) {
        beast::error_code ignored;
        state->stream.socket().close(ignored);
      } else if (state->waiting) {
        state->stream.cancel();
      }
    });
  }
  std::unique_lock lock(impl_->mutex);
  impl_->all_ended.wait(lock, [&] { return impl_->tasks == 0; });
}

}  // namespace net
