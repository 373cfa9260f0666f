#include "controller/upload.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

#include "controller/props_http.hpp"
#include "crypto/sha256.hpp"
#include "net/http_client.hpp"
#include "propapi/device_http.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_all.hpp"

namespace controller {

namespace {

namespace asio = boost::asio;

const char* kind_name(UploadKind kind) {
  return kind == UploadKind::show ? "Show" : "Firmware";
}

// Whether a failed attempt ends the upload: the prop refused the request itself (4xx but 408 and
// 429), or it cannot take a protected request at all.
bool is_final(const net::NetError& error) {
  if (error.kind() == net::NetError::Kind::FirmwareTooOld) return true;
  if (const auto* device = error.get_if<net::NetError::Device>()) {
    return device->status >= 400 && device->status <= 499 && device->status != 408 && device->status != 429;
  }
  return false;
}

net::NetError protocol(std::string text) {
  return net::NetError(net::NetError::Protocol{std::move(text)});
}

// Sends UploadProgressed at every 64 KiB step and once at the end (the HTTP layer reports the
// last byte both as the last slice goes and after the reply; the end is reported once).
struct ProgressReporter {
  ControllerHandle c;
  std::string mac_text;
  UploadKind kind;
  std::uint64_t last = 0;
  bool ended = false;

  void report(std::uint64_t sent, std::uint64_t total) {
    const bool at_end = sent == total;
    if (at_end ? ended : sent < last + kUploadProgressStep) return;
    ended = at_end;
    last = sent;
    c->emit(event::UploadProgressed{mac_text, kind, sent, total});
  }
};

// One attempt: the PUT and the check of its answer.
asio::awaitable<UploadOutcome> attempt_upload(ControllerHandle c, const UploadRequest& request,
                                              const DeviceRecord& record, const std::string& path,
                                              const propapi::QueryPairs& query, net::HttpClient client) {
  auto reporter = std::make_shared<ProgressReporter>(ProgressReporter{c, record.mac_text, request.kind});
  const auto key = key_for_device(*c, request.mac);
  static const std::vector<std::uint8_t> kEmpty;
  net::SharedBytes body =
      request.body ? net::SharedBytes::of(request.body) : net::SharedBytes{nullptr, kEmpty};
  // Every argument is a named local: temporaries in a co_await expression are not safe here.
  const net::SocketAddress address = record.ip.with_port(record.http_port);
  net::HttpProgressFn progress = [reporter](std::uint64_t sent, std::uint64_t total) {
    reporter->report(sent, total);
  };
  auto reply = co_await propapi::device_put_bytes_authed(address, std::move(client), request.mac, path, query,
                                                         std::move(body), std::move(progress), key);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto response = propapi::deserialize_upload_response_value(*reply);
  if (!response) co_return std::unexpected(protocol(std::move(response.error())));
  // A firmware image the prop did not take is a failed update, whatever else it says.
  if (!response->ok) co_return std::unexpected(protocol("device did not confirm upload"));
  if (request.kind == UploadKind::show && response->build_id && *response->build_id != request.build_id) {
    co_return std::unexpected(protocol(fmt::format("device reports build_id {:08x}, expected {:08x}",
                                                   *response->build_id, request.build_id)));
  }
  co_return std::move(*response);
}

}  // namespace

asio::awaitable<UploadOutcome> upload_to_device(ControllerHandle c, UploadRequest request) {
  const std::string mac_text = proto::format_mac(request.mac);
  const std::uint32_t n = std::max<std::uint32_t>(c->config().upload_attempts, 1);
  const std::span<const std::uint8_t> bytes =
      request.body ? std::span<const std::uint8_t>(*request.body) : std::span<const std::uint8_t>();
  const std::uint64_t total = bytes.size();

  std::string path;
  propapi::QueryPairs query;
  if (request.kind == UploadKind::show) {
    path = "/api/show";
    // Hashing costs about as much as sending the body over loopback; a digest the caller has is
    // used as it is.
    std::string sha256 = request.sha256 ? std::move(*request.sha256) : crypto::sha256_hex(bytes);
    query = {{"sha256", std::move(sha256)}, {"build_id", std::to_string(request.build_id)}};
    if (request.force) query.emplace_back("force", "1");
  } else {
    path = "/api/firmware";
    query = propapi::firmware_upload_query(bytes, request.force, request.signature);
  }
  const net::HttpClient client = co_await controller_http_client(*c);

  std::optional<net::NetError> last_error;
  for (std::uint32_t a = 1; a <= n; ++a) {
    const std::optional<DeviceRecord> record = controller_device_endpoint(*c, request.mac);
    if (!record) {
      last_error = net::NetError(net::NetError::UnknownDevice{mac_text});
      break;
    }
    c->emit(event::UploadStarted{mac_text, request.kind, a, total});
    auto outcome = co_await attempt_upload(c, request, *record, path, query, client);
    if (outcome) {
      request.body.reset();
      c->emit(event::UploadFinished{mac_text, request.kind, true, std::nullopt});
      co_return outcome;
    }
    spdlog::warn("upload {} to {} attempt {} failed: {}", kind_name(request.kind), mac_text, a,
                 net::fmt_net_error(outcome.error()));
    last_error = std::move(outcome.error());
    if (is_final(*last_error)) break;
    runtime::TimerClock& timer = c->timer();
    co_await timer.sleep_until(timer.now() + std::chrono::duration_cast<base::MonoTimeline::duration>(
                                                 kUploadRetryStep * static_cast<std::int64_t>(a)));
  }
  request.body.reset();
  c->emit(event::UploadFinished{mac_text, request.kind, false, net::fmt_net_error(*last_error)});
  co_return std::unexpected(std::move(*last_error));
}

asio::awaitable<std::vector<std::pair<proto::MacAddress, UploadOutcome>>> upload_show_to_devices(
    ControllerHandle c, std::vector<UploadJob> jobs) {
  std::vector<std::pair<proto::MacAddress, UploadOutcome>> results;
  results.reserve(jobs.size());
  const std::size_t bound = std::max<std::size_t>(c->config().upload_concurrency, 1);
  // The uploads run on one strand: `results` needs no lock.
  co_await runtime::for_each_bounded(jobs, bound, [&c, &results](UploadJob& job) -> asio::awaitable<void> {
    UploadRequest request;
    request.mac = job.mac;
    request.kind = UploadKind::show;
    request.body = std::move(job.blob);
    request.build_id = job.build_id;
    request.sha256 = std::move(job.sha256);
    auto outcome = co_await upload_to_device(c, std::move(request));
    results.emplace_back(job.mac, std::move(outcome));
  });
  co_return results;
}

}  // namespace controller
