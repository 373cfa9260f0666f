// The small HTTP server: the body cap while reading, the interim 100 reply curl waits for, bad
// requests, and a stop that lets running handlers answer while idle connections are closed.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/testing/eventually.hpp"
#include "net/asio_endpoint.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

// The handler answers with the body's length (and throws for the target /throw); `hold` makes it
// wait before answering, and `gated` until the test calls release() (or the rig goes).
struct Rig {
  runtime::Runtime rt{2};
  std::atomic<int> handled{0};
  std::chrono::milliseconds hold{0};
  std::atomic<bool> gated{false};
  std::promise<void> entered;
  std::atomic<bool> signal_entry{false};
  runtime::WatchSender<bool> gate = runtime::watch_channel(false).first;
  std::unique_ptr<HttpServer> server;

  explicit Rig(std::size_t body_limit = 1024, std::function<void(HttpServerReply&)> finish_reply = {}) {
    auto started = HttpServer::start(
        rt.executor(), SocketAddress::v4(Ipv4Address::loopback(), 0),
        [this](HttpServerRequest request) -> boost::asio::awaitable<HttpServerReply> {
          ++handled;
          runtime::WatchReceiver<bool> open = gate.subscribe();
          if (request.target == "/throw") throw std::runtime_error("handler fault");
          if (signal_entry.exchange(false)) entered.set_value();
          if (gated.load()) {
            while (!open.value())
              if (!co_await open.changed()) break;
          }
          if (hold.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, hold);
            co_await timer.async_wait(boost::asio::use_awaitable);
          }
          co_return HttpServerReply{200, "text/plain", {}, std::to_string(request.body.size()), false};
        },
        HttpServerOptions{.body_limit = body_limit, .finish_reply = std::move(finish_reply)});
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  ~Rig() {
    release();
    server->stop();
  }

  void release() { gate.send(true); }

  std::expected<HttpReply, std::string> send(const HttpClient& client, std::size_t body_bytes) {
    HttpRequestSpec spec;
    spec.method = "PUT";
    spec.target = "/up";
    spec.body = SharedBytes::of(std::make_shared<std::vector<std::uint8_t>>(body_bytes, 'x'));
    return runtime::block_on(rt, client.request(server->local_address(), spec));
  }
  std::string url() const { return "http://" + http_authority(server->local_address()) + "/up"; }
};

std::string run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(HttpServer, BodyCapWhileReading) {
  Rig rig(1024);
  HttpClient client(rig.rt.executor());
  auto fits = rig.send(client, 1024);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->status, 200u);
  EXPECT_EQ(fits->body, "1024");

  // Announced too large: answered 413 without the handler, and the connection closed.
  auto over = rig.send(client, 1025);
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->status, 413u);
  EXPECT_EQ(rig.handled.load(), 1);
  EXPECT_EQ(client.idle_connections(), 0u);

  // Chunked, so the length is only known while reading: curl sends 4 KiB in chunks.
  testing::TempDir dir;
  std::ofstream(dir / "body") << std::string(4096, 'y');
  const std::string out = run("curl -s -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' -T '" +
                              (dir / "body").string() + "' " + rig.url());
  EXPECT_EQ(out, "413");
  EXPECT_EQ(rig.handled.load(), 1);
}

TEST(HttpServer, CurlGetsTheInterimContinueReply) {
  Rig rig(8 << 20);
  testing::TempDir dir;
  std::ofstream(dir / "body") << std::string(2 << 20, 'z');
  // curl asks for 100-continue on a large upload and would wait a second for it otherwise.
  const std::string out = run("curl -sv -T '" + (dir / "body").string() + "' " + rig.url());
  EXPECT_NE(out.find("Expect: 100-continue"), std::string::npos) << out;
  EXPECT_NE(out.find("HTTP/1.1 100 Continue"), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(2 << 20)), std::string::npos) << out;
}

TEST(HttpServer, BadRequestIsAnswered400) {
  Rig rig;
  const std::string out =
      run("printf 'NOT HTTP\\r\\n\\r\\n' | socat -t 2 - TCP:" + http_authority(rig.server->local_address()));
  EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out;
  EXPECT_EQ(rig.handled.load(), 0);
}

// The reply layer sees the handler's reply and every reply the server makes itself.
TEST(HttpServer, FinishReplySeesEveryReply) {
  Rig rig(1024, [](HttpServerReply& reply) {
    reply.headers.push_back({"x-seen", std::to_string(reply.status)});
  });
  HttpClient client(rig.rt.executor());
  for (const auto& [target, bytes, status] :
       {std::tuple{"/up", std::size_t{1}, 200u}, {"/throw", 1, 500u}, {"/up", 1025, 413u}}) {
    SCOPED_TRACE(target + std::to_string(bytes));
    HttpRequestSpec spec;
    spec.method = "PUT";
    spec.target = target;
    spec.body = SharedBytes::of(std::make_shared<std::vector<std::uint8_t>>(bytes, 'x'));
    const auto reply = runtime::block_on(rig.rt, client.request(rig.server->local_address(), spec));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(find_http_header(reply->headers, "x-seen"), std::to_string(status));
  }
  const std::string out =
      run("printf 'NOT HTTP\\r\\n\\r\\n' | socat -t 2 - TCP:" + http_authority(rig.server->local_address()));
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
  EXPECT_NE(out.find("\r\nx-seen: 400\r\n"), std::string::npos) << out;
}

// Exchanges that outlive their limit on a runtime of several threads: each reports its time-out
// while it waits for the reply, never the cancellation by which the stream's timer ends the read.
// The server takes every request and answers none until the replies are in, so the limit can
// only run out in the read; it is long enough that connecting and sending always fit in it.
TEST(HttpClient, ExpiredExchangesOnSeveralThreadsReportTheirTimeOut) {
  Rig rig;
  rig.gated = true;
  HttpClient client(rig.rt.executor());
  HttpRequestSpec spec;
  spec.target = "/slow";
  spec.timeout = 1000ms;
  std::vector<std::future<std::expected<HttpReply, std::string>>> replies;
  for (int i = 0; i < 24; ++i)
    replies.push_back(boost::asio::co_spawn(
        rig.rt.executor(), client.request(rig.server->local_address(), spec), boost::asio::use_future));
  const std::string expected =
      "reading the reply from " + http_authority(rig.server->local_address()) + ": timed out after 1000 ms";
  for (auto& reply : replies) {
    const auto got = reply.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), expected);
  }
}

TEST(HttpServer, StopLetsRunningHandlersAnswer) {
  Rig rig;
  HttpClient client(rig.rt.executor());
  // An idle keep-alive connection that stop() must close without waiting for its time-out.
  HttpClient idle_client(rig.rt.executor());
  ASSERT_TRUE(rig.send(idle_client, 1));
  ASSERT_EQ(idle_client.idle_connections(), 1u);
  rig.gated = true;
  rig.signal_entry = true;

  HttpRequestSpec spec;
  spec.target = "/slow";
  auto pending = boost::asio::co_spawn(rig.rt.executor(), client.request(rig.server->local_address(), spec),
                                       boost::asio::use_future);
  rig.entered.get_future().wait();
  std::thread stopper([&] { rig.server->stop(); });
  // The handler answers only once stop() has closed the listener, so its reply comes after the
  // stop began, however the threads are scheduled.
  const auto address = rig.server->local_address();
  EXPECT_TRUE(base::testing::eventually([&] {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(to_tcp_endpoint(address), ec);
    return ec == boost::asio::error::connection_refused;
  }));
  rig.release();
  auto reply = pending.get();
  stopper.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(find_http_header(reply->headers, "Connection"), "close");
  EXPECT_EQ(client.idle_connections(), 0u);

  // Nothing is accepted any more.
  auto after = rig.send(client, 1);
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace net
