// How replies and failed requests become values and errors, against a scripted HTTP peer outside
// our code (python3's http.server): empty and blank success bodies, a plain word, JSON with a key
// given twice, 409 as an object and as text, 401 without a body, 500 with a numeric error, 403,
// and a refused connection.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "propapi/device_http.hpp"
#include "provision/radio_http.hpp"
#include "provision/radio_settings.hpp"
#include "provision/tests/reply_server.hpp"
#include "runtime/runtime.hpp"

namespace provision {
namespace {

// A loopback port nothing listens on (bound, then closed again).
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

constexpr const char* kRoutes = R"({
  "/empty": [200, ""],
  "/blank": [200, " \r\n\t "],
  "/ok": [200, "OK"],
  "/twice": [200, "{\"reboot_required\":false,\"reboot_required\":true}"],
  "/error-in-success": [200, "{\"error\":\"still fine\"}"],
  "/conflict-object": [409, "{\"error\":\"show playing\"}"],
  "/conflict-text": [409, "prop is busy"],
  "/unauthorized": [401, ""],
  "/unauthorized-object": [401, "{\"error\":\"invalid token\"}"],
  "/server-number": [500, "{\"error\":5}"],
  "/forbidden": [403, "{\"error\":\"no\"}"],
  "/api/radio": [200, ""]
})";

TEST(RadioHttp, RepliesAndTheirErrorsFromAScriptedPeer) {
  testing::ScriptedReplyServer peer(kRoutes);
  ASSERT_NE(peer.port(), 0) << "python3's http.server did not start";
  struct Case {
    const char* path;
    std::optional<nlohmann::json> value;  // none: the request fails
    const char* message;                  // the mapped AppError's message
    const char* code;
  };
  const Case cases[] = {
      {"/empty", nlohmann::json(), "", ""},
      {"/blank", nlohmann::json(), "", ""},
      {"/ok", nlohmann::json("OK"), "", ""},
      {"/twice", nlohmann::json{{"reboot_required", true}}, "", ""},
      {"/error-in-success", nlohmann::json{{"error", "still fine"}}, "", ""},
      {"/conflict-object", std::nullopt, "show playing", "other"},
      {"/conflict-text", std::nullopt, "prop is busy", "other"},
      // With nothing sent the status's own name stands after the colon.
      {"/unauthorized", std::nullopt,
       "network key rejected — set the show network's key in Settings (device returned 401: Unauthorized)",
       "other"},
      {"/unauthorized-object", std::nullopt,
       "network key rejected — set the show network's key in Settings (device returned 401: invalid token)",
       "other"},
      {"/server-number", std::nullopt, R"(network: device returned 500: {"error":5})", "net_device"},
      {"/forbidden", std::nullopt, "network: device returned 403: no", "net_forbidden"},
  };
  runtime::Runtime rt{2};
  const auto client = propapi::build_device_http_client(rt.executor());
  const auto address = net::SocketAddress::v4(net::Ipv4Address::loopback(), peer.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same rule for a plain GET and for a JSON request with a body.
    auto got = runtime::block_on(rt, propapi::device_get_json(address, client, c.path));
    auto sent = runtime::block_on(rt, propapi::device_send_json_authed(client, address, proto::MacAddress{},
                                                                       "PUT", c.path, "{}", std::nullopt));
    for (const auto* reply : {&got, &sent}) {
      if (c.value) {
        ASSERT_TRUE(*reply) << net::fmt_net_error(reply->error());
        EXPECT_EQ(**reply, *c.value);
        continue;
      }
      ASSERT_FALSE(*reply);
      const core::AppError mapped = map_radio_http_error(reply->error());
      EXPECT_EQ(core::fmt_app_error(mapped), c.message);
      EXPECT_EQ(core::app_error_code(mapped), c.code);
    }
  }

  // An empty success reads as null, which is no RadioPutResult: a protocol error.
  auto written = runtime::block_on(rt, write_radio_settings(client, address, proto::MacAddress{}, {}, {}));
  ASSERT_FALSE(written);
  const core::AppError mapped = map_radio_http_error(written.error());
  EXPECT_EQ(core::fmt_app_error(mapped),
            "network: protocol: invalid type: null, expected struct RadioPutResult");
  EXPECT_EQ(core::app_error_code(mapped), "net_protocol");
}

TEST(RadioHttp, RefusedConnectionIsANetworkError) {
  runtime::Runtime rt{2};
  const auto client = propapi::build_device_http_client(rt.executor());
  const auto address = net::SocketAddress::v4(net::Ipv4Address::loopback(), closed_port());
  auto reply = runtime::block_on(rt, propapi::device_send_json_authed(client, address, proto::MacAddress{},
                                                                      "PUT", "/api/radio", "{}", {}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), net::NetError::Kind::Http);
  const core::AppError mapped = map_radio_http_error(reply.error());
  EXPECT_EQ(mapped.kind, core::AppError::Kind::net);
  EXPECT_EQ(core::app_error_code(mapped), "net_unreachable");
  EXPECT_TRUE(core::fmt_app_error(mapped).starts_with("network: http: ")) << core::fmt_app_error(mapped);
}

}  // namespace
}  // namespace provision
