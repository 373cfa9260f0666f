// The window's camera and its reach to plain-http servers, under a virtual X display (run by ctest
// through xvfb-run): the page's own camera request is granted (WebKit's mock capture devices stand
// in for a camera) and its frames reach a canvas; the microphone, the screen, location and
// notifications are refused; and a show link on a plain-http server of the local network (the
// desktop edition's local share) downloads through the page's own link code, password header and
// exposed headers included, without a mixed-content refusal of the secure application origin.
// The pages are the program's own (its asset table).
//
// The test runs in a network namespace of its own, where the server's LAN address lives on the
// loopback interface; without the right to make one the download case is skipped.
#include <sched.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "crypto/sha256.hpp"
#include "net/http_server.hpp"
#include "shell/tests/window_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::WindowTest;

constexpr net::Ipv4Address kLanAddress{{192, 168, 77, 1}};

bool g_own_network = false;

// Made before GTK starts, so that WebKit's processes are born inside the namespace too.
class OwnNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0) return;
    g_own_network = std::system("ip link set lo up && ip addr add 192.168.77.1/32 dev lo") == 0;
  }
};
const auto* const g_network_environment = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

class WindowMediaTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window->web_view()), TRUE);
    // The mock devices are read when the first capture is set up; a fresh page sees the setting.
    navigate(std::string(kOrigin) + "/index.html");
  }
};

TEST_F(WindowMediaTest, ThePagesCameraIsGrantedAndItsFramesArrive) {
  const std::string result = eval(R"(
    const stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
    const track = stream.getVideoTracks()[0];
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    document.body.appendChild(video);
    await video.play();
    while (video.videoWidth === 0) await new Promise((r) => requestAnimationFrame(r));
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d');
    // The mock camera paints a moving picture; wait for a frame that is not blank.
    let lit = 0;
    while (lit === 0) {
      await new Promise((r) => requestAnimationFrame(r));
      g.drawImage(video, 0, 0);
      const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 60) lit++;
    }
    const answer = [track.kind, track.readyState, stream.getAudioTracks().length, canvas.width > 0];
    for (const t of stream.getTracks()) t.stop();
    return answer;
  )");
  EXPECT_EQ(result, R"(["video","live",0,true])");
}

TEST_F(WindowMediaTest, EveryOtherRequestIsRefused) {
  struct Case {
    const char* what;
    const char* script;
    const char* answer;
  } cases[] = {
      {"microphone",
       "try { await navigator.mediaDevices.getUserMedia({ audio: true }); return 'granted'; } "
       "catch (e) { return e.name; }",
       R"("NotAllowedError")"},
      {"camera with microphone",
       "try { await navigator.mediaDevices.getUserMedia({ video: true, audio: true }); return 'granted'; } "
       "catch (e) { return e.name; }",
       R"("NotAllowedError")"},
      {"screen",
       "if (!navigator.mediaDevices.getDisplayMedia) return 'NotAllowedError';"
       "try { await navigator.mediaDevices.getDisplayMedia({ video: true }); return 'granted'; } "
       "catch (e) { return e.name === 'NotAllowedError' || e.name === 'NotSupportedError' ? "
       "'NotAllowedError' "
       ": e.name; }",
       R"("NotAllowedError")"},
      {"location",
       "return await new Promise((r) => navigator.geolocation.getCurrentPosition(() => r('granted'), "
       "(e) => r(e.code === e.PERMISSION_DENIED ? 'denied' : 'code ' + e.code)))",
       R"("denied")"},
      {"notifications",
       "if (typeof Notification === 'undefined') return 'denied'; return await "
       "Notification.requestPermission()",
       R"("denied")"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.answer) << c.what;
}

// A local share of the desktop edition on plain http: its information asks for a password and
// names the file; the bundle is answered only with the password, with its hash in a header.
struct ShareServer {
  static constexpr const char* kPath = "/s/Ab3dEf7h";
  static constexpr const char* kPassword = "pa55";
  std::mutex mutex;
  std::vector<std::string> passwords;  // the x-share-password of each bundle request
  std::string body;
  std::string sha;
  std::unique_ptr<net::HttpServer> server;

  explicit ShareServer(runtime::Runtime& rt) {
    body.resize(std::size_t{3} << 20);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + (i >> 12)) & 255);
    sha = crypto::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    auto started = net::HttpServer::start(
        rt.executor(), net::SocketAddress::v4(kLanAddress, 0),
        [this](net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
          co_return answer(request);
        });
    if (started) server = std::move(*started);
  }

  net::HttpServerReply answer(const net::HttpServerRequest& request) {
    net::HttpServerReply reply;
    reply.headers = {{"Access-Control-Allow-Origin", "*"}};
    if (request.method == "OPTIONS") {
      reply.status = 204;
      reply.content_type.clear();
      reply.headers.push_back({"Access-Control-Allow-Methods", "GET"});
      reply.headers.push_back({"Access-Control-Allow-Headers", "x-share-password"});
      return reply;
    }
    if (request.target == std::string(kPath) + "/info") {
      reply.body = json{
          {"file_name", "Night: one?.lfshow"},
          {"size", body.size()},
          {"sha256", sha},
          {"password_required",
           true}}.dump();
      return reply;
    }
    if (request.target != kPath) {
      reply.status = 404;
      return reply;
    }
    const std::string password(request.header("x-share-password").value_or(""));
    {
      std::lock_guard lock(mutex);
      passwords.push_back(password);
    }
    if (password != kPassword) {
      reply.status = 401;
      reply.body = R"({"error":"password_required"})";
      return reply;
    }
    reply.content_type = "application/octet-stream";
    reply.headers.push_back({"Access-Control-Expose-Headers", "x-content-sha256, Content-Disposition"});
    reply.headers.push_back({"x-content-sha256", sha});
    reply.body = body;
    return reply;
  }
};

// The program's own link code (the pages of the real program, reached through ?lf-link-probe):
// the pair link of the QR code, its information, refusals without and with a wrong password, and
// the verified download.
TEST_F(WindowMediaTest, ALocalShareOnPlainHttpDownloadsThroughThePagesLinkCode) {
  if (!g_own_network) GTEST_SKIP() << "no network namespace of its own (needs CAP_SYS_ADMIN)";
  ShareServer share(rt);
  ASSERT_TRUE(share.server);
  const std::string host = share.server->local_address().to_string();
  const std::string pair = "lumaforge://pair?h=" + host + "&t=Ab3dEf7h&sha=" + share.sha;
  ASSERT_NO_FATAL_FAILURE(navigate(std::string(kOrigin) + "/index.html?lf-link-probe=1"));
  ASSERT_TRUE(
      testing::spin_until([this] { return eval("return typeof window.__lfLinkProbe") == R"("object")"; }));
  const std::string result = eval(R"(
    const p = window.__lfLinkProbe;
    const link = p.parseLink()" + json(pair).dump() +
                                  R"();
    const info = await p.linkInfo(link.url);
    const refusal = async (password) => {
      try { await p.downloadLink(link, { password, info }); return 'downloaded'; }
      catch (e) { return e instanceof p.LinkError ? e.code : String(e); }
    };
    const without = await refusal(null);
    const wrong = await refusal('nope');
    const got = await p.downloadLink(link, { password: 'pa55', info });
    return { secure: window.isSecureContext, url: link.url, needs: info.password_required, without, wrong,
             size: got.bytes.length, hash: got.hash, name: got.fileName, verified: got.verified };
  )");
  EXPECT_EQ(json::parse(result, nullptr, false), (json{{"secure", true},
                                                       {"url", "http://" + host + ShareServer::kPath},
                                                       {"needs", true},
                                                       {"without", "password_required"},
                                                       {"wrong", "bad_password"},
                                                       {"size", share.body.size()},
                                                       {"hash", share.sha},
                                                       {"name", "Night_ one_.lfshow"},
                                                       {"verified", true}}))
      << result;
  std::lock_guard lock(share.mutex);
  EXPECT_EQ(share.passwords, (std::vector<std::string>{"", "nope", ShareServer::kPassword}));
}

}  // namespace
}  // namespace shell
