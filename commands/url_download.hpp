// Downloading a show bundle from a web link for the library's URL import: one GET over HTTP or
// HTTPS (certificates checked against the system's trust store), redirects followed, the whole
// body held in memory up to a size limit, with connect and overall time limits.
//
// A fresh connection per call; nothing is shared or kept. A coroutine on the shared runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

struct DownloadLimits {
  std::size_t max_bytes = std::size_t{512} << 20;  // exactly this much is still allowed
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds overall_timeout{600'000};  // the whole exchange, body included
  int max_redirects = 10;
};

struct Downloaded {
  std::vector<std::uint8_t> bytes;
  std::string final_url;  // after redirects
};

// Failures as the texts the Download error carries: "HTTP 404 Not Found", "file too large", or
// the client's own description of a transport failure.
boost::asio::awaitable<std::expected<Downloaded, std::string>> download_url(std::string url,
                                                                            DownloadLimits limits = {});

// The last segment of the URL's path when the path starts with "/" and the segment is not empty
// (percent escapes kept); "download.lfshow" otherwise.
std::string download_file_name(std::string_view url);

// "HTTP " + the code + " " + its standard reason phrase ("<unknown status code>" for none).
std::string http_status_text(unsigned status);

}  // namespace commands
