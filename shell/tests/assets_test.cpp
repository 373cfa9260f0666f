/*
 * Checks what the shell serves to the page and what it lets the page call. The asset tests cover
 * the way from a request path to an embedded file, its content type, the content security policy
 * and the bridge script tag. The plugin test parses command names and asks the permission set
 * about each. The expectations are literal strings, so a change to a policy or a refusal text has
 * to be made here too.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "shell/loopback.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

// A path without a file of its own falls back to the index page, so front-end routes load. Before
// that, the folder's index.html and the name with .html added are tried: "/academy/lesson" gives
// lesson.html, while "/academy/missing" ends at /index.html. "%74" decodes to "t", and a missing
// leading slash is accepted.
TEST(Assets, RequestPathsResolveToTheirFiles) {
  const AssetTable table(embedded_files());
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/shows", "/index.html", "text/html"},  // a front-end route
      {"/shows/abc/", "/index.html", "text/html"},
      {"/academy/", "/academy/index.html", "text/html"},
      {"/academy/lesson", "/academy/lesson.html", "text/html"},
      {"/academy/missing", "/index.html", "text/html"},
      {"/engine.wasm", "/engine.wasm", "application/wasm"},
      {"/mark.svg", "/mark.svg", "image/svg+xml"},  // never sniffed
      {"/demo.lfshow", "/demo.lfshow", "application/zip"},
      {"/notes.txt", "/notes.txt", "text/plain"},
      {"/test.css", "/test.css", "text/css"},
      {"/%74est.css", "/test.css", "text/css"},  // percent-decoded
      {"test.css", "/test.css", "text/css"},
  };
  for (const Case& c : cases) {
    auto asset = table.resolve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.key) << c.request;
    EXPECT_EQ(asset->content_type, c.type) << c.request;
    EXPECT_EQ(asset->html, std::string_view(c.type) == "text/html") << c.request;
  }
}

// The fallback needs /index.html in the table; without it an unknown path is an error, named
// without its leading slash. Exact matches still work.
TEST(Assets, WithoutIndexNothingResolves) {
  const std::uint8_t bytes[] = {'x'};
  const EmbeddedFile files[] = {{"/a.js", bytes}};
  const AssetTable table(files);
  EXPECT_EQ(table.resolve("/nothing").error(), "asset not found: nothing");
  EXPECT_EQ(table.resolve("/a.js")->content_type, "text/javascript");
}

// Content can outrank the name: PNG bytes in a.txt give image/png. The .svg name is the exception
// and wins over the same bytes. Extensions match in either case, and just the last one counts, so
// "manifest.webmanifest.bak" is plain binary.
TEST(Assets, ContentTypesBySignatureThenExtension) {
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  struct Case {
    const char* name;
    std::string_view body;
    const char* type;
  } cases[] = {
      {"x.bin", std::string_view("\0asm\1\0\0\0", 8), "application/wasm"},
      {"font.woff2", "wOF2....", "font/woff2"},
      {"manifest.webmanifest", "{}", "application/manifest+json"},
      {"academy/manifest.WEBMANIFEST", "{}", "application/manifest+json"},
      {"manifest.webmanifest.bak", "{}", "application/octet-stream"},
      {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.ico", "\x00\x00\x01\x00", "image/vnd.microsoft.icon"},
      {"a.MJS", "x", "text/javascript"},
      {"a.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"a.txt", "\x89PNG\r\n\x1a\n", "image/png"},
      {"noext", "", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name, bytes(c.body)), c.type) << c.name;
}

// The closing semicolon in the first search pins the end of the directive, so an extra script
// source would fail the test.
TEST(Assets, ThePolicyKeepsScriptsOnTheOrigin) {
  const std::string csp = content_security_policy();
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' blob:;"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
}

// The argument is added to the end of connect-src and must not leak into script-src.
TEST(Assets, ThePolicyLetsThePageReachOutsideAddressesButNotRunTheirScripts) {
  const std::string csp = content_security_policy("ws://127.0.0.1:9");
  EXPECT_NE(csp.find("connect-src 'self' blob: data: http: https: ws: wss: ws://127.0.0.1:9;"),
            std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' blob: data: http: https:;"), std::string::npos);
  // Cuts out the script-src directive, from its name up to but not including the next semicolon,
  // so it can be compared whole.
  const auto script =
      csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script, "script-src 'self' 'wasm-unsafe-eval' blob:");
}

// The tag follows the opening head tag directly, ahead of the head's other content. The match
// ignores case and allows attributes; with no head, the tag goes in front of the text.
TEST(Assets, TheLoopbackBridgeTagGoesFirstIntoTheHead) {
  EXPECT_EQ(with_bridge_tag("<html><HEAD lang=x><title>t</title>"),
            "<html><HEAD lang=x><script src=\"/__lf/bridge.js\"></script><title>t</title>");
  EXPECT_EQ(with_bridge_tag("<p>x"), "<script src=\"/__lf/bridge.js\"></script><p>x");
}

// Permission is given per command, not per plugin: fs may write but not read. Names are
// case-sensitive. "plugin:window" has no bar, yet it still parses and is then refused, while
// "app_info" is no plugin command at all.
TEST(Plugins, ThePermissionSet) {
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"plugin:window|set_fullscreen", true}, {"plugin:window|title", true},
      {"plugin:window|set_title", false},     {"plugin:fs|write_file", true},
      {"plugin:fs|read_file", false},         {"plugin:fs|read_dir", false},
      {"plugin:shell|execute", false},        {"plugin:dialog|open", true},
      {"plugin:deep-link|get_current", true}, {"plugin:path|resolve_directory", true},
      {"plugin:event|listen", true},          {"plugin:menu|popup", true},
      {"plugin:Window|title", false},         {"plugin:window", false},
  };
  for (const Case& c : cases) {
    auto pc = parse_plugin_command(c.name);
    ASSERT_TRUE(pc) << c.name;
    EXPECT_EQ(plugin_command_allowed(*pc), c.allowed) << c.name;
  }
  EXPECT_FALSE(parse_plugin_command("app_info"));
  EXPECT_EQ(plugin_refusal_text(*parse_plugin_command("plugin:fs|read_file")),
            "fs.read_file not allowed for the window `main`");
}

}  // namespace
}  // namespace shell
