// A small HTTP/1.1 server for the program's own endpoints (the simulated prop's API, the legacy
// bridge's firmware server, the loopback shell, test peers): an accept loop on one TCP listener,
// one task per connection reading requests one after another (keep-alive), and a handler that
// answers each request.
//
// Two kinds of handler. A plain handler (HttpHandler) gets the request with its whole body: the
// body is capped while it is read; a request whose announced length is over the cap is answered
// 413 without reading its body, one that grows past the cap while being read (chunked) is
// answered 413 at that point, and the connection is closed after either. A streamed handler
// (HttpStreamHandler) is called once the head is in, and reads the body itself through an
// HttpBodyReader, piece by piece as it arrives, under a cap it picks per request, with a progress
// callback; it may answer without reading the body at all (a refusal judged by the headers), and
// the connection is then closed once the reply is out (after a bounded drain, see the options).
// Either kind may answer with a body streamed from an HttpBodySource instead of a string, or take
// the connection over as a WebSocket (HttpServerReply::websocket, net/http_websocket.hpp).
//
// A request carrying "Expect: 100-continue" gets the interim 100 reply when its body is first
// read, once its length is known to fit. A request that does not parse is answered 400 and the
// connection closed. A connection idle for longer than the idle time-out is closed; the head of a
// request must arrive whole within it, and its body may pause no longer than it between two
// reads. The reply to a HEAD request is sent without its body (its Content-Length still that of
// the body). When an accept fails (descriptors run out, say), the loop pauses, 10 ms doubling up
// to a second, and tries again; at most `max_connections` connections are served at once, the
// others wait in the listen backlog.
//
// Stopping: stop() closes the listening socket, closes connections that wait for their next
// request and WebSocket connections, lets requests whose handler runs finish and send their reply
// (then closes those connections too), and returns once every connection task has ended. With
// HttpServerStop::cancel it closes every connection at once instead: handlers are cancelled at
// their next wait and streamed replies end where they are. After stop() the handler is never
// called again.
//
// Threads: the server runs on the given executor (the runtime's); each connection on a strand of
// its own, so a handler may be called for different connections at once. stop() and the
// destructor block until the tasks have ended: call them from a thread that is not one of the
// executor's workers.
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
#include <system_error>
#include <vector>

#include "net/address.hpp"
#include "net/http_client.hpp"  // HttpHeader, find_http_header

namespace net {

class HttpWebSocket;  // net/http_websocket.hpp

struct HttpServerRequest {
  std::string method;  // as sent ("GET", "PUT", ...)
  std::string target;  // path and query exactly as sent
  std::vector<HttpHeader> headers;
  std::string body;  // (empty for a streamed handler, which reads the body itself)
  SocketAddress peer;
  bool websocket_upgrade = false;  // a WebSocket handshake (GET with Upgrade: websocket)

  std::optional<std::string_view> header(std::string_view name) const {
    return find_http_header(headers, name);
  }
};

// A reply body handed out in pieces as the connection takes them. The server calls next() until
// it answers an empty piece, writes each piece whole before it asks for the next, and calls
// written() after each with the bytes written so far. A source destroyed before its empty piece
// was asked for was cut short (the peer went away, the time-out, stop). It is used by the
// connection's task only, and never for the reply to a HEAD request (its size is announced).
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // The Content-Length; the pieces must add up to it.
  virtual std::uint64_t size() const = 0;
  // The next piece, valid until the next call or the source's end; empty at the end.
  virtual std::span<const std::uint8_t> next() = 0;
  virtual void written(std::uint64_t total) { (void)total; }
};

struct HttpServerReply {
  unsigned status = 200;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::vector<HttpHeader> headers;                // further headers (Location, ...)
  std::string body;
  bool close = false;  // close the connection after this reply
  // When set, the body instead of `body` (Content-Length its size).
  std::shared_ptr<HttpBodySource> stream{};
  // When set, the request is a WebSocket upgrade that this reply accepts: the server answers the
  // handshake (101, the status and the rest of this reply unused) and then runs `websocket` on
  // the connection until it returns, after which the connection is closed. A failed handshake
  // closes the connection without calling it.
  std::function<boost::asio::awaitable<void>(HttpWebSocket&)> websocket{};
};

// How the reading of a request body ended.
enum class HttpBodyEnd : std::uint8_t {
  complete,   // every byte of the body was read
  too_large,  // over the reader's cap (announced or while reading): the rest is not read
  malformed,  // the framing is broken (a bad chunk)
  timed_out,  // the body paused for longer than the idle time-out; the connection is gone
  closed,     // the peer went away, or stop(); the connection is gone
};

// The body of one request, for a streamed handler; valid only during the handler's call and used
// from its task only. Once the body ended in `timed_out` or `closed` no reply is sent.
class HttpBodyReader {
 public:
  struct Impl;
  explicit HttpBodyReader(Impl& impl) : impl_(impl) {}
  HttpBodyReader(const HttpBodyReader&) = delete;
  HttpBodyReader& operator=(const HttpBodyReader&) = delete;

  // The length the head announced; none for a chunked body (and 0 for none at all).
  std::optional<std::uint64_t> content_length() const;
  // Body bytes read so far.
  std::uint64_t received() const;
  // The whole body has been read (also when there was none).
  bool done() const;

  // Reads the rest of the body, at most `limit` bytes in all, and hands each piece to `sink` as
  // it arrives; `progress` (when set) gets the bytes received so far after each piece. An
  // announced length over `limit` ends it at once with too_large, nothing read.
  boost::asio::awaitable<HttpBodyEnd> read(std::uint64_t limit,
                                           std::function<void(std::span<const std::uint8_t>)> sink,
                                           std::function<void(std::uint64_t)> progress = {});

 private:
  Impl& impl_;
};

// Runs on the connection's strand; it may wait (timers, other tasks) before answering.
using HttpHandler = std::function<boost::asio::awaitable<HttpServerReply>(HttpServerRequest)>;
// Called once the head is in (request.body empty); reads the body, or not, through `body`.
using HttpStreamHandler =
    std::function<boost::asio::awaitable<HttpServerReply>(HttpServerRequest request, HttpBodyReader& body)>;

// What the server answers by itself: 400 for a request that does not parse (`detail` the
// parser's text), 413 for a body over a plain handler's cap (`text` too_large_text), 500 for a
// handler that threw. `text` is the reply's default text.
struct HttpServerFault {
  unsigned status = 400;
  std::string text;
  std::string detail;
};

struct HttpServerOptions {
  std::size_t body_limit = std::size_t{1} << 20;  // a plain handler's cap
  std::chrono::milliseconds idle_timeout{30000};
  std::string too_large_text = "request body too large";  // the text/plain body of the 413 reply
  // When set, applied to every reply just before it is sent: the handler's and the ones the
  // server makes itself (413, 400, and 500 for a handler that threw). A response layer for
  // headers that no reply of this server may lack.
  std::function<void(HttpServerReply&)> finish_reply{};
  // When set, makes the server's own replies (see HttpServerFault); text/plain with `text` when not.
  std::function<HttpServerReply(const HttpServerFault&)> fault_reply{};
  std::size_t header_limit = 8192;  // bytes of a request's head; more is a request that does not parse
  std::size_t max_connections = 0;  // served at once; 0: no cap
  // A connection closed while its peer may still be sending (a body not read, a request that
  // did not parse) first reads and drops what comes, at most drain_limit bytes for at most
  // drain_time, so that the peer reads the answer rather than a reset. 0: closed at once.
  std::uint64_t drain_limit = 0;
  std::chrono::milliseconds drain_time{2000};
  // Told the error of the first failed accept of an episode, and when accepts work again.
  std::function<void(const std::string& error)> accept_failing{};
  std::function<void()> accept_recovered{};
};

// A bound, listening TCP socket (closed on exec) that a server takes over.
class HttpListener {
 public:
  // Binds `address` (port 0: one the system picks; address reuse on; IPv6 only for an IPv6
  // address) and listens.
  static std::expected<HttpListener, std::error_code> open(const SocketAddress& address);
  HttpListener(HttpListener&& other) noexcept;
  HttpListener& operator=(HttpListener&& other) noexcept;
  ~HttpListener();

  // The bound address, with the port the system chose.
  SocketAddress local_address() const { return local_; }
  // Hands the descriptor over (-1 after).
  int release();

 private:
  HttpListener(int fd, SocketAddress local) : fd_(fd), local_(local) {}
  int fd_ = -1;
  SocketAddress local_;
};

enum class HttpServerStop : std::uint8_t { graceful, cancel };

class HttpServer {
 public:
  // Binds `address` (port 0: one the system picks) and starts accepting. Fails with the system's
  // text when the address cannot be bound.
  static std::expected<std::unique_ptr<HttpServer>, std::string> start(boost::asio::any_io_executor executor,
                                                                       const SocketAddress& address,
                                                                       HttpHandler handler,
                                                                       HttpServerOptions options = {});
  // Starts accepting on `listener` with a streamed handler.
  static std::expected<std::unique_ptr<HttpServer>, std::string> start(boost::asio::any_io_executor executor,
                                                                       HttpListener listener,
                                                                       HttpStreamHandler handler,
                                                                       HttpServerOptions options = {});
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address, with the port the system chose.
  SocketAddress local_address() const;
  // Connections accepted so far.
  std::uint64_t connections_accepted() const;
  // Requests answered so far (413 and 400 answers included).
  std::uint64_t requests_answered() const;

  // Idempotent (a later cancel still cancels); see the contract above.
  void stop(HttpServerStop how = HttpServerStop::graceful);

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
