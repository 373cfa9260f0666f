#include "net/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "base/ascii.hpp"
#include "net/asio_endpoint.hpp"
#include "net/await_token.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyReadBytes = 1 << 20;

bool is_100_continue(std::string_view value) {
  return base::ascii_iequals(value, "100-continue");
}

// Transport ends (the peer went away, the time-out, stop) are not answered; faults in what the
// peer sent are.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// One connection's state, shared between its task and stop(); touched only on its strand.
struct ConnState {
  explicit ConnState(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool waiting = true;  // waiting for the next request to begin
  bool stop_requested = false;
};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, HttpHandler h, HttpServerOptions opts)
      : executor(ex),
        accept_strand(asio::make_strand(ex)),
        acceptor(accept_strand),
        handler(std::move(h)),
        options(opts) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> accept_strand;
  tcp::acceptor acceptor;
  const HttpHandler handler;
  const HttpServerOptions options;
  SocketAddress local;
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> answered{0};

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
      std::lock_guard lock(impl->mutex);
      if (id != 0) impl->conns.erase(id);
      --impl->tasks;
      impl->all_ended.notify_all();
    }
  };

  bool stop_begun() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  asio::awaitable<void> accept_loop(TaskGuard guard) {
    auto self = guard.impl;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        continue;  // a connection that failed before it was taken (reset, out of descriptors)
      }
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
      asio::co_spawn(state->stream.get_executor(), serve(TaskGuard{self, id}, state), asio::detached);
    }
  }

  asio::awaitable<void> write_reply(ConnState& c, HttpServerReply reply, unsigned version, bool keep_alive,
                                    bool head = false) {
    if (options.finish_reply) options.finish_reply(reply);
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
      co_return;
    }
    auto [ec, n] = co_await http::async_write(c.stream, res, kTuple);
    (void)n;
    if (!ec) answered.fetch_add(1, std::memory_order_relaxed);
  }

  // The rest of a request after its header, in reads of up to kBodyReadBytes (Beast's own loop
  // reads 64 KiB at a time, and on a virtual machine every system call and wake-up is costly).
  static asio::awaitable<beast::error_code> read_body(ConnState& c, beast::flat_buffer& buffer,
                                                      http::request_parser<http::string_body>& parser) {
    for (;;) {
      while (buffer.size() != 0 && !parser.is_done()) {
        beast::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) break;
        if (ec) co_return ec;
        if (used == 0) break;
      }
      if (parser.is_done()) co_return beast::error_code{};
      auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(kBodyReadBytes), kTuple);
      buffer.commit(n);
      if (ec == asio::error::eof) {
        beast::error_code eof_ec;
        parser.put_eof(eof_ec);
        co_return eof_ec ? eof_ec : beast::error_code(http::error::partial_message);
      }
      if (ec) co_return ec;
    }
  }

  static HttpServerReply plain(unsigned status, std::string text) {
    return HttpServerReply{status, "text/plain", {}, std::move(text), true};
  }

  asio::awaitable<void> serve(TaskGuard guard, std::shared_ptr<ConnState> state) {
    ConnState& c = *state;
    beast::flat_buffer buffer;
    beast::error_code peer_ec;
    const auto remote = c.stream.socket().remote_endpoint(peer_ec);
    const SocketAddress peer = peer_ec ? SocketAddress{} : from_tcp_endpoint(remote);

    while (!c.stop_requested) {
      c.waiting = true;
      c.stream.expires_after(options.idle_timeout);
      http::request_parser<http::string_body> parser;
      parser.body_limit(options.body_limit);
      auto [header_ec, header_n] = co_await http::async_read_header(c.stream, buffer, parser, kTuple);
      (void)header_n;
      c.waiting = false;
      if (header_ec == http::error::body_limit) {
        co_await write_reply(c, plain(413, options.too_large_text), 11, false);
        break;
      }
      if (header_ec) {
        if (is_parse_error(header_ec)) co_await write_reply(c, plain(400, "bad request"), 11, false);
        break;
      }
      const unsigned version = parser.get().version();
      if (is_100_continue(parser.get()[http::field::expect]) && !parser.is_done()) {
        http::response<http::empty_body> interim{http::status::continue_, version};
        auto [ec, n] = co_await http::async_write(c.stream, interim, kTuple);
        (void)n;
        if (ec) break;
      }
      const beast::error_code body_ec = co_await read_body(c, buffer, parser);
      if (body_ec == http::error::body_limit) {
        co_await write_reply(c, plain(413, options.too_large_text), version, false);
        break;
      }
      if (body_ec) {
        if (is_parse_error(body_ec)) co_await write_reply(c, plain(400, "bad request"), version, false);
        break;
      }

      auto& message = parser.get();
      HttpServerRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      }
      request.body = std::move(message.body());
      request.peer = peer;
      const bool client_keeps = parser.keep_alive();
      const bool is_head = message.method() == http::verb::head;

      HttpServerReply reply;
      bool failed = false;
      try {
        reply = co_await handler(std::move(request));
      } catch (...) {
        failed = true;  // a handler fault must not take the server down
      }
      if (failed) reply = plain(500, "internal error");
      // Once stop() has begun the reply says close, also before its request reached this strand.
      const bool keep = client_keeps && !reply.close && !c.stop_requested && !stop_begun();
      co_await write_reply(c, std::move(reply), version, keep, is_head);
      if (!keep) break;
    }
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.socket().close(ignored);
    (void)guard;
  }
};

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(asio::any_io_executor executor,
                                                                          const SocketAddress& address,
                                                                          HttpHandler handler,
                                                                          HttpServerOptions options) {
  auto impl = std::make_shared<Impl>(executor, std::move(handler), options);
  const tcp::endpoint endpoint = to_tcp_endpoint(address);
  beast::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && endpoint.protocol() == tcp::v6()) impl->acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(http_authority(address) + ": " + ec.message());
  impl->local = from_tcp_endpoint(impl->acceptor.local_endpoint());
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

void HttpServer::stop() {
  std::vector<std::shared_ptr<ConnState>> open;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->stopping = true;
      for (const auto& [id, state] : impl_->conns) open.push_back(state);
      asio::post(impl_->accept_strand, [impl = impl_] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
      });
    }
  }
  for (const auto& state : open) {
    asio::post(state->stream.get_executor(), [state] {
      state->stop_requested = true;
      if (state->waiting) state->stream.cancel();
    });
  }
  std::unique_lock lock(impl_->mutex);
  impl_->all_ended.wait(lock, [&] { return impl_->tasks == 0; });
}

}  // namespace net
