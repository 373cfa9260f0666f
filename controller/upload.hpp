// Uploads to props over their HTTP API: a show blob (PUT /api/show) or a firmware image
// (PUT /api/firmware) to one prop, with its key's bearer token, progress events, a check of the
// prop's answer and bounded retries; and show blobs to many props with a bound on how many
// uploads run at once.
//
// Every step is reported on the controller's event channel: UploadStarted per attempt,
// UploadProgressed at most once per 64 KiB sent plus the last byte, UploadFinished once. The body
// is shared with the caller and never copied; the upload drops its reference when it ends.
//
// Coroutines on the shared runtime, run inside the caller's task; any number may run at once.
// Retry waits sleep on the controller's timer clock. Requests go through the controller's shared
// HTTP client (or, without one, a client of the upload's own). Errors are NetError values.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/controller.hpp"
#include "net/net_error.hpp"
#include "propapi/device_replies.hpp"
#include "proto/mac.hpp"

namespace controller {

using UploadBody = std::shared_ptr<const std::vector<std::uint8_t>>;
using UploadOutcome = std::expected<propapi::UploadResponse, net::NetError>;

// The pause before the attempt after attempt `a`: a x 300 ms.
inline constexpr std::chrono::milliseconds kUploadRetryStep{300};
// Progress is reported each time this many more bytes went out, and at the end.
inline constexpr std::uint64_t kUploadProgressStep = 65536;

struct UploadRequest {
  proto::MacAddress mac{};
  UploadKind kind = UploadKind::show;
  UploadBody body;             // null: an empty body
  std::uint32_t build_id = 0;  // show only: sent, and compared with the prop's answer
  bool force = false;          // take it even while playing (a show is then staged)
  std::optional<std::array<std::uint8_t, 64>> signature;  // firmware only
  // Show only: the body's SHA-256 as 64 lowercase hex digits when the caller has it already (a show
  // bundle computes it for every blob it reads), sent as it is; none: the upload computes it.
  std::optional<std::string> sha256;
};

// One upload to one prop, up to `upload_attempts` attempts (0 counts as 1), the prop looked up
// afresh for each. Fails at once with UnknownDevice for a MAC not in the device table. A show
// answer must say ok and, when it names a build id, the requested one ("protocol: device did not
// confirm upload", "protocol: device reports build_id 00000001, expected 00000002"); a firmware
// answer must say ok too (the same first text) and is handed back as it reads. A 4xx answer other than 408
// and 429, and a prop too old for protected mode, end the upload; other failures are retried after a x 300
// ms, the last one too.
boost::asio::awaitable<UploadOutcome> upload_to_device(ControllerHandle c, UploadRequest request);

struct UploadJob {
  proto::MacAddress mac{};
  UploadBody blob;  // this job's own buffer
  std::uint32_t build_id = 0;
  std::optional<std::string> sha256;  // the blob's, when known (see UploadRequest)
};

// A show upload (without force) per job, at most `upload_concurrency` (0 counts as 1) at once: a
// freed place goes to the next job in list order at once. One (mac, outcome) per job, in the order
// the uploads ended. Never fails as a whole.
boost::asio::awaitable<std::vector<std::pair<proto::MacAddress, UploadOutcome>>> upload_show_to_devices(
    ControllerHandle c, std::vector<UploadJob> jobs);

}  // namespace controller
