/*
 * Fetches a link into memory over HTTP or HTTPS and follows redirects itself. download_url runs
 * the loop: parse_url splits the link, fetch_once resolves the host and opens a new connection,
 * and exchange sends the GET and returns a Hop holding either a redirect target or the body. A
 * target goes through resolve_location, against the URL that sent it, and back to the top of the
 * loop. One deadline is fixed before the first hop and handed to each of them. Failures come back
 * up as texts in std::expected, and the first one ends the download.
 */
#include "commands/url_download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "net/await_token.hpp"
#include "net/http_client.hpp"

namespace commands {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

using net::kTuple;
constexpr std::string_view kDefaultName = "download.lfshow";
// Shared by the checks in exchange, so the caller sees the same text whether the limit trips on
// the header or in the body.
constexpr std::string_view kTooLarge = "file too large";

// The parts of a link needed to connect and to write the request. parse_url fills port and target
// even when the link leaves them out.
struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query; "/" at least
};

// Changes ASCII letters only, independent of the locale. Used for the scheme, which may be written
// in either case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

// "scheme://[user@]host[:port][/path][?query][#fragment]" with the scheme http or https.
std::expected<Url, std::string> parse_url(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected("invalid URL: " + std::string(text));
  const std::string scheme = lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::unexpected("unsupported URL scheme " + scheme);
  Url url;
  url.tls = scheme == "https";
  std::string_view rest = text.substr(sep + 3);
  // The fragment goes first, so a '/' or '?' inside it cannot be taken for the path or query.
  // Without a '#', find gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find('#'));
  const auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information is dropped and not sent with the request.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid URL: " + std::string(text));
    url.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon, npos makes substr take the whole authority.
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::unexpected("invalid URL: empty host");
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  url.target = target.empty()            ? "/"
               : target.starts_with('?') ? "/" + std::string(target)
                                         : std::string(target);
  return url;
}

// A Location value against the URL it came from.
std::string resolve_location(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  const auto sep = base.find("://");
  const std::string_view scheme = base.substr(0, sep);
  if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);
  // Starts after "://" so that its own slashes are not taken for the path. The base has been
  // through parse_url, so sep is a real position.
  const auto path_start = base.find_first_of("/?#", sep + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (location.starts_with('/')) return std::string(origin) + std::string(location);
  std::string_view path =
      path_start == std::string_view::npos ? std::string_view("/") : base.substr(path_start);
  // The base's query has to go before the last slash is looked for: from "/relative/start?x=a/b",
  // "next.lfshow" must give "/relative/next.lfshow".
  path = path.substr(0, path.find_first_of("?#"));
  const auto slash = path.rfind('/');
  const std::string_view dir =
      slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
  return std::string(origin) + std::string(dir) + std::string(location);
}

// Other 3xx codes, 304 among them, are not followed and end as a status error.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The outcome of one request: with location set, bytes is empty; without it, bytes is the complete
// body, which may itself be empty.
struct Hop {
  std::optional<std::string> location;  // a redirect to follow
  std::vector<std::uint8_t> bytes;
};

// Stream is the plain TCP stream or the TLS stream around it. tcp is the lowest layer in both
// cases and is passed separately because the time limit is set there.
template <class Stream>
awaitable<std::expected<Hop, std::string>> exchange(Stream& stream, beast::tcp_stream& tcp, const Url& url,
                                                    Clock::time_point deadline,
                                                    const DownloadLimits& limits) {
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  // The Host header names the port only when it differs from the scheme's default.
  const bool default_port = url.port == (url.tls ? "443" : "80");
  request.set(http::field::host, default_port ? url.host : url.host + ":" + url.port);
  request.set(http::field::user_agent, "Lumaforge-Stagehand");
  request.set(http::field::accept, "*/*");
  // Replaces the shorter connect limit. It stays in force for the write and both reads, so a slow
  // body cannot outlast the deadline.
  tcp.expires_at(deadline);
  auto [write_error, written] = co_await http::async_write(stream, request, kTuple);
  (void)written;
  if (write_error) co_return std::unexpected(write_error.message());

  beast::flat_buffer buffer;
  http::response_parser<http::vector_body<std::uint8_t>> parser;
  // Has to be set before the header is read, where a declared length is already checked. It also
  // replaces the parser's own, much smaller default.
  parser.body_limit(limits.max_bytes);
  parser.header_limit(64 * 1024);
  // The header is read on its own so that a redirect or an error status can be acted on without
  // fetching its body.
  auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  (void)header_bytes;
  // The parser refuses a declared length above the limit while it reads the header.
  if (header_error == http::error::body_limit) co_return std::unexpected(std::string(kTooLarge));
  if (header_error) co_return std::unexpected(header_error.message());
  const auto& head = parser.get();
  const unsigned status = head.result_int();
  if (is_redirect(status)) {
    // A redirect status without a Location falls through to the check below and is reported as,
    // for example, "HTTP 302 Found".
    auto location = head.find(http::field::location);
    if (location != head.end()) co_return Hop{std::string(location->value()), {}};
  }
  if (status < 200 || status > 299) co_return std::unexpected(http_status_text(status));
  if (auto length = parser.content_length(); length && *length > limits.max_bytes)
    co_return std::unexpected(std::string(kTooLarge));
  // Goes on with the same buffer and parser, since the header read may already have taken in the
  // start of the body.
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
  (void)body_bytes;
  // A chunked body, or one that ends with the connection, declares no length, so its size shows
  // only as the bytes arrive.
  if (body_error == http::error::body_limit) co_return std::unexpected(std::string(kTooLarge));
  if (body_error) co_return std::unexpected(body_error.message());
  co_return Hop{std::nullopt, std::move(parser.get().body())};
}

// Makes one request on a connection of its own, which closes when the stream goes out of scope.
awaitable<std::expected<Hop, std::string>> fetch_once(const Url& url, Clock::time_point deadline,
                                                      const DownloadLimits& limits) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (resolve_error) co_return std::unexpected(resolve_error.message());
  // Counted from the end of name resolution and capped by the deadline: with 4 s left overall, a
  // 10 s connect timeout becomes 4 s.
  const auto connect_until = std::min(deadline, Clock::now() + limits.connect_timeout);
  if (!url.tls) {
    beast::tcp_stream tcp(executor);
    tcp.expires_at(connect_until);
    auto [connect_error, connected] = co_await tcp.async_connect(endpoints, kTuple);
    (void)connected;
    if (connect_error) co_return std::unexpected(connect_error.message());
    // A plain stream is its own lowest layer, hence the same object twice.
    co_return co_await exchange(tcp, tcp, url, deadline, limits);
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  // Makes the handshake fail on a certificate that does not chain to the system's trust store.
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_at(connect_until);
  auto [connect_error, connected] = co_await tcp.async_connect(endpoints, kTuple);
  (void)connected;
  if (connect_error) co_return std::unexpected(connect_error.message());
  // Sends the host name in the handshake so that a server with several sites can pick the right
  // certificate. It must be set before the handshake starts.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    co_return std::unexpected(std::string("TLS: cannot set the server name"));
  // verify_peer checks only the certificate chain; this callback also requires the certificate to
  // be issued for this host.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  // The handshake is no longer part of connecting, so it runs under the overall deadline.
  tcp.expires_at(deadline);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (handshake_error) co_return std::unexpected(handshake_error.message());
  co_return co_await exchange(stream, tcp, url, deadline, limits);
}

}  // namespace

std::string http_status_text(unsigned status) {
  return "HTTP " + std::to_string(status) + " " + std::string(net::http_reason_phrase(status));
}

std::string download_file_name(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(kDefaultName);
  std::string_view rest = url.substr(sep + 3);
  const auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return std::string(kDefaultName);
  std::string_view path = rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  // path starts with '/', so rfind finds one. A path ending in a slash leaves an empty segment and
  // gets the default name.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return last.empty() ? std::string(kDefaultName) : std::string(last);
}

// Both parameters are taken by value, so the coroutine owns them while suspended, and url can be
// overwritten at each hop.
awaitable<std::expected<Downloaded, std::string>> download_url(std::string url, DownloadLimits limits) {
  const auto deadline = Clock::now() + limits.overall_timeout;
  for (int hop = 0;; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed) co_return std::unexpected(parsed.error());
    auto result = co_await fetch_once(*parsed, deadline, limits);
    if (!result) co_return std::unexpected(result.error());
    // url is by now the link of the hop that delivered the body, which makes it the final URL.
    if (!result->location) co_return Downloaded{std::move(result->bytes), std::move(url)};
    // hop equals the number of redirects already followed. With a limit of 10, the redirect in
    // answer 11 is refused; with 0, the first one is.
    if (hop >= limits.max_redirects) co_return std::unexpected(std::string("too many redirects"));
    // The new link passes through parse_url again, so a redirect to a scheme such as ftp is
    // refused there.
    url = resolve_location(url, *result->location);
  }
}

}  // namespace commands
