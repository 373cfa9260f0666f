// Downloading a show from a web link, against a plain-HTTP server on loopback: redirects, the
// status texts, the size limit, the file name taken from the final link; and the URL import
// command on top of it.
#include "commands/url_download.hpp"

#include <gtest/gtest.h>

#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "propapi/tests/prop_server.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;

// Headers default to none, so only the redirect answers have to pass a list.
net::HttpServerReply bytes_reply(unsigned status, std::string body,
                                 std::vector<net::HttpHeader> headers = {}) {
  return net::HttpServerReply{status, "application/octet-stream", std::move(headers), std::move(body), false};
}

// A web server: /ten (10 bytes), /moved -> /files/final%20name.lfshow, /loop -> itself, 404 else.
struct WebServer {
  propapi::testing::PropServer server;
  std::string show;

  // The handler captures this and reads show on each request, so a WebServer has to stay at the
  // address where it was built.
  explicit WebServer(std::string show_bytes = "0123456789") : show(std::move(show_bytes)) {
    server.route = [this](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
      // Targets are compared as they arrive, percent escapes included. The prefix test lets the
      // redirected name with its %20 reach the show bytes.
      if (r.target == "/ten" || r.target.starts_with("/files/")) return bytes_reply(200, show);
      if (r.target == "/moved") return bytes_reply(302, "", {{"Location", "/files/final%20name.lfshow"}});
      // A Location without a leading slash. It replaces only the last segment of the request path,
      // so /relative/start leads to /relative/next.lfshow.
      if (r.target == "/relative/start") return bytes_reply(301, "", {{"Location", "next.lfshow"}});
      if (r.target == "/relative/next.lfshow") return bytes_reply(200, show);
      if (r.target == "/loop") return bytes_reply(307, "", {{"Location", "/loop"}});
      if (r.target == "/teapot") return bytes_reply(418, "no");
      if (r.target == "/odd") return bytes_reply(599, "no");
      return bytes_reply(404, "missing");
    };
  }
  std::string url(std::string_view path) const {
    return "http://" + server.address().to_string() + std::string(path);
  }
};

// Runs the download client directly, without the command layer, so the raw error texts can be
// compared.
TEST(UrlDownload, FollowsRedirectsAndKeepsItsLimits) {
  WebServer web;
  runtime::Runtime rt{1};
  // The two /ten rows pin the size limit as inclusive: a body of 10 bytes passes with max_bytes 10
  // and fails with 9.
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
      {"/loop", 100, "too many redirects", ""},
      {"/nothing", 100, "HTTP 404 Not Found", ""},
      {"/teapot", 100, "HTTP 418 <unknown status code>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadLimits limits;
    limits.max_bytes = c.max_bytes;
    auto got = runtime::block_on(rt, download_url(web.url(c.path), limits));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), web.show);
      // The final URL is the one that delivered the body. For /ten it equals the requested link,
      // for the redirected rows it is the resolved target.
      EXPECT_EQ(got->final_url, web.url(c.final_path));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // The default max_redirects is 10. The first request plus ten followed redirects make 11 GETs,
  // and the redirect in the eleventh answer is the one refused.
  EXPECT_EQ(web.server.count("GET", "/loop"), 11U);
  // Nothing listens on port 1 of the loopback address.
  EXPECT_FALSE(runtime::block_on(rt, download_url("http://127.0.0.1:1/x")));
  rt.stop();
}

TEST(UrlDownload, FileNameAndStatusTexts) {
  // Without a path, or with an empty last segment, the default name is used. In the last row the
  // query is cut off before the last slash is looked for, so "/y" does not become the name.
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
  // A 2xx code with no reason phrase still gets a text: the lookup does not depend on success or
  // failure.
  EXPECT_EQ(http_status_text(299), "HTTP 299 <unknown status code>");
}

TEST(UrlDownload, ImportCommand) {
  const Bytes bundle = bundle::testing::ShowFixture().device({.slot = 0}).build();
  WebServer web(std::string(bundle.begin(), bundle.end()));
  CommandRig rig;
  // The blanks around the link are deliberate: the import must succeed in spite of them. The
  // expected file name comes from the redirect target, not from /moved, and keeps its %20.
  Answered a = rig.call("library_import_url", json{{"url", "  " + web.url("/moved") + " "}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
  EXPECT_EQ(a.value["fileName"], "final%20name.lfshow");
  EXPECT_EQ(a.value["source"], "url");
  EXPECT_TRUE(rig.events().wait_for("lf://library"));

  // Builds the expected rejection with the application's own serializer, so the table compares the
  // entire JSON value and not just the message.
  const auto download = [](std::string text) {
    return core::serialize_app_error(core::AppError::of(core::AppError::Kind::download, std::move(text)));
  };
  // The upper-case scheme is refused with the command's own message, although parse_url would
  // accept it in lower case. Names under .invalid never resolve, so getting the scheme text shows
  // that no lookup came first.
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
  // A link with a scheme but no host. Only the error code is compared, which leaves the wording
  // free.
  Answered bare = rig.call("library_import_url", json{{"url", "http://"}});
  ASSERT_EQ(bare.how, Answered::How::error);
  EXPECT_EQ(bare.value["code"], download("x")["code"]);
  // The one entry is the import at the top of the test; the rejected links added nothing.
  EXPECT_EQ(rig.call("library_list").value.size(), 1U);
}

}  // namespace
}  // namespace commands
