// The simulated prop's HTTP listener on 127.0.0.1 with outside clients: curl byte for byte, the
// program's own prop client, and many clients at once while uploads run and frames render.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto/sha256.hpp"
#include "net/net_error.hpp"
#include "propapi/device_http.hpp"
#include "proto/http_token.hpp"
#include "runtime/runtime.hpp"
#include "sim/http_server.hpp"
#include "sim/render.hpp"
#include "sim/tests/shell_capture.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using testing::run_capture;

// Each test calls start(), which builds a prop, runs its tasks on the fixture's runtime and opens
// its listener on a loopback port; curl, a raw socket, the prop client or Beast then talks to that
// port. The prop and its state stay reachable through dev, so a test can set a key or read the
// outcome directly. Members are destroyed in reverse order, so the server goes before the prop and
// the runtime it uses.
struct ServerFixture : ::testing::Test {
  runtime::Runtime rt{2};
  std::shared_ptr<SimDevice> dev;
  std::unique_ptr<SimHttpServer> server;

  void start(SimDeviceConfig cfg = build_sim_device_config(0)) {
    SimEnv env;
    // The callback holds the fixture's this pointer, so tasks may be spawned only while the
    // fixture exists.
    env.spawn = [this](asio::awaitable<void> task) { rt.spawn(std::move(task)); };
    dev = make_sim_device(std::move(cfg), std::move(env));
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide. The real port is known only after the bind.
    auto s = start_sim_http_server(rt, dev, net::SocketAddress::v4(net::Ipv4Address::loopback(), 0));
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    // The prop must know the port that was really bound, since its origin check accepts that port.
    ASSERT_EQ(dev->http_port.load(), server->port());
  }
  ~ServerFixture() override {
    // The server is null if the test never called start() or the bind failed.
    if (server) server->stop();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }
  // With -i the status line and headers are part of the output, which the byte comparisons need.
  // The time limit turns a hang into a failed comparison. The arguments go through a shell, so
  // callers quote JSON and any URL with a query.
  std::string curl(const std::string& args) const { return run_capture("curl -s -i --max-time 20 " + args); }
};

TEST_F(ServerFixture, CurlSeesTheFallbacksByteForByte) {
  start();
  // The comparison covers header order and spelling too, and it shows that a 405 goes out without
  // cache-control.
  EXPECT_EQ(curl("-X POST " + url("/api/info")),
            "HTTP/1.1 405 Method Not Allowed\r\n"
            "Content-Type: text/html\r\n"
            "allow: GET,HEAD\r\n"
            "Content-Length: 52\r\n"
            "\r\n"
            "Request method for this URI is not handled by server");
  EXPECT_EQ(curl(url("/api/info/")),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json\r\n"
            "cache-control: no-store\r\n"
            "Content-Length: 21\r\n"
            "\r\n"
            R"({"error":"not found"})");
  // -I sends HEAD. The reply keeps the Content-Length that a GET would have, here 52, but ends
  // after the blank line.
  const std::string head = curl("-I " + url("/api/wifi/scan"));
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json\r\n"
            "cache-control: no-store\r\n"
            "Content-Length: 52\r\n"
            "\r\n");
}

TEST_F(ServerFixture, CurlSeesTheRadioEndpointByteForByte) {
  SimDeviceConfig cfg = build_sim_device_config(0);
  cfg.radio_api = true;
  // Having a key set is what makes the PUT below answer 401; the GET stays open without a token.
  cfg.net_key = Key32{};
  start(cfg);
  EXPECT_EQ(curl(url("/api/radio")),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json\r\n"
            "cache-control: no-store\r\n"
            "Content-Length: 67\r\n"
            "\r\n"
            R"({"channel":1,"espnow_up":false,"group":0,"hub":false,"mode":"wifi"})");
  EXPECT_EQ(
      curl("-X PUT -H 'Content-Type: application/json' -d '{\"channel\":6}' " + url("/api/radio")),
      "HTTP/1.1 401 Unauthorized\r\n"
      "Content-Type: application/json\r\n"
      "www-authenticate: Bearer realm=\"lumaforge\", scheme=\"lf1\"\r\n"
      "cache-control: no-store\r\n"
      "Content-Length: 120\r\n"
      "\r\n"
      R"j({"error":"network key required (key-derived token: Authorization: Bearer lf1.<nonce>.<tag>, nonce from GET /api/nonce)"})j");
  // start() replaces both dev and server, so the first listener is stopped and released before the
  // second prop is made.
  server->stop();
  server.reset();
  start();  // a prop whose firmware has no radio endpoint
  EXPECT_EQ(curl(url("/api/radio")),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json\r\n"
            "cache-control: no-store\r\n"
            "Content-Length: 21\r\n"
            "\r\n"
            R"({"error":"not found"})");
}

TEST_F(ServerFixture, CurlBodyOverTheLimitIsRefusedBeforeTheHandler) {
  start();
  // The process id in the name keeps test runs at the same time from sharing the directory.
  const auto dir = std::filesystem::temp_directory_path() / ("sim_http_413_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The limit is 9 x 1024 x 1024 = 9437184 bytes and is inclusive. A body of exactly that size
  // reaches the handler, which answers 400 because "x" is not a 64-digit hash; one byte more is
  // refused with 413.
  for (const auto& [size, status] :
       {std::pair{std::size_t{9437185}, "413"}, std::pair{std::size_t{9437184}, "400"}}) {
    SCOPED_TRACE(size);
    const auto file = dir / "body.bin";
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    // --data-binary sends the file unchanged. The URL stands in single quotes because the shell
    // would treat its question mark as a pattern.
    std::string out = curl("-X PUT --data-binary @" + file.string() + " '" + url("/api/show?sha256=x") + "'");
    // For a large body curl may first send Expect: 100-continue, and -i then prints the interim
    // reply ahead of the final one. It must not appear before a 413, and is cut off otherwise so
    // that the checks below see the final status.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (std::string_view(status) == "413") {
      EXPECT_FALSE(out.starts_with(kContinue)) << "refused before the body was asked for";
    } else if (out.starts_with(kContinue)) {
      out.erase(0, kContinue.size());
    }
    EXPECT_TRUE(out.starts_with(std::string("HTTP/1.1 ") + status)) << out.substr(0, 200);
    if (std::string_view(status) == "413") {
      EXPECT_TRUE(out.ends_with("\r\n\r\nFailed to buffer the request body: length limit exceeded")) << out;
    } else {
      EXPECT_TRUE(out.ends_with(R"({"error":"sha256 query parameter (64 hex) required"})"))
          << "the handler ran";
    }
  }
  std::filesystem::remove_all(dir);
}

// Sends `request` on a fresh connection to 127.0.0.1:`port` and returns every byte the server
// sends until it closes the connection (a receive time-out guards against a hang).
std::string raw_exchange(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket: " + std::string(std::strerror(errno));
  // The time-out applies to each receive, so it limits 20 s of silence and not the whole exchange.
  const timeval guard{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    out = "connect: " + std::string(std::strerror(errno));
  } else if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
             static_cast<ssize_t>(request.size())) {
    // A partial send counts as a failure too. MSG_NOSIGNAL makes a closed peer show up as this
    // error text, where SIGPIPE would end the test process.
    out = "send: " + std::string(std::strerror(errno));
  } else {
    std::array<char, 4096> buf{};
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      // A time-out or reset leaves its mark in the result, so a reply that is complete but whose
      // connection was not closed still fails the comparison. Zero bytes means an orderly close
      // and adds nothing.
      if (n < 0) out += "\n[recv: " + std::string(std::strerror(errno)) + "]";
      if (n <= 0) break;
      out.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// The replies the server makes itself, before any handler runs, carry the same cache-control as
// the router's: a body over 9 MiB on every route that takes one, announced or found while reading
// the chunks, and requests whose framing does not parse. Each request stops soon after its
// fault, in one segment, so that the server has read all of it when it closes (bytes left unread
// in the socket would turn the close into a reset, which may drop the reply).
TEST_F(ServerFixture, TheServersOwnRefusalsAreNotStored) {
  start();
  // Kept to prove at the end that none of the refused requests changed the prop.
  const std::string before = sim_device_name(*dev);
  const std::string too_large =
      "HTTP/1.1 413 Payload Too Large\r\n"
      "Content-Type: text/plain\r\n"
      "cache-control: no-store\r\n"
      "Connection: close\r\n"
      "Content-Length: 56\r\n"
      "\r\n"
      "Failed to buffer the request body: length limit exceeded";
  const std::string bad_request =
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: text/plain\r\n"
      "cache-control: no-store\r\n"
      "Connection: close\r\n"
      "Content-Length: 11\r\n"
      "\r\n"
      "bad request";
  struct Case {
    std::string_view what;
    std::string_view request_line;  // method and target
    std::string_view rest;          // the header fields after Host, the blank line and any body
    // A reference to one of the two strings above, which must outlive the table.
    const std::string& reply;
  };
  // One byte over the limit is announced and none is sent, so the server has to refuse on the
  // header alone.
  constexpr std::string_view kOverByLength = "Content-Length: 9437185\r\n\r\n";
  // Chunk sizes are hexadecimal: 900001 is 9437185, one byte over the limit. In the two-chunk case
  // 10 and 8ffff1 are 16 + 9437169 = 9437185, so neither chunk is too large alone and only the
  // running total is. In both cases the request ends at the size line, before any data of the
  // chunk that goes over.
  const Case cases[] = {
      {"announced length", "PUT /api/show?sha256=x", kOverByLength, too_large},
      {"announced length", "PUT /api/firmware", kOverByLength, too_large},
      {"announced length", "PUT /api/config", kOverByLength, too_large},
      {"announced length", "PUT /api/profile", kOverByLength, too_large},
      {"announced length", "POST /api/cmd", kOverByLength, too_large},
      {"announced length", "POST /setup", kOverByLength, too_large},
      {"announced length, waiting for 100", "PUT /api/show?sha256=x",
       "Expect: 100-continue\r\nContent-Length: 9437185\r\n\r\n", too_large},
      {"one chunk over the limit", "PUT /api/show?sha256=x", "Transfer-Encoding: chunked\r\n\r\n900001\r\n",
       too_large},
      {"chunks adding up past the limit", "POST /api/cmd",
       "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n8ffff1\r\n", too_large},
      {"length not a number", "PUT /api/config", "Content-Length: ten\r\n\r\n", bad_request},
      {"two lengths", "PUT /api/config", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", bad_request},
      {"length and chunked", "PUT /api/config", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       bad_request},
      {"chunk size not hex", "POST /api/cmd", "Transfer-Encoding: chunked\r\n\r\nzz\r\n", bad_request},
      {"chunk longer than its size", "POST /setup", "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       bad_request},
      {"field without a colon", "PUT /api/profile", "Content-Length 2\r\n\r\n", bad_request},
      {"space before the colon", "PUT /api/profile", "Content-Length : 2\r\n\r\n", bad_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request_line) + ": " + std::string(c.what));
    const std::string request =
        std::string(c.request_line) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(c.rest);
    EXPECT_EQ(raw_exchange(server->port(), request), c.reply);
  }
  // These lines are sent as they stand, because the fault is in the request line itself: no valid
  // version, a version that is not a number, or no version at all.
  for (const std::string_view line : {"NOT HTTP\r\n\r\n", "PUT /api/config HTTP/1.x\r\n\r\n",
                                      "PUT /api/config\r\nContent-Length: 2\r\n\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(raw_exchange(server->port(), line), bad_request);
  }
  EXPECT_EQ(sim_device_name(*dev), before) << "no handler ran";
}

TEST_F(ServerFixture, CurlInternalHeadersAreIgnored) {
  SimDeviceConfig cfg = build_sim_device_config(0);
  cfg.net_key = Key32{};
  start(cfg);
  {
    // The server's tasks read the state on the runtime's threads, so it is changed under its mutex
    // even in a test.
    std::lock_guard lock(dev->state_mutex);
    dev->state.net_key = Key32{};
  }
  // A token made for GET /api/info, sent with a PUT /api/config that claims to be that request.
  const auto nonce = *sim_issue_http_nonce(*dev);
  // The token is genuine and its nonce fresh, so a 401 can only come from the method and target it
  // was made for. If the gate believed the client's internal headers, this request would pass.
  const std::string token = proto::make_http_bearer_token(Key32{}, dev->mac, nonce, "GET", "/api/info");
  const std::string forged =
      curl("-X PUT -d '{\"name\":\"Forged\"}' -H 'Authorization: " + token +
           "' -H 'x-lf-internal-method: GET' -H 'x-lf-internal-target: /api/info' " + url("/api/config"));
  EXPECT_TRUE(forged.starts_with("HTTP/1.1 401")) << forged;
  EXPECT_NE(forged.find("www-authenticate: Bearer realm=\"lumaforge\", scheme=\"lf1\"\r\n"),
            std::string::npos);
  // The same false headers are sent again with a token for the real request. It must pass, which
  // shows that they are ignored and are no reason to refuse.
  const auto n2 = *sim_issue_http_nonce(*dev);
  const std::string right = proto::make_http_bearer_token(Key32{}, dev->mac, n2, "PUT", "/api/config");
  const std::string ok =
      curl("-X PUT -d '{\"name\":\"Real\"}' -H 'Authorization: " + right +
           "' -H 'x-lf-internal-method: GET' -H 'x-lf-internal-target: /api/info' " + url("/api/config"));
  EXPECT_TRUE(ok.ends_with(R"({"ok":true,"reboot_required":false})")) << ok;
  // The stored name shows that the accepted request got as far as the handler and took effect.
  EXPECT_EQ(sim_device_name(*dev), "Real");
}

TEST_F(ServerFixture, TheProgramsClientAgainstTheProp) {
  SimDeviceConfig cfg = build_sim_device_config(0);
  start(cfg);
  proto::NetKey key{};
  key.fill(0x5A);
  {
    std::lock_guard lock(dev->state_mutex);
    // The key is set on the running prop, so the info reply must report the current state and not
    // the configuration it started with.
    dev->state.net_key = key;
  }
  const net::SocketAddress addr = server->address();
  net::HttpClient client = propapi::build_device_http_client(rt.executor());

  // block_on holds the test thread while the runtime carries both the client's coroutine and the
  // server.
  const auto info = runtime::block_on(rt, propapi::get_device_info(addr, client));
  ASSERT_TRUE(info) << net::fmt_net_error(info.error());
  EXPECT_EQ(propapi::info_net_key_set(*info), true);

  const auto nonce = runtime::block_on(rt, propapi::device_get_json(addr, client, "/api/nonce"));
  ASSERT_TRUE(nonce);
  EXPECT_EQ((*nonce)["scheme"], "lf1");

  const auto blob =
      std::make_shared<const std::vector<std::uint8_t>>(testing::solid_blob(60, 0x223344, 5000));
  const std::string sha = crypto::sha256_hex(*blob);
  const auto up = runtime::block_on(
      rt, propapi::device_put_bytes_authed(addr, client, dev->mac, "/api/show", {{"sha256", sha}},
                                           net::SharedBytes::of(blob), {}, key));
  ASSERT_TRUE(up) << net::fmt_net_error(up.error());
  EXPECT_EQ((*up)["ok"], true);
  const auto after = runtime::block_on(rt, propapi::get_device_info(addr, client));
  ASSERT_TRUE(after);
  // The upload counts as done only when the prop itself reports a show with the hash of the bytes
  // that were sent.
  EXPECT_TRUE(propapi::info_show_matches(*after, sha));

  // Without the key the upload is refused with the prop's 401.
  const auto refused = runtime::block_on(
      rt, propapi::device_put_bytes_authed(addr, client, dev->mac, "/api/show", {{"sha256", sha}},
                                           net::SharedBytes::of(blob), {}, std::nullopt));
  ASSERT_FALSE(refused);

  // Profile round trip.
  const auto profile = runtime::block_on(rt, propapi::device_get_json(addr, client, "/api/profile"));
  ASSERT_TRUE(profile);
  // The profile is sent back just as it was read, so the prop must accept its own output, and
  // storing it must change nothing.
  const std::string text = profile->dump();
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  const auto put =
      runtime::block_on(rt, propapi::device_put_bytes_authed(addr, client, dev->mac, "/api/profile", {},
                                                             net::SharedBytes::of(bytes), {}, key));
  ASSERT_TRUE(put) << net::fmt_net_error(put.error());
  EXPECT_EQ((*put)["pixel_count"], 60);
  const auto again = runtime::block_on(rt, propapi::device_get_json(addr, client, "/api/profile"));
  ASSERT_TRUE(again);
  // Parsed values are compared, so the order of members and the spacing do not matter.
  EXPECT_EQ(*again, *profile);
}

// One keep-alive client: `count` GET /api/info requests, each reply checked.
asio::awaitable<void> info_client(asio::ip::tcp::endpoint ep, int count, std::string mac,
                                  std::atomic<int>& good, std::atomic<int>& bad) {
  // The endpoint and the MAC text are taken by value because the coroutine runs after the call
  // that made them has ended. The counters are references and must outlive the io_context run.
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  try {
    co_await stream.async_connect(ep, asio::use_awaitable);
    // The buffer lives as long as the connection: a read may take in bytes beyond the current
    // reply, and the next read needs them. The response object is new in each round.
    beast::flat_buffer buffer;
    for (int i = 0; i < count; ++i) {
      http::request<http::empty_body> req{http::verb::get, "/api/info", 11};
      req.set(http::field::host, "127.0.0.1");
      co_await http::async_write(stream, req, asio::use_awaitable);
      http::response<http::string_body> res;
      co_await http::async_read(stream, buffer, res, asio::use_awaitable);
      // Parsing without exceptions makes a damaged body count as one bad reply, and the client
      // carries on with its next request.
      const auto j = nlohmann::json::parse(res.body(), nullptr, false);
      const bool ok =
          res.result_int() == 200 && j.is_object() && j["mac"] == mac && res["cache-control"] == "no-store";
      (ok ? good : bad).fetch_add(1);
    }
  } catch (const std::exception&) {
    // An exception ends this client with one bad count. Its remaining requests are not counted, so
    // the total of good replies falls short as well.
    bad.fetch_add(1);
  }
}

TEST_F(ServerFixture, ManyClientsWhileUploadsRunAndFramesRender) {
  start();
  constexpr int kClients = 64;
  // 64 x 200 takes about a minute under the sanitizers on two cores; the test keeps the clients
  // and checks every reply with fewer requests each.
  constexpr int kRequests = 25;
  std::thread render([this] { run_sim_render_loop(*dev); });

  std::atomic<bool> uploading{true};
  std::atomic<int> uploads{0};
  // Uploads follow one another without a pause until the flag is cleared, so shows are replaced
  // while other threads read the prop's info and render. A failed upload is not counted and does
  // not stop the loop.
  std::thread uploader([&] {
    const auto blob =
        std::make_shared<const std::vector<std::uint8_t>>(testing::solid_blob(60, 0x010203, 5000));
    const std::string sha = crypto::sha256_hex(*blob);
    net::HttpClient client = propapi::build_device_http_client(rt.executor());
    while (uploading.load()) {
      const auto r = runtime::block_on(
          rt, propapi::device_put_bytes_authed(server->address(), client, dev->mac, "/api/show",
                                               {{"sha256", sha}}, net::SharedBytes::of(blob), {}, {}));
      if (r) uploads.fetch_add(1);
    }
  });

  // The render thread is already running and may have counted frames, so only the difference is
  // used.
  const std::uint64_t frames_before = dev->frames_rendered.load();
  const auto started = std::chrono::steady_clock::now();
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  {
    // The clients get an io_context of their own, so they do not take up the runtime that serves
    // them.
    asio::io_context io;
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server->port());
    // co_spawn only queues the clients here; none of them connects until io.run() is called below.
    for (int c = 0; c < kClients; ++c) {
      asio::co_spawn(io, info_client(ep, kRequests, proto::format_mac(dev->mac), good, bad), asio::detached);
    }
    // Two threads run the same io_context. Both calls of run() return once the last client has
    // ended, because no work is left then.
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
  }
  // Time and frames are read before the uploader and the render loop are stopped, so both cover
  // the load period and not the shutdown.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::uint64_t frames = dev->frames_rendered.load() - frames_before;
  // Both threads have to be joined before the test returns: they use the prop, the server and the
  // runtime, and destroying a thread that is still joinable ends the process.
  uploading = false;
  uploader.join();
  dev->stop = true;
  render.join();

  // 64 clients x 25 requests = 1600 good replies. The exact number matters, since a client that
  // broke off early would lower it.
  EXPECT_EQ(good.load(), kClients * kRequests);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(uploads.load(), 0);
  EXPECT_GT(frames, 0u) << "the render loop kept running";
  // The frames due are only reported. How many are reached depends on the machine, so the test
  // asks for more than zero.
  const double expected_frames = seconds * dev->config.fps;
  RecordProperty("requests_per_s", std::to_string(static_cast<int>(kClients * kRequests / seconds)));
  RecordProperty("frames_rendered", std::to_string(frames));
  RecordProperty("frames_due", std::to_string(static_cast<long>(expected_frames)));
  std::printf("load: %d requests in %.2f s (%.0f/s), %d uploads, frames rendered %llu of %.0f due\n",
              kClients * kRequests, seconds, kClients * kRequests / seconds, uploads.load(),
              static_cast<unsigned long long>(frames), expected_frames);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// A prop started on the network serves its HTTP API on the port its HELLO announces, and stops
// serving with the prop.
TEST(SimHttpStarter, ServesWhileThePropRunsAndStopsWithIt) {
  // Declared first so that it outlives run; the options hold only a pointer to it.
  runtime::Runtime rt{2};
  SimStartOptions options;
  options.runtime = &rt;
  options.http = sim_http_starter();
  SimDeviceConfig config = build_sim_device_config(0);
  // A loopback controller address keeps what the prop sends to its controller on this machine.
  config.controller_addrs = {net::SocketAddress::v4(net::Ipv4Address::loopback(), 9)};
  auto run = start_sim_device(std::move(config), options);
  ASSERT_TRUE(run.has_value()) << run.error();
  const auto port = static_cast<std::uint16_t>(run->device()->http_port.load());
  // Zero would mean that no listener had been opened, and the URL below would be useless.
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/info";
  // The body is thrown away and curl prints only the status code, so the output is exactly three
  // digits.
  const std::string reply = run_capture("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + url);
  EXPECT_EQ(reply, "200");
  run->shutdown();
  // curl prints 000 when it received no HTTP reply, which is the case once shutdown() has closed
  // the listener.
  EXPECT_EQ(run_capture("curl -s -o /dev/null -w '%{http_code}' --max-time 5 " + url), "000");
}

}  // namespace
}  // namespace sim
