// Downloading a file from a web link, against a plain-HTTP server on loopback: redirects (the
// relative ones resolved as RFC 3986 says), the status texts, the size limit, the file name taken
// from the final link; both time-outs on a manual clock, against a peer that never answers; and
// HTTPS against openssl's own server: the host named in the handshake, the certificate checked.
#include "net/http_download.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/eventually.hpp"
#include "net/http_server.hpp"
#include "net/testing/deaf_peer.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

HttpServerReply web_reply(unsigned status, std::string body, std::vector<HttpHeader> headers = {}) {
  return HttpServerReply{status, "application/octet-stream", std::move(headers), std::move(body), false};
}

// /ten (10 bytes), /moved -> /files/final%20name.lfshow, /loop -> itself, relative redirects
// ("next.lfshow", "../up.lfshow", "?v=2"), 404 else.
struct WebServer {
  runtime::Runtime rt{1};
  std::string show = "0123456789";
  std::atomic<int> loops{0};
  std::unique_ptr<HttpServer> server;

  WebServer() {
    auto started = HttpServer::start(rt.executor(), SocketAddress::v4(Ipv4Address::loopback(), 0),
                                     [this](HttpServerRequest r) -> boost::asio::awaitable<HttpServerReply> {
                                       co_return answer(r.target);
                                     });
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    server = std::move(*started);
  }
  ~WebServer() {
    if (server) server->stop();
  }

  HttpServerReply answer(const std::string& target) {
    if (target == "/ten" || target.starts_with("/files/")) return web_reply(200, show);
    if (target == "/moved") return web_reply(302, "", {{"Location", "/files/final%20name.lfshow"}});
    if (target == "/relative/start") return web_reply(301, "", {{"Location", "next.lfshow"}});
    if (target == "/relative/next.lfshow") return web_reply(200, show);
    if (target == "/shows/a/show.lfshow") return web_reply(303, "", {{"Location", "../up.lfshow"}});
    if (target == "/shows/up.lfshow") return web_reply(200, show);
    if (target == "/query/show.lfshow") return web_reply(308, "", {{"Location", "?v=2"}});
    if (target == "/query/show.lfshow?v=2") return web_reply(200, show);
    if (target == "/loop") {
      ++loops;
      return web_reply(307, "", {{"Location", "/loop"}});
    }
    if (target == "/teapot") return web_reply(418, "no");
    return web_reply(404, "missing");
  }
  std::string url(std::string_view path) const {
    return "http://" + server->local_address().to_string() + std::string(path);
  }
};

TEST(HttpDownload, FollowsRedirectsAndKeepsItsLimits) {
  WebServer web;
  runtime::Runtime rt{1};
  struct Case {
    const char* path;
    std::size_t max_bytes;
    std::string error;  // empty: success
    std::string final_path;
  } cases[] = {
      {"/ten", 10, "", "/ten"},
      {"/ten", 9, "file too large", ""},
      {"/moved", 100, "", "/files/final%20name.lfshow"},
      {"/relative/start", 100, "", "/relative/next.lfshow"},
      {"/shows/a/show.lfshow", 100, "", "/shows/up.lfshow"},
      {"/query/show.lfshow", 100, "", "/query/show.lfshow?v=2"},
      {"/loop", 100, "too many redirects", ""},
      {"/nothing", 100, "HTTP 404 Not Found", ""},
      {"/teapot", 100, "HTTP 418 <unknown status code>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadOptions options;
    options.max_bytes = c.max_bytes;
    auto got = runtime::block_on(rt, download_url(web.url(c.path), options));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), web.show);
      EXPECT_EQ(got->final_url, web.url(c.final_path));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(web.loops.load(), 11);
  // Nothing listens on port 1 of the loopback address.
  EXPECT_FALSE(runtime::block_on(rt, download_url("http://127.0.0.1:1/x")));
  EXPECT_EQ(runtime::block_on(rt, download_url("ftp://127.0.0.1/x")),
            std::unexpected(std::string("unsupported URL scheme ftp")));
  rt.stop();
}

TEST(HttpDownload, FileNameAndStatusTexts) {
  const std::pair<const char*, const char*> names[] = {
      {"http://h/a/b/show.lfshow", "show.lfshow"},
      {"http://h/a/", "download.lfshow"},
      {"http://h", "download.lfshow"},
      {"http://h?x=1", "download.lfshow"},
      {"http://h/set%201.lfshow?x=/y", "set%201.lfshow"},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(download_file_name(url), name) << url;
  EXPECT_EQ(http_status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(http_status_text(503), "HTTP 503 Service Unavailable");
  EXPECT_EQ(http_status_text(299), "HTTP 299 <unknown status code>");
}

// The connect limit and the overall limit each end a download that waits, when the manual clock
// passes them and at no other time.
TEST(HttpDownload, TimeOutsRunOnTheInjectedClock) {
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  runtime::Runtime rt{2};
  DownloadOptions options;
  options.clock = &clock;
  const auto start = [&](const SocketAddress& at) {
    return boost::asio::co_spawn(rt.executor(),
                                 download_url("http://" + at.to_string() + "/show.lfshow", options),
                                 boost::asio::use_future);
  };

  {  // A peer that takes the request and never answers.
    testing::DeafPeer peer;
    auto download = start(peer.address());
    EXPECT_NE(peer.accept_and_read_until("\r\n\r\n").find("GET /show.lfshow HTTP/1.1"), std::string::npos);
    ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(options.overall_timeout - 1ms);
    EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(download.get(), std::unexpected(std::string("timed out after 600000 ms")));
  }
  {  // A peer whose queue of waiting connections is full: a connect is never completed.
    testing::DeafPeer peer(0);
    auto first = start(peer.address());
    ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 1; }));
    // Only once the first connection waits in the queue is the queue full: a second SYN that
    // arrives during the first's handshake is answered, and its connect completes.
    ASSERT_TRUE(base::testing::eventually([&] { return peer.waiting() == 1; }));
    auto second = start(peer.address());
    ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 2; }));
    // The count can reach 2 a moment before the second's connect sleep is armed, while the first
    // moves from its connect to its exchange. A step of one connect time-out ends any connect sleep
    // armed before it, and the first's exchange (600 s) outlasts the few steps this takes.
    const auto second_ended = [&] { return second.wait_for(0s) == std::future_status::ready; };
    for (int step = 0; step < 30 && !second_ended(); ++step) {
      clock.advance(options.connect_timeout);
      (void)base::testing::eventually(second_ended, 1s);
    }
    // A connect the kernel completed after all would wait out the exchange's 600 s: fail, not hang.
    ASSERT_TRUE(second_ended()) << "the second connect was never cut off by its time-out (" << peer.waiting()
                                << " connections waiting)";
    EXPECT_EQ(second.get(), std::unexpected(std::string("timed out after 10000 ms")));
    clock.advance(options.overall_timeout);
    const auto first_result = first.get();
    ASSERT_FALSE(first_result);
    EXPECT_TRUE(first_result.error().starts_with("timed out after")) << first_result.error();
  }
  rt.stop();
}

// `openssl s_server` serving the files of `dir` (its -WWW mode) on 127.0.0.1, on a port it picks
// itself and prints (so that no other test can take the port between a probe and its bind), with
// a certificate for the name "localhost"; `sni_required`: it ends a handshake that does not name
// "localhost". Stopped (SIGTERM, then reaped) when the object goes.
class OpensslServer {
 public:
  OpensslServer(const testing::TempDir& dir, const std::string& name, bool sni_required)
      : output_(dir / (name + ".out")) {
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    std::vector<std::string> args = {"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0",
                                     "-cert",   cert,       "-key", key};
    if (sni_required) {
      for (std::string a : {"-servername", "localhost", "-servername_fatal", "-cert2"}) args.push_back(a);
      for (const std::string& a : {cert, std::string("-key2"), key}) args.push_back(a);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~OpensslServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  // The port it listens on, read from its "ACCEPT 127.0.0.1:<port>" line (printed once it
  // listens); 0 when that line never came.
  std::uint16_t port() const {
    static constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
    std::uint16_t port = 0;
    (void)base::testing::eventually(
        [&] {
          std::ifstream in(output_);
          for (std::string line; std::getline(in, line);)
            if (line.starts_with(kAccept))
              port = static_cast<std::uint16_t>(std::stoi(line.substr(kAccept.size())));
          return port != 0;
        },
        base::testing::kEventuallyGuard, 10ms);
    return port;
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

TEST(HttpDownload, HttpsNamesTheHostAndChecksItsCertificate) {
  const testing::TempDir dir;
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                         (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null")
                            .c_str()),
            0);
  std::ofstream(dir / "show.lfshow") << "0123456789";
  const OpensslServer sni_server(dir, "sni", true);
  const OpensslServer plain_server(dir, "plain", false);
  const std::uint16_t sni_port = sni_server.port();
  const std::uint16_t plain_port = plain_server.port();
  ASSERT_NE(sni_port, 0) << "openssl s_server did not start";
  ASSERT_NE(plain_port, 0) << "openssl s_server did not start";
  runtime::Runtime rt{1};
  DownloadOptions trusting;
  trusting.extra_trust_file = (dir / "cert.pem").string();
  const auto url = [](std::string_view host, std::uint16_t port) {
    return "https://" + std::string(host) + ":" + std::to_string(port) + "/show.lfshow";
  };
  // The server answers only a handshake that names "localhost".
  const auto got = runtime::block_on(rt, download_url(url("localhost", sni_port), trusting));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), "0123456789");
  // Not trusted without the test's authority.
  auto untrusted = runtime::block_on(rt, download_url(url("localhost", sni_port)));
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate verify failed"), std::string::npos) << untrusted.error();
  // A trusted certificate for another name than the link's host.
  const auto other_name = runtime::block_on(rt, download_url(url("127.0.0.1", plain_port), trusting));
  ASSERT_FALSE(other_name);
  EXPECT_NE(other_name.error().find("certificate verify failed"), std::string::npos) << other_name.error();
  rt.stop();
}

}  // namespace
}  // namespace net
