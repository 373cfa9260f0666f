// The URL import command, against a plain-HTTP server on loopback: a redirected link stored under
// the final link's file name, and the download errors as the page receives them. (The download
// client itself is tested in net/.)
#include <gtest/gtest.h>

#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "propapi/tests/prop_server.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;

// The header list is optional because just the /moved answer needs one.
net::HttpServerReply bytes_reply(unsigned status, std::string body,
                                 std::vector<net::HttpHeader> headers = {}) {
  return net::HttpServerReply{status, "application/octet-stream", std::move(headers), std::move(body), false};
}

// A web server: /moved -> /files/final%20name.lfshow, 404 else.
struct WebServer {
  propapi::testing::PropServer server;
  std::string show;

  // The route handler holds this and looks up show at request time, so the object must not change
  // its address while the server runs.
  explicit WebServer(std::string show_bytes = "0123456789") : show(std::move(show_bytes)) {
    server.route = [this](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
      // Matches the redirect target by prefix, whatever file name follows, with the escapes still
      // in place.
      if (r.target.starts_with("/files/")) return bytes_reply(200, show);
      if (r.target == "/moved") return bytes_reply(302, "", {{"Location", "/files/final%20name.lfshow"}});
      return bytes_reply(404, "missing");
    };
  }
  std::string url(std::string_view path) const {
    return "http://" + server.address().to_string() + std::string(path);
  }
};

// Successful import first, then the rejections on the same rig, so the final count can show that
// they left the library alone.
TEST(UrlImport, ImportCommand) {
  const Bytes bundle = bundle::testing::ShowFixture().device({.slot = 0}).build();
  WebServer web(std::string(bundle.begin(), bundle.end()));
  CommandRig rig;
  // Padded with blanks on both sides, which the command has to tolerate. The name checked below is
  // the last segment of the final link, so "moved" there would mean the redirect was ignored.
  Answered a = rig.call("library_import_url", json{{"url", "  " + web.url("/moved") + " "}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
  EXPECT_EQ(a.value["fileName"], "final%20name.lfshow");
  EXPECT_EQ(a.value["source"], "url");
  EXPECT_TRUE(rig.events().wait_for("lf://library"));

  // Wraps a text in a download error and serializes it as the application does, giving the full
  // value to compare with.
  const auto download = [](std::string text) {
    return core::serialize_app_error(core::AppError::of(core::AppError::Kind::download, std::move(text)));
  };
  struct Case {
    std::string url;
    json error;
  } cases[] = {
      {"HTTP://example.invalid/x", download("only http:// and https:// links are supported")},
      {"ftp://example.invalid/x", download("only http:// and https:// links are supported")},
      {web.url("/gone"), download("HTTP 404 Not Found")},
  };
  for (const auto& c : cases) {
    Answered e = rig.call("library_import_url", json{{"url", c.url}});
    ASSERT_EQ(e.how, Answered::How::error) << c.url;
    EXPECT_EQ(e.value, c.error) << c.url;
  }
  // Has a scheme but an empty host; the test fixes the error's code and not its text.
  Answered bare = rig.call("library_import_url", json{{"url", "http://"}});
  ASSERT_EQ(bare.how, Answered::How::error);
  EXPECT_EQ(bare.value["code"], download("x")["code"]);
  // Still the single show from the redirected link.
  EXPECT_EQ(rig.call("library_list").value.size(), 1U);
}

}  // namespace
}  // namespace commands
