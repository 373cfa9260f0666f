// URLs as the program reads them, all through Boost.URL: the http and https links the download
// client follows, reference resolution for their redirects, the parts of a link the page gives,
// and the split of a received request target into path and query.
//
// Two kinds of reader. The link readers (parse_http_url, resolve_url, parse_uri_parts) take
// RFC 3986 as it stands and refuse anything else. The request-target readers (split_request_target,
// split_query) take the bytes a peer sent, whatever they are, and decode none of them: each server
// decodes its parts with its own rules (a form decoder that passes malformed escapes through, one
// that refuses them), so a malformed escape or a byte outside RFC 3986 reaches that decoder as it
// was sent.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// An absolute http or https URL, as a client connects to it and writes its request line.
struct HttpUrl {
  bool tls = false;         // https
  std::string host;         // a name or an address; an IPv6 address without its brackets
  std::string port;         // the URL's port, or "80" / "443"
  std::string host_header;  // the Host header: the host as written (IPv6 in brackets), ":port"
                            // when the URL names a port other than the scheme's own
  std::string target;       // path and query as written, "/" for an empty path; no fragment
  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};

// Fails with "invalid URL: " and the text, "unsupported URL scheme " and the scheme in lower
// case, or "invalid URL: empty host". A user part is ignored.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view text);

// `reference` (a redirect's Location, a link) resolved against the absolute URL `base` by
// RFC 3986's reference resolution: against "http://h/shows/a/show.lfshow", "../up.lfshow" is
// "http://h/shows/up.lfshow" and "?v=2" is "http://h/shows/a/show.lfshow?v=2". A ".." above the
// root is dropped ("../../../g" against "http://a/b/c/d;p?q" is "http://a/g"). Fails with
// "invalid URL: " and the text that does not parse.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// The parts of an absolute URI, each as written (no byte decoded).
struct UriParts {
  std::string scheme;
  std::optional<std::string> authority;  // present when "//" follows the scheme
  std::string path;                      // percent-encoded as written
  std::optional<std::string> query;
};

// `text` as an absolute URI ("scheme:..."); none when it is not one.
std::optional<UriParts> parse_uri_parts(std::string_view text);

// The last segment of `path` as written, when `path` starts with "/" (maybe empty: "/a/");
// none for a path that does not.
std::optional<std::string> last_path_segment(std::string_view path);

// A request-line target split into its path and query, bytes as received: the origin form
// ("/p?q"), or the path and query of the absolute form ("http://h/p?q"; "" for no path). None for
// the authority form ("h:80") and "*". The query is everything after the first "?".
struct TargetParts {
  std::string path;
  std::optional<std::string> query;
};
std::optional<TargetParts> split_request_target(std::string_view target);

// A query's parts in order, split at every "&" and then at the first "=" (further "=" belong to
// the value), bytes as received. An empty part between two "&" is an empty key without a value.
struct QueryPart {
  std::string key;
  std::optional<std::string> value;  // none: the part has no "="
};
std::vector<QueryPart> split_query(std::string_view query);

// A query part decoded as a form value: "+" a space, "%XX" the byte it gives (either case); any
// other byte as it is. None when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> decode_form_value(std::string_view part);

// A path or header text decoded leniently: each "%XX" (either case) gives its byte; "+", a "%"
// without two hexadecimal digits after it and every other byte stay as they are. For texts that
// must never be refused for their escapes (asset paths, file names, `file:` links).
std::string percent_decode_lenient(std::string_view text);

}  // namespace net
