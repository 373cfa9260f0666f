/*
 * Fetches one URL into memory as a chain of hops. download_url() starts follow() on a new strand;
 * follow() parses the current URL, has fetch_once() connect and run one GET through exchange(),
 * and goes round again while the returned Hop carries a location. The deadline is computed once in
 * follow() and handed down, and before() races the connect step and the exchange step against it.
 * A failure travels up as text in Result and ends the download at once.
 */
#include "net/http_download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "net/await_token.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "runtime/clock.hpp"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;

constexpr std::string_view kDefaultName = "download.lfshow";
constexpr std::string_view kTooLarge = "file too large";
// Caps the memory a reply header can take; a longer header fails in async_read_header with Beast's
// own error text.
constexpr std::size_t kHeaderLimit = 64 * 1024;

template <class T>
using Result = std::expected<T, std::string>;

std::string timed_out(std::chrono::milliseconds limit) {
  return "timed out after " + std::to_string(limit.count()) + " ms";
}

// `op`, unless `clock` reaches `until` first: then `op` is cancelled (its socket operation ends)
// and the answer is the time-out's text.
template <class T>
awaitable<Result<T>> before(runtime::TimerClock& clock, runtime::TimerClock::time_point until,
                            std::chrono::milliseconds limit, awaitable<Result<T>> op) {
  using namespace asio::experimental::awaitable_operators;
  // The race yields whichever side finishes first, and an `op` that ends with an error text counts
  // as finished, so its text passes through index 0. The co_await resumes only when both sides
  // have ended, so the cancelled side no longer uses the caller's stream or URL when the caller
  // destroys them.
  auto first = co_await (std::move(op) || clock.sleep_until(until));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::unexpected(timed_out(limit));
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The outcome of one successful GET: either `location` is set and `bytes` is empty, or `location`
// is none and `bytes` is the file.
struct Hop {
  std::optional<std::string> location;  // a redirect to follow
  std::vector<std::uint8_t> bytes;
};

// Runs on a plain or a TLS stream that is already connected. It sets no time limit itself; the
// caller wraps it in before().
template <class Stream>
awaitable<Result<Hop>> exchange(Stream& stream, const HttpUrl& url, const DownloadOptions& options) {
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, url.host_header);
  request.set(http::field::user_agent, kHttpUserAgent);
  request.set(http::field::accept, "*/*");
  auto [write_error, written] = co_await http::async_write(stream, request, kTuple);
  (void)written;
  if (write_error) co_return std::unexpected(write_error.message());

  beast::flat_buffer buffer;
  http::response_parser<http::vector_body<std::uint8_t>> parser;
  // Beast's default limit for a reply body is far below the default `max_bytes`, so without this
  // line large files would be refused.
  parser.body_limit(options.max_bytes);
  parser.header_limit(kHeaderLimit);
  // The header is read alone so that the status decides whether the body is wanted. `buffer` may
  // already hold the first body bytes, so the body read below must use the same buffer and parser.
  auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  (void)header_bytes;
  // The parser refuses a declared length above the limit while it reads the header.
  if (header_error == http::error::body_limit) co_return std::unexpected(std::string(kTooLarge));
  if (header_error) co_return std::unexpected(header_error.message());
  const auto& head = parser.get();
  const unsigned status = head.result_int();
  if (is_redirect(status)) {
    auto location = head.find(http::field::location);
    // A redirect without a Location falls through to the status check and fails there, a bare 302
    // as "HTTP 302 Found".
    if (location != head.end()) co_return Hop{std::string(location->value()), {}};
  }
  if (status < 200 || status > 299) co_return std::unexpected(http_status_text(status));
  if (auto length = parser.content_length(); length && *length > options.max_bytes)
    co_return std::unexpected(std::string(kTooLarge));
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
  (void)body_bytes;
  if (body_error == http::error::body_limit) co_return std::unexpected(std::string(kTooLarge));
  // A connection that closes before the announced length has arrived ends up here, so a truncated
  // file is not returned as complete.
  if (body_error) co_return std::unexpected(body_error.message());
  co_return Hop{std::nullopt, std::move(parser.get().body())};
}

// Looks the host up and connects `tcp` to the first address that answers.
awaitable<Result<bool>> connect(beast::tcp_stream& tcp, const HttpUrl& url) {
  asio::ip::tcp::resolver resolver(tcp.get_executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (resolve_error) co_return std::unexpected(resolve_error.message());
  auto [connect_error, connected] = co_await tcp.async_connect(endpoints, kTuple);
  (void)connected;
  if (connect_error) co_return std::unexpected(connect_error.message());
  // The value carries no information: Result needs some type, and failure is told by the error
  // side.
  co_return true;
}

awaitable<Result<Hop>> fetch_once(const HttpUrl& url, runtime::TimerClock& clock,
                                  runtime::TimerClock::time_point deadline, const DownloadOptions& options) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The connect step ends at the earlier of its own limit and the overall deadline, and the text
  // names the limit that applied. With 10000 and 600000 ms, a hop begun with 4 s left reports
  // "timed out after 600000 ms", one begun earlier "timed out after 10000 ms".
  const auto connect_until = std::min(deadline, clock.now() + options.connect_timeout);
  const auto connect_limit = connect_until < deadline ? options.connect_timeout : options.overall_timeout;
  if (!url.tls) {
    beast::tcp_stream tcp(executor);
    auto connected = co_await before(clock, connect_until, connect_limit, connect(tcp, url));
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return co_await before(clock, deadline, options.overall_timeout, exchange(tcp, url, options));
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  if (!options.extra_trust_file.empty()) {
    beast::error_code trust_error;
    tls.load_verify_file(options.extra_trust_file, trust_error);
    if (trust_error) co_return std::unexpected("TLS: " + trust_error.message());
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  auto connected =
      co_await before(clock, connect_until, connect_limit, connect(beast::get_lowest_layer(stream), url));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  // The name travels in the first handshake message, so it must be set before async_handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    co_return std::unexpected(std::string("TLS: cannot set the server name"));
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  // Handshake and exchange form one operation so that a single race covers both; the handshake
  // counts against the overall deadline, not the connect limit.
  const auto handshake_and_exchange = [](beast::ssl_stream<beast::tcp_stream>& s, const HttpUrl& u,
                                         const DownloadOptions& o) -> awaitable<Result<Hop>> {
    auto [handshake_error] = co_await s.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (handshake_error) co_return std::unexpected(handshake_error.message());
    co_return co_await exchange(s, u, o);
  };
  co_return co_await before(clock, deadline, options.overall_timeout,
                            handshake_and_exchange(stream, url, options));
}

// Both parameters are taken by value because the coroutine starts later, when the caller's
// arguments may be gone.
awaitable<Result<Downloaded>> follow(std::string url, DownloadOptions options) {
  runtime::TimerClock& clock = options.clock != nullptr ? *options.clock : runtime::system_timer_clock();
  const auto deadline = clock.now() + options.overall_timeout;
  for (int hop = 0;; ++hop) {
    auto parsed = parse_http_url(url);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    auto result = co_await fetch_once(*parsed, clock, deadline, options);
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (!result->location) co_return Downloaded{std::move(result->bytes), std::move(url)};
    // `hop` counts the redirects already followed. With `max_redirects` 10, hops 0 to 9 may
    // redirect and a redirect at hop 10 fails, so at most 11 requests are made; with 0 the first
    // redirect is an error.
    if (hop >= options.max_redirects) co_return std::unexpected(std::string("too many redirects"));
    auto next = resolve_url(url, *result->location);
    if (!next) co_return std::unexpected(std::move(next.error()));
    url = std::move(*next);
  }
}

}  // namespace

std::string http_status_text(unsigned status) {
  return "HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

std::string download_file_name(std::string_view url) {
  const auto parts = parse_uri_parts(url);
  if (!parts) return std::string(kDefaultName);
  auto last = last_path_segment(parts->path);
  return last && !last->empty() ? std::move(*last) : std::string(kDefaultName);
}

awaitable<Result<Downloaded>> download_url(std::string url, DownloadOptions options) {
  // On a strand of its own: a time-out cancels a socket operation from the clock's side of the
  // race, which must not run beside that operation's own steps on another thread.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, follow(std::move(url), std::move(options)), asio::use_awaitable);
}

// Not a coroutine itself: it passes on the other overload's awaitable, whose frame owns both
// arguments.
awaitable<Result<Downloaded>> download_url(std::string url) {
  return download_url(std::move(url), DownloadOptions{});
}

}  // namespace net
