// The HTTP server's streamed hooks: a request body read in pieces while it arrives (with its
// progress), an upload cut off mid-body, a refusal judged by the head with the body drained, a
// reply streamed from a source, WebSocket take-over with its close and its end at stop(), and a
// cancelling stop that ends a handler waiting for something that never comes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "net/asio_endpoint.hpp"
#include "net/await_token.hpp"
#include "net/http_server.hpp"
#include "net/http_websocket.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

// A blocking TCP client of the server under test.
class RawClient {
 public:
  explicit RawClient(const SocketAddress& server) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish_sending() const { ::shutdown(fd_, SHUT_WR); }
  // Everything up to the peer's close.
  std::string read_all() const {
    std::string out;
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Closes with a reset rather than a FIN.
  void reset() {
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string put_head(std::size_t length, std::string_view extra = {}) {
  return "PUT /up HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// What the streamed handler saw of one body.
struct BodySeen {
  std::mutex mutex;
  std::vector<std::uint64_t> progress;  // guarded
  std::string bytes;                    // guarded
  std::atomic<std::uint64_t> received{0};
  std::atomic<int> ends{0};
  std::atomic<HttpBodyEnd> end{HttpBodyEnd::complete};
};

// A server whose handler reads /up bodies (cap `limit`) into `seen` and answers the byte count;
// /refuse is answered 403 from the head, the body left unread; /ws echoes one message and
// closes; /hang waits for a gate that is never opened.
struct StreamRig {
  runtime::Runtime rt{2};
  BodySeen seen;
  std::atomic<int> ws_sessions{0};
  std::atomic<bool> hang_cancelled{false};
  std::atomic<bool> hang_entered{false};
  runtime::WatchSender<bool> gate = runtime::watch_channel(false).first;
  std::unique_ptr<HttpServer> server;

  explicit StreamRig(std::uint64_t limit, HttpServerOptions options = {}) {
    auto listener = HttpListener::open(SocketAddress::v4(Ipv4Address::loopback(), 0));
    EXPECT_TRUE(listener);
    auto started = HttpServer::start(
        rt.executor(), std::move(*listener),
        [this, limit](HttpServerRequest request,
                      HttpBodyReader& body) -> boost::asio::awaitable<HttpServerReply> {
          if (request.target == "/refuse") co_return HttpServerReply{403, "text/plain", {}, "no", true};
          if (request.target == "/ws") co_return websocket_reply(request);
          if (request.target == "/hang") co_return co_await hang();
          const HttpBodyEnd end = co_await body.read(
              limit,
              [this](std::span<const std::uint8_t> piece) {
                std::lock_guard lock(seen.mutex);
                seen.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
              },
              [this](std::uint64_t so_far) {
                {
                  std::lock_guard lock(seen.mutex);
                  seen.progress.push_back(so_far);
                }
                seen.received = so_far;
              });
          seen.end = end;
          ++seen.ends;
          if (end == HttpBodyEnd::too_large) co_return HttpServerReply{413, "text/plain", {}, "big", true};
          co_return HttpServerReply{200, "text/plain", {}, std::to_string(body.received()), false};
        },
        std::move(options));
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  ~StreamRig() { server->stop(HttpServerStop::cancel); }

  HttpServerReply websocket_reply(const HttpServerRequest& request) {
    HttpServerReply reply;
    EXPECT_TRUE(request.websocket_upgrade);
    reply.websocket = [this](HttpWebSocket& ws) -> boost::asio::awaitable<void> {
      ++ws_sessions;
      boost::beast::flat_buffer in;
      auto [ec, n] = co_await ws.stream().async_read(in, kTuple);
      if (ec) co_return;
      ws.stream().text(true);
      auto [wec, wn] = co_await ws.stream().async_write(in.data(), kTuple);
      if (wec) co_return;
      (void)co_await ws.stream().async_close(boost::beast::websocket::close_code::normal, kTuple);
      (void)n;
      (void)wn;
    };
    return reply;
  }

  boost::asio::awaitable<HttpServerReply> hang() {
    auto open = gate.subscribe();
    hang_entered = true;
    try {
      while (!open.value()) {
        const bool sender_alive = co_await open.changed();
        if (!sender_alive) break;
      }
    } catch (const boost::system::system_error&) {
      hang_cancelled = true;
      throw;
    }
    co_return HttpServerReply{};
  }
};

// The handler sees the first part of a body before the rest has been sent, and the progress
// counts up to the whole length.
TEST(HttpServerStream, BodyIsReadInPiecesAsItArrives) {
  StreamRig rig(8 << 20);
  RawClient client(rig.server->local_address());
  ASSERT_TRUE(client.connected());
  const std::size_t total = 3 << 20;
  std::string body(total, '\0');
  for (std::size_t i = 0; i < total; ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::size_t first = 1 << 20;
  ASSERT_TRUE(client.send(put_head(total) + body.substr(0, first)));
  ASSERT_TRUE(base::testing::eventually([&] { return rig.seen.received.load() >= first; }));
  EXPECT_EQ(rig.seen.ends.load(), 0);  // still reading: the rest is not sent yet
  ASSERT_TRUE(client.send(std::string_view(body).substr(first)));
  const std::string reply = client.read_all();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(total))) << reply;
  EXPECT_EQ(rig.seen.end.load(), HttpBodyEnd::complete);
  std::lock_guard lock(rig.seen.mutex);
  EXPECT_TRUE(rig.seen.bytes == body);
  ASSERT_GE(rig.seen.progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(rig.seen.progress.begin(), rig.seen.progress.end()));
  EXPECT_EQ(rig.seen.progress.back(), total);
}

// A client that resets its connection halfway through its body: the handler's read ends with
// `closed` at what had arrived, nothing is answered, and the server goes on serving.
TEST(HttpServerStream, UploadCutOffMidBody) {
  StreamRig rig(8 << 20);
  const auto answered = rig.server->requests_answered();
  {
    RawClient client(rig.server->local_address());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(put_head(1 << 20) + std::string(100000, 'x')));
    ASSERT_TRUE(base::testing::eventually([&] { return rig.seen.received.load() == 100000; }));
    client.reset();
  }
  ASSERT_TRUE(base::testing::eventually([&] { return rig.seen.ends.load() == 1; }));
  EXPECT_EQ(rig.seen.end.load(), HttpBodyEnd::closed);
  EXPECT_EQ(rig.server->requests_answered(), answered);

  RawClient next(rig.server->local_address());
  ASSERT_TRUE(next.send(put_head(3) + "abc"));
  EXPECT_TRUE(next.read_all().ends_with("\r\n\r\n3"));
}

// Over the handler's cap: announced, the read ends at once without a byte read (and without the
// interim 100 reply); chunked, it ends in the read that crosses the cap.
TEST(HttpServerStream, BodiesOverTheHandlersCap) {
  StreamRig rig(1000);
  {
    RawClient client(rig.server->local_address());
    ASSERT_TRUE(client.send(put_head(1001, "Expect: 100-continue\r\n")));
    const std::string reply = client.read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;
    EXPECT_EQ(rig.seen.received.load(), 0u);
  }
  RawClient chunked(rig.server->local_address());
  std::string request = "PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) request += "1f4\r\n" + std::string(500, 'y') + "\r\n";
  request += "0\r\n\r\n";
  ASSERT_TRUE(chunked.send(request));
  EXPECT_TRUE(chunked.read_all().starts_with("HTTP/1.1 413"));
  EXPECT_EQ(rig.seen.end.load(), HttpBodyEnd::too_large);
  EXPECT_LE(rig.seen.received.load(), 1000u);
}

// A refusal by the head, with the body still coming: the peer gets the answer whole, the body it
// keeps sending is drained (its sending never meets a reset), and the connection is closed. The
// drain's time bound is a hang guard here: 16 MiB over loopback can take seconds on a loaded machine.
TEST(HttpServerStream, RefusalByTheHeadDrainsTheBody) {
  StreamRig rig(1 << 20, HttpServerOptions{.drain_limit = 64 << 20, .drain_time = std::chrono::minutes(2)});
  RawClient client(rig.server->local_address());
  const std::size_t length = 16 << 20;
  ASSERT_TRUE(client.send("PUT /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
                          "\r\n\r\n"));
  std::atomic<bool> sent_whole{false};
  std::thread sender([&] {
    sent_whole = client.send(std::string(length, 'z'));
    client.finish_sending();
  });
  const std::string reply = client.read_all();
  sender.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nno")) << reply;
  EXPECT_TRUE(sent_whole.load()) << "the body met a reset instead of the drain";
  EXPECT_EQ(rig.seen.ends.load(), 0);
}

// A source handed out in pieces: each piece written whole before the next is asked for, written()
// after each, and a source dropped at the end of its reply; HEAD asks for no piece.
struct CountingSource : HttpBodySource {
  std::size_t total;
  std::size_t offset = 0;
  std::string bytes;
  std::vector<std::uint64_t>* written_log;
  std::atomic<int>* nexts;
  CountingSource(std::size_t n, std::vector<std::uint64_t>* log, std::atomic<int>* calls)
      : total(n), bytes(n, 'q'), written_log(log), nexts(calls) {}
  std::uint64_t size() const override { return total; }
  std::span<const std::uint8_t> next() override {
    ++*nexts;
    const std::size_t piece = std::min<std::size_t>(100000, total - offset);
    const std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset,
                                            piece);
    offset += piece;
    return out;
  }
  void written(std::uint64_t so_far) override { written_log->push_back(so_far); }
};

TEST(HttpServerStream, ReplyStreamedFromASource) {
  runtime::Runtime rt{2};
  std::vector<std::uint64_t> written;
  std::atomic<int> nexts{0};
  auto started = HttpServer::start(rt.executor(), SocketAddress::v4(Ipv4Address::loopback(), 0),
                                   [&](HttpServerRequest) -> boost::asio::awaitable<HttpServerReply> {
                                     HttpServerReply reply;
                                     reply.content_type = "application/octet-stream";
                                     reply.stream =
                                         std::make_shared<CountingSource>(250000, &written, &nexts);
                                     co_return reply;
                                   });
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  {
    RawClient client(server.local_address());
    ASSERT_TRUE(client.send("HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string head = client.read_all();
    EXPECT_NE(head.find("Content-Length: 250000\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    EXPECT_EQ(nexts.load(), 0);
  }
  RawClient client(server.local_address());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string reply = client.read_all();
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(250000, 'q')));
  server.stop();
  EXPECT_EQ(written, (std::vector<std::uint64_t>{100000, 200000, 250000}));
  EXPECT_EQ(nexts.load(), 4);  // three pieces and the end
}

namespace websocket = boost::beast::websocket;
using WsClient = websocket::stream<boost::asio::ip::tcp::socket>;

std::unique_ptr<WsClient> connect_ws(boost::asio::io_context& io, const SocketAddress& at) {
  auto ws = std::make_unique<WsClient>(io);
  ws->next_layer().connect(to_tcp_endpoint(at));
  ws->handshake(http_authority(at), "/ws");
  return ws;
}

// The route takes the connection over: the handshake answered, a message echoed, the route's
// close reaching the client; a WebSocket still open at stop() is closed, and stop() returns.
TEST(HttpServerStream, WebSocketUpgradeEchoAndClose) {
  StreamRig rig(1024);
  boost::asio::io_context io;
  auto ws = connect_ws(io, rig.server->local_address());
  ws->write(boost::asio::buffer(std::string("hello")));
  boost::beast::flat_buffer in;
  ws->read(in);
  EXPECT_EQ(boost::beast::buffers_to_string(in.data()), "hello");
  boost::beast::error_code ec;
  ws->read(in, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::normal);

  auto open = connect_ws(io, rig.server->local_address());
  ASSERT_TRUE(base::testing::eventually([&] { return rig.ws_sessions.load() == 2; }));
  rig.server->stop();
  open->read(in, ec);
  EXPECT_TRUE(ec);
}

// A cancelling stop ends a handler that waits for what never comes, and answers nothing.
TEST(HttpServerStream, CancellingStopEndsAWaitingHandler) {
  StreamRig rig(1024);
  RawClient client(rig.server->local_address());
  ASSERT_TRUE(client.send("GET /hang HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(base::testing::eventually([&] { return rig.hang_entered.load(); }));
  rig.server->stop(HttpServerStop::cancel);
  EXPECT_TRUE(rig.hang_cancelled.load());
  EXPECT_EQ(client.read_all(), "");
}

}  // namespace
}  // namespace net
