// URL reading: reference resolution over RFC 3986's own table (section 5.4, normal and abnormal
// examples) and the redirects a show server sends; http(s) links as the download client reads
// them; request targets and queries split with every received byte kept for the decoders.
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

// Every row resolves against one base whose path is "/b/c/d;p". A relative path replaces what
// follows the last slash, so "../g" becomes "/b/c/../g" and then "/b/g". Extra ".." steps stop at
// the root, as "../../../g" shows. Dots count only as whole path segments: "g..", "..g" and
// anything after '?' or '#' stay as written.
TEST(Url, ResolvesReferencesAsRfc3986Does) {
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  const std::pair<std::string_view, std::string_view> cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // a strict parser's answer
  };
  // resolve_url answers an expected, which equals a plain string only when it holds a value, so a
  // refused reference fails its row as surely as a wrong result. The reference is printed to tell
  // the rows apart.
  for (const auto& [reference, resolved] : cases) {
    EXPECT_EQ(resolve_url(kBase, reference), resolved) << reference;
  }
}

// The same resolver with links like those a redirect carries. The base ends in a file name, so
// "next.lfshow" replaces just that name, while "?v=2" keeps the whole path and adds a query.
// "//cdn.example/x.lfshow" takes only the https scheme from the base, and a full link ignores the
// base. The escape in "final%20name" comes through undecoded.
TEST(Url, ResolvesAShowServersRedirects) {
  constexpr std::string_view kShow = "https://shows.example/shows/a/show.lfshow";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"../up.lfshow", "https://shows.example/shows/up.lfshow"},
      {"?v=2", "https://shows.example/shows/a/show.lfshow?v=2"},
      {"next.lfshow", "https://shows.example/shows/a/next.lfshow"},
      {"/files/final%20name.lfshow", "https://shows.example/files/final%20name.lfshow"},
      {"//cdn.example/x.lfshow", "https://cdn.example/x.lfshow"},
      {"http://other.example:8080/y", "http://other.example:8080/y"},
  };
  for (const auto& [reference, resolved] : cases) {
    EXPECT_EQ(resolve_url(kShow, reference), resolved) << reference;
  }
  // The error quotes whichever input was bad: here the reference, for its raw space, and in the
  // next check the base, because it has no scheme.
  EXPECT_EQ(resolve_url(kShow, "a b"), std::unexpected(std::string("invalid URL: a b")));
  EXPECT_EQ(resolve_url("/relative", "x"), std::unexpected(std::string("invalid URL: /relative")));
}

TEST(Url, ReadsHttpLinks) {
  struct Case {
    std::string_view text;
    HttpUrl url;
  } cases[] = {
      {"http://h", {false, "h", "80", "h", "/"}},
      {"https://user:pw@Shows.Example/a/b.lfshow?x=1#top",
       {true, "Shows.Example", "443", "Shows.Example", "/a/b.lfshow?x=1"}},
      {"HTTP://h:80?x", {false, "h", "80", "h", "/?x"}},
      {"https://h:8443/%20x", {true, "h", "8443", "h:8443", "/%20x"}},
      {"http://[::1]:8080/x", {false, "::1", "8080", "[::1]:8080", "/x"}},
      {"http://127.0.0.1:/x", {false, "127.0.0.1", "80", "127.0.0.1", "/x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_url(c.text), c.url) << c.text;
  // Messages are compared in full. The scheme is reported in lower case even when written "FTP",
  // "http:/x" counts as an empty host because a single slash starts a path, and 99999 is beyond
  // the largest port, 65535.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"example.com/x", "invalid URL: example.com/x"}, {"http://h/a b", "invalid URL: http://h/a b"},
      {"FTP://h/x", "unsupported URL scheme ftp"},     {"http://", "invalid URL: empty host"},
      {"http:/x", "invalid URL: empty host"},          {"http://h:99999/x", "invalid URL: http://h:99999/x"},
  };
  for (const auto& [text, error] : refused) {
    EXPECT_EQ(parse_http_url(text), std::unexpected(std::string(error))) << text;
  }
}

// The parts come back undecoded: "%2520" must not shrink to "%20" here, or a later decoding step
// would turn it into a space. The query comes without its '?'.
TEST(Url, ReadsLinkParts) {
  const auto file = parse_uri_parts("file://localhost/tmp/a%2520b.lfshow?x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->scheme, "file");
  EXPECT_EQ(file->authority, "localhost");
  EXPECT_EQ(file->path, "/tmp/a%2520b.lfshow");
  EXPECT_EQ(file->query, "x");
  // With no "//" there is no authority at all, which is told apart from one that is present.
  const auto bare = parse_uri_parts("file:/tmp/x");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->authority, std::nullopt);
  EXPECT_EQ(bare->path, "/tmp/x");
  EXPECT_FALSE(parse_uri_parts("/tmp/x.lfshow"));
  // A drive letter and its colon look like a one-letter scheme, yet a Windows path must not be
  // read as a link.
  EXPECT_FALSE(parse_uri_parts("C:\\shows\\x.lfshow"));

  // The segment is whatever follows the last slash, still escaped, so a path ending in a slash
  // gives an empty name. A path that doesn't start with a slash gives nullopt instead.
  EXPECT_EQ(last_path_segment("/a/b/set%201.lfshow"), "set%201.lfshow");
  EXPECT_EQ(last_path_segment("/a/"), "");
  EXPECT_EQ(last_path_segment("/"), "");
  EXPECT_EQ(last_path_segment(""), std::nullopt);
  EXPECT_EQ(last_path_segment("a/b"), std::nullopt);
}

TEST(Url, SplitsReceivedTargetsKeepingEveryByte) {
  struct Case {
    std::string_view target;
    std::optional<TargetParts> parts;
  } cases[] = {
      {"/", TargetParts{"/", std::nullopt}},
      {"/api/show?sha256=ab&force", TargetParts{"/api/show", "sha256=ab&force"}},
      {"/?", TargetParts{"/", ""}},
      {"/a%2Fb?x=%zz&y=%+5#f", TargetParts{"/a%2Fb", "x=%zz&y=%+5#f"}},
      {"/\"\xC3\xA9\"?a?b", TargetParts{"/\"\xC3\xA9\"", "a?b"}},
      {"http://h:80/p?q=1", TargetParts{"/p", "q=1"}},
      {"http://[::1]:80/p", TargetParts{"/p", std::nullopt}},
      {"http://h?q", TargetParts{"", "q"}},
      {"h:80", std::nullopt},
      {"*", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = split_request_target(c.target);
    // Once both sides agree on having a value, a present result guarantees that c.parts may be
    // dereferenced below. Rows where both are empty have nothing more to compare.
    ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->path, c.parts->path) << c.target;
    EXPECT_EQ(got->query, c.parts->query) << c.target;
  }
}

// Pairs are cut at each '&' and then at the first '=', so "a=b=c" has the value "b=c". The doubled
// and the trailing '&' each yield an empty key, and "flag" without '=' has no value rather than an
// empty one.
TEST(Url, SplitsQueriesKeepingEveryByte) {
  const auto parts = split_query("sha256=AB%20c&&flag&a=b=c&%zz=%+5&x+y=\"\xC3\xA9\"&");
  const std::vector<std::pair<std::string, std::optional<std::string>>> want = {
      {"sha256", "AB%20c"}, {"", std::nullopt},      {"flag", std::nullopt}, {"a", "b=c"},
      {"%zz", "%+5"},       {"x+y", "\"\xC3\xA9\""}, {"", std::nullopt},
  };
  // An assertion that ends the test, since the loop indexes parts by the length of want.
  ASSERT_EQ(parts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(parts[i].key, want[i].first) << i;
    EXPECT_EQ(parts[i].value, want[i].second) << i;
  }
  EXPECT_TRUE(split_query("").empty());
}

// Plus becomes a space, while "%2b" becomes a literal plus, and hex digits may be of either case.
// One bad escape refuses the whole value. "%+5" is there because a number parser that accepts
// signs would take "+5" for hex digits.
TEST(Url, DecodesFormValuesOrRefusesBadEscapes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"a+b%20c%2b%C3%a9", "a b c+\xC3\xA9"},
      {"", ""},
      {"\"x\"", "\"x\""},
      {"%zz", std::nullopt},
      {"a%4", std::nullopt},
      {"%", std::nullopt},
      {"%+5", std::nullopt},
  };
  for (const auto& [part, decoded] : cases) EXPECT_EQ(decode_form_value(part), decoded) << part;
}

}  // namespace
}  // namespace net
