// The program's HTTP/1.1 client for plain-HTTP peers on the local network (the props' API): one
// client holds a pool of idle keep-alive connections per peer address, so that successive
// requests to one peer reuse a connection, and any number of requests may run at once (each takes
// its own connection from the pool or opens one).
//
// Rules every request follows: the peer is an IP socket address (no name look-up, no proxy, no
// TLS); a connect time-out (HttpClientOptions); one deadline for the whole exchange (connect,
// request, reply body) given per request; redirects are never followed (a 3xx reply is a reply
// like any other); the reply body is read up to a cap given per request, and a larger reply is an
// error: at the header when its length is announced there, otherwise in the read that crosses the
// cap, and the connection is then closed so that nothing more of it is read. A connection returns
// to the pool only after a complete exchange that both sides keep alive; idle connections older
// than the idle time-out, or closed by the peer, are dropped instead of used.
//
// Request bodies are shared, never copied: the client writes them in slices that point into the
// caller's buffer and reports each slice as it is handed to the socket.
//
// Ownership and threads: HttpClient is a cheap handle; copies share one pool (behind a leaf
// mutex). Requests are coroutines on the shared runtime; start them from any task. The clock for
// idle ages is injected (tests), the steady clock by default; it must outlive the client.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.hpp"

namespace runtime {
class TimerClock;
}

namespace net {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// The value of the first header named `name` (ASCII case ignored), or none.
std::optional<std::string_view> find_http_header(std::span<const HttpHeader> headers, std::string_view name);

// Bytes shared with the caller without a copy: `bytes` stays valid while `owner` lives.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;

  static SharedBytes of(std::shared_ptr<const std::vector<std::uint8_t>> buffer);
};

// Called with (bytes handed over so far, total bytes) each time the next body slice is taken for
// sending; it runs on the task that sends, so it must be safe on any thread.
using HttpProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct HttpRequestSpec {
  std::string method = "GET";
  std::string target = "/";         // path and query exactly as sent
  std::vector<HttpHeader> headers;  // besides Host, User-Agent and (with a body) Content-Length
  std::optional<SharedBytes> body;  // none: no body and no Content-Length
  std::size_t slice_size = 16384;
  HttpProgressFn on_slice;
  std::chrono::milliseconds timeout{5000};  // the whole exchange
  std::size_t reply_limit = std::size_t{1} << 20;
};

struct HttpReply {
  unsigned status = 0;
  std::string reason;  // the status line's reason phrase as sent (may be empty)
  std::vector<HttpHeader> headers;
  std::string body;                // bytes as received
  bool reused_connection = false;  // the exchange ran on a pooled connection
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds idle_timeout{20000};
  runtime::TimerClock* clock = nullptr;  // idle ages; null: the steady clock
};

// The User-Agent of every request the program sends (the props' client and the download client).
inline constexpr std::string_view kHttpUserAgent = "Lumaforge-Stagehand";

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(unsigned status);

// "1.2.3.4:80", "[::1]:8080": the authority of a URL and the Host header.
std::string http_authority(const SocketAddress& address);

class HttpClient {
 public:
  // Sockets are created on `executor` (the runtime's).
  explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});

  // One exchange with `peer`. Fails with the client's own description of a transport failure
  // (connect, send, time-out, a reply that does not parse or is over the cap); a reply of any
  // status is a success here.
  boost::asio::awaitable<std::expected<HttpReply, std::string>> request(SocketAddress peer,
                                                                        HttpRequestSpec spec) const;

  // Idle connections kept in the pool right now (all peers).
  std::size_t idle_connections() const;
  // Drops every idle connection.
  void close_idle() const;

 private:
  struct Impl;
  struct Connection;
  static boost::asio::awaitable<std::expected<HttpReply, std::string>> exchange(
      std::shared_ptr<Impl> impl, SocketAddress peer, std::string authority, HttpRequestSpec spec,
      std::unique_ptr<Connection> conn, bool reused, std::chrono::steady_clock::time_point deadline);
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
