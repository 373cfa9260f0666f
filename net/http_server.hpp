// A small HTTP/1.1 server for the program's own endpoints (the simulated prop's API, the legacy
// bridge's firmware server, the loopback shell, test peers): an accept loop on one TCP address,
// one task per connection reading requests one after another (keep-alive), and a handler that
// answers each request.
//
// Requests are read whole before the handler runs. The body is capped while it is read: a request
// whose announced length is over the cap is answered 413 without reading its body, and one that
// grows past the cap while being read (chunked) is answered 413 at that point; the connection is
// closed after either. A request carrying "Expect: 100-continue" gets the interim 100 reply once
// its length is known to fit. A request that does not parse is answered 400 and the connection
// closed; a connection idle for longer than the idle time-out is closed. The reply to a HEAD
// request is sent without its body (its Content-Length still that of the body).
//
// Stopping is graceful: stop() closes the listening socket, closes connections that wait for
// their next request, lets requests whose handler runs finish and send their reply (then closes
// those connections too), and returns once every connection task has ended. After stop() the
// handler is never called again.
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
#include <string>
#include <string_view>
#include <vector>

#include "net/address.hpp"
#include "net/http_client.hpp"  // HttpHeader, find_http_header

namespace net {

struct HttpServerRequest {
  std::string method;  // as sent ("GET", "PUT", ...)
  std::string target;  // path and query exactly as sent
  std::vector<HttpHeader> headers;
  std::string body;
  SocketAddress peer;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_http_header(headers, name);
  }
};

struct HttpServerReply {
  unsigned status = 200;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::vector<HttpHeader> headers;                // further headers (Location, ...)
  std::string body;
  bool close = false;  // close the connection after this reply
};

// Runs on the connection's strand; it may wait (timers, other tasks) before answering.
using HttpHandler = std::function<boost::asio::awaitable<HttpServerReply>(HttpServerRequest)>;

struct HttpServerOptions {
  std::size_t body_limit = std::size_t{1} << 20;
  std::chrono::milliseconds idle_timeout{30000};          // also bounds the reading of one request
  std::string too_large_text = "request body too large";  // the text/plain body of the 413 reply
  // When set, applied to every reply just before it is sent: the handler's and the ones the
  // server makes itself (413, 400, and 500 for a handler that threw). A response layer for
  // headers that no reply of this server may lack.
  std::function<void(HttpServerReply&)> finish_reply{};
};

class HttpServer {
 public:
  // Binds `address` (port 0: one the system picks) and starts accepting. Fails with the system's
  // text when the address cannot be bound.
  static std::expected<std::unique_ptr<HttpServer>, std::string> start(boost::asio::any_io_executor executor,
                                                                       const SocketAddress& address,
                                                                       HttpHandler handler,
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

  // Idempotent; see the contract above.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
