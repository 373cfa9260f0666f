// Downloading one file from a web link (the library's URL import): one GET over HTTP or HTTPS,
// redirects followed, the whole body held in memory up to a size limit.
//
// Rules: the link is an absolute http or https URL (net/url.hpp reads it); the host is looked up
// by name; HTTPS checks the server's certificate against the system's trust store and the link's
// host name, and names that host in the handshake (SNI). A redirect (301, 302, 303, 307, 308 with
// a Location) is resolved against the link it came from and followed with a new connection, at
// most `max_redirects` times. Two time-outs run on the injected clock: one for each connection
// (name look-up and connect), and one for the whole download, every redirect and the body included.
// The body limit is checked against an announced length before the body is read and against the
// bytes read while reading; exactly `max_bytes` is still allowed.
//
// Unlike the props' HttpClient nothing is pooled or kept: each call makes its own connections and
// TLS context. A coroutine on the shared runtime; start it from any task. The clock must outlive
// the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class TimerClock;
}

namespace net {

struct DownloadOptions {
  std::size_t max_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds overall_timeout{600'000};
  int max_redirects = 10;
  runtime::TimerClock* clock = nullptr;  // the time-outs; null: the system clock
  // A PEM file of further certificate authorities to trust besides the system's (tests); empty:
  // the system's only.
  std::string extra_trust_file;
};

struct Downloaded {
  std::vector<std::uint8_t> bytes;
  std::string final_url;  // after redirects
};

// Failures as the texts a download error carries: "HTTP 404 Not Found", "file too large", "too
// many redirects", "timed out after <ms> ms", the URL reader's texts, or the system's or TLS
// library's own description of a transport failure.
boost::asio::awaitable<std::expected<Downloaded, std::string>> download_url(std::string url,
                                                                            DownloadOptions options);
// With the default options. (An overload, not a default argument: GCC 12 destroys a coroutine's
// defaulted class-type argument wrongly.)
boost::asio::awaitable<std::expected<Downloaded, std::string>> download_url(std::string url);

// The last segment of the URL's path when the path starts with "/" and the segment is not empty
// (percent escapes kept); "download.lfshow" otherwise.
std::string download_file_name(std::string_view url);

// "HTTP " + the code + " " + its standard reason phrase ("<unknown status code>" for none).
std::string http_status_text(unsigned status);

}  // namespace net
