#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.hpp"
#include "net/asio_endpoint.hpp"
#include "net/await_token.hpp"
#include "runtime/clock.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The most a connection reads from its socket at once; with the reply cap it bounds what is read
// of an oversized reply whose length the header does not announce.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
// Body slices are taken into writes of at most this many bytes (at least one slice), so that a
// large upload takes few system calls while no slice is copied.
constexpr std::size_t kWriteBatchBytes = 256 * 1024;

std::string describe(const beast::error_code& ec, std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout) return "timed out after " + std::to_string(timeout.count()) + " ms";
  if (ec == http::error::body_limit) return "reply body over the limit";
  if (ec == http::error::end_of_stream || ec == asio::error::eof) return "connection closed by the device";
  return ec.message();
}

// Hands `body` to `socket` in writes of up to kWriteBatchBytes of `slice_size` slices (at least one
// slice each), reporting each slice to `on_slice` as it is taken into a write. The socket is written
// directly until it takes no more and only then waited on, so that a body that the peer keeps up
// with costs one system call per write and no trip through the scheduler.
asio::awaitable<beast::error_code> send_body(beast::tcp_stream::socket_type& socket,
                                             std::span<const std::uint8_t> body, std::size_t slice_size,
                                             const HttpProgressFn& on_slice) {
  const std::size_t slice = std::max<std::size_t>(slice_size, 1);
  beast::error_code ec;
  socket.non_blocking(true, ec);
  for (std::size_t offset = 0; !ec && offset < body.size();) {
    // The slices of one write lie side by side in the body: they go as one buffer.
    std::size_t end = offset;
    while (end < body.size() && (end == offset || end - offset + slice <= kWriteBatchBytes)) {
      end += std::min(slice, body.size() - end);
      if (on_slice) on_slice(end, body.size());
    }
    while (offset < end) {
      offset += socket.write_some(asio::const_buffer(body.data() + offset, end - offset), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        std::tie(ec) = co_await socket.async_wait(asio::socket_base::wait_write, kTuple);
      }
      if (ec) break;
    }
  }
  beast::error_code ignored;
  socket.non_blocking(false, ignored);
  co_return ec;
}

}  // namespace

struct HttpClient::Connection {
  explicit Connection(const asio::any_io_executor& executor) : stream(asio::make_strand(executor)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer{kReadBufferLimit};
  runtime::TimerClock::time_point idle_since{};

  // A peer that has closed its end (or sent something unasked) cannot carry the next request.
  bool still_open() {
    auto& socket = stream.socket();
    if (!socket.is_open() || buffer.size() != 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

std::optional<std::string_view> find_http_header(std::span<const HttpHeader> headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (base::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

SharedBytes SharedBytes::of(std::shared_ptr<const std::vector<std::uint8_t>> buffer) {
  SharedBytes shared;
  if (buffer) shared.bytes = std::span<const std::uint8_t>(buffer->data(), buffer->size());
  shared.owner = std::move(buffer);
  return shared;
}

std::string_view http_reason_phrase(unsigned status) {
  const boost::beast::http::status known = boost::beast::http::int_to_status(status);
  if (known == boost::beast::http::status::unknown) return "<unknown status code>";
  const auto reason = boost::beast::http::obsolete_reason(known);
  return {reason.data(), reason.size()};
}

std::string http_authority(const SocketAddress& address) {
  if (const auto* v6 = std::get_if<Ipv6Address>(&address.ip)) {
    return "[" + v6->to_string() + "]:" + std::to_string(address.port);
  }
  return std::get<Ipv4Address>(address.ip).to_string() + ":" + std::to_string(address.port);
}

struct HttpClient::Impl {
  asio::any_io_executor executor;
  HttpClientOptions options;
  runtime::TimerClock& clock;

  mutable std::mutex mutex;  // leaf lock: guards `idle`
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;

  Impl(asio::any_io_executor ex, HttpClientOptions opts)
      : executor(std::move(ex)),
        options(opts),
        clock(opts.clock != nullptr ? *opts.clock : runtime::system_timer_clock()) {}

  // The newest usable idle connection to `key`, after dropping every connection (to any peer)
  // that has been idle too long. Dropped ones are closed outside the lock.
  std::unique_ptr<Connection> take(const std::string& key) {
    std::vector<std::unique_ptr<Connection>> dropped;
    std::unique_ptr<Connection> found;
    {
      const auto now = clock.now();
      std::lock_guard lock(mutex);
      for (auto it = idle.begin(); it != idle.end();) {
        auto& list = it->second;
        for (auto& c : list) {
          if (now - c->idle_since >= options.idle_timeout) dropped.push_back(std::move(c));
        }
        std::erase(list, nullptr);
        it = list.empty() ? idle.erase(it) : std::next(it);
      }
      if (auto it = idle.find(key); it != idle.end()) {
        while (!it->second.empty() && !found) {
          auto c = std::move(it->second.back());
          it->second.pop_back();
          if (c->still_open()) {
            found = std::move(c);
          } else {
            dropped.push_back(std::move(c));
          }
        }
        if (it->second.empty()) idle.erase(it);
      }
    }
    return found;
  }

  void give_back(const std::string& key, std::unique_ptr<Connection> c) {
    c->stream.expires_never();
    c->idle_since = clock.now();
    std::lock_guard lock(mutex);
    idle[key].push_back(std::move(c));
  }
};

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), options)) {}

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& [key, list] : impl_->idle) n += list.size();
  return n;
}

void HttpClient::close_idle() const {
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> dropped;
  std::lock_guard lock(impl_->mutex);
  dropped.swap(impl_->idle);
}

asio::awaitable<std::expected<HttpReply, std::string>> HttpClient::request(SocketAddress peer,
                                                                           HttpRequestSpec spec) const {
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  const std::shared_ptr<Impl> impl = impl_;  // the pool outlives this exchange
  std::string authority = http_authority(peer);
  std::unique_ptr<Connection> conn = impl->take(authority);
  const bool reused = conn != nullptr;
  if (!conn) conn = std::make_unique<Connection>(impl->executor);
  // The exchange runs on the connection's strand. Beast's stream ends an expired operation from
  // its timer's handler, which runs on that strand: were the exchange's own steps to run on
  // another thread at the same time, an expired read could come back as "Operation canceled"
  // instead of as the time-out it is.
  const auto strand = conn->stream.get_executor();
  co_return co_await asio::co_spawn(strand,
                                    exchange(impl, std::move(peer), std::move(authority), std::move(spec),
                                             std::move(conn), reused, deadline),
                                    asio::use_awaitable);
}

asio::awaitable<std::expected<HttpReply, std::string>> HttpClient::exchange(
    std::shared_ptr<Impl> impl, SocketAddress peer, std::string authority, HttpRequestSpec spec,
    std::unique_ptr<Connection> conn, bool reused, std::chrono::steady_clock::time_point deadline) {
  const auto fail = [&](std::string_view what, const beast::error_code& ec, std::chrono::milliseconds limit) {
    return std::unexpected(std::string(what) + " " + authority + ": " + describe(ec, limit));
  };
  if (!reused) {
    const auto connect_limit = std::min(spec.timeout, impl->options.connect_timeout);
    conn->stream.expires_after(connect_limit);
    auto [ec] = co_await conn->stream.async_connect(to_tcp_endpoint(peer), kTuple);
    if (ec) co_return fail("connect to", ec, connect_limit);
    // A request, and the last segment of a body, go out at once instead of waiting for the
    // acknowledgement of what was sent before (as curl does).
    beast::error_code nodelay_ec;
    conn->stream.socket().set_option(asio::ip::tcp::no_delay(true), nodelay_ec);
  }
  conn->stream.expires_at(deadline);

  http::request<http::empty_body> req;
  req.method_string(spec.method);
  req.target(spec.target);
  req.version(11);
  req.set(http::field::host, authority);
  req.set(http::field::user_agent, kHttpUserAgent);
  for (const HttpHeader& h : spec.headers) req.insert(h.name, h.value);
  const std::span<const std::uint8_t> body = spec.body ? spec.body->bytes : std::span<const std::uint8_t>();
  if (spec.body) req.content_length(body.size());

  http::request_serializer<http::empty_body> serializer(req);
  auto [header_ec, header_n] = co_await http::async_write_header(conn->stream, serializer, kTuple);
  (void)header_n;
  if (header_ec) co_return fail("sending the request to", header_ec, spec.timeout);

  // A device may answer (401, 413) and close before it has taken the whole body: the reply is then
  // still read and returned, and the write failure reported only when there is none.
  beast::error_code write_ec;
  if (!body.empty()) {
    // The body goes to the socket itself under one timer for what is left of the deadline. The
    // stream would arm and cancel its timer again for every partial write, which on loopback is a
    // timer update and a wake-up of the reactor's thread every 64 KiB.
    using namespace asio::experimental::awaitable_operators;
    conn->stream.expires_never();
    asio::steady_timer limit(co_await asio::this_coro::executor, deadline);
    auto first = co_await (send_body(conn->stream.socket(), body, spec.slice_size, spec.on_slice) ||
                           limit.async_wait(kTuple));
    if (first.index() == 0) {
      write_ec = std::get<0>(first);
    } else {
      const auto [timer_ec] = std::get<1>(first);
      write_ec = timer_ec ? timer_ec : beast::error_code(beast::error::timeout);
    }
    conn->stream.expires_at(deadline);
  }

  http::response_parser<http::string_body> parser;
  parser.body_limit(spec.reply_limit);
  auto [read_ec, read_n] = co_await http::async_read(conn->stream, conn->buffer, parser, kTuple);
  (void)read_n;
  if (read_ec) {
    if (write_ec) co_return fail("sending the request to", write_ec, spec.timeout);
    if (read_ec == http::error::body_limit) {
      co_return std::unexpected("reply from " + authority + " is larger than " +
                                std::to_string(spec.reply_limit) + " bytes");
    }
    co_return fail("reading the reply from", read_ec, spec.timeout);
  }

  auto& message = parser.get();
  HttpReply reply;
  reply.status = message.result_int();
  reply.reason = std::string(message.reason());
  reply.reused_connection = reused;
  for (const auto& field : message) {
    reply.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  const bool keep = parser.keep_alive() && !write_ec && conn->buffer.size() == 0;
  reply.body = std::move(message.body());
  if (keep) impl->give_back(authority, std::move(conn));
  co_return reply;
}

}  // namespace net
