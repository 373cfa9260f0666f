// The asynchronous glue: the commands on single props and on many, adding a prop by address,
// opening a show, importing a show from a local file, and the diagnostics snapshot.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "bundle/archive.hpp"
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_args.hpp"
#include "commands/core_commands.hpp"
#include "commands/picked_file.hpp"
#include "commands/raw_bytes.hpp"
#include "controller/command.hpp"
#include "controller/controller.hpp"
#include "controller/props_http.hpp"
#include "controller/status_records.hpp"
#include "core/core.hpp"
#include "core/diagnostics.hpp"
#include "core/preflight.hpp"
#include "core/session.hpp"
#include "library/show_library.hpp"
#include "library/show_summary.hpp"
#include "net/address.hpp"
#include "net/http_download.hpp"
#include "net/url.hpp"
#include "propapi/device_http.hpp"
#include "proto/mac.hpp"
#include "proto/wire.hpp"
#include "provision/ble_link.hpp"
#include "runtime/blocking.hpp"

namespace commands {

namespace {

using boost::asio::awaitable;
using nlohmann::json;

// The self-test answer of a prop that passed (app_info reports the same text).
constexpr std::string_view kSelftestPass = "ok 70d00249";
constexpr std::uint16_t kIdentifyMs = 3000;
constexpr std::uint32_t kIdentifyColor = 0xFF8F2E;
constexpr std::size_t kNameLimit = 32;
constexpr std::uint8_t kHighestTestMode = 3;
// Used by add_by_ip when the call names no port.
constexpr std::uint16_t kDefaultHttpPort = 80;
// The stored name when neither the link nor the path yields one.
constexpr std::string_view kImportPathDefaultName = "show.lfshow";

// `name` trimmed, then cut to at most 32 bytes on a character boundary.
std::string prop_name(std::string_view given) {
  return std::string(base::trimmed_prefix(given, kNameLimit));
}

// One acknowledged command to the prop named by `mac_text`: its ACK, or the error to answer.
awaitable<glue::Result<controller::CommandAck>> command_one(const core::Core& core, std::string_view mac_text,
                                                            controller::DeviceCommand command) {
  auto handle = core.controller_handle();
  auto mac = proto::parse_mac(mac_text);
  // The address is checked before the network, so a malformed MAC is reported as an unknown device
  // even while the network is down.
  if (!mac) co_return std::unexpected(core::AppError::unknown_device(mac_text));
  if (!handle) co_return std::unexpected(core::AppError::other("the show network is not running"));
  auto ack = co_await controller::send_device_command(handle, *mac, std::move(command));
  // An error here means that no acknowledgement was obtained. A prop that answers with a non-zero
  // status still counts as success at this level; ack_result or device_selftest judges the status.
  if (!ack) co_return std::unexpected(core::AppError::network(ack.error()));
  co_return std::move(*ack);
}

// Success for status 0, else the device's refusal.
glue::Done ack_result(const glue::Result<controller::CommandAck>& ack) {
  if (!ack) return std::unexpected(ack.error());
  if (ack->status == 0) return {};
  // Status 2 with the message "busy" reads: device refused (2): busy.
  return std::unexpected(
      core::AppError::other("device refused (" + std::to_string(ack->status) + "): " + ack->message));
}

// A command that only needs the prop's acknowledgement.
awaitable<glue::Done> acknowledged(const core::Core& core, std::string_view mac,
                                   controller::DeviceCommand command) {
  // `core` and `mac` are only borrowed while this waits. The commands below await it directly and
  // hold the shared pointer in their own frame, which keeps the core alive; a detached start would
  // lose that.
  const glue::Result<controller::CommandAck> ack = co_await command_one(core, mac, std::move(command));
  co_return ack_result(ack);
}

awaitable<std::uint64_t> flash(const core::Core& core, const FlashArgs& args) {
  auto handle = core.controller_handle();
  // A network that is not running counts as zero acknowledgements, not as an error, unlike in
  // command_one.
  if (!handle) co_return 0;
  const std::vector<std::string> texts = args.macs;
  // Drops everything above the low 24 bits: 0x12FF8F2E is sent as 0xFF8F2E.
  const std::uint32_t rgb = args.color & 0xFFFFFFU;
  const std::size_t acknowledged = co_await controller::devices_flash(handle, texts, args.duration_ms, rgb);
  co_return acknowledged;
}

awaitable<glue::Result<controller::DeviceRow>> add_by_ip(core::Core& core, const AddIpArgs& args) {
  auto ip = net::IpAddress::parse(base::trim_unicode_whitespace(args.ip));
  // Parsing ignores surrounding whitespace, but the error quotes the text as the caller gave it.
  if (!ip) co_return std::unexpected(core::AppError::other("invalid IP address " + args.ip));
  const std::uint16_t http_port = args.http_port.value_or(kDefaultHttpPort);
  auto handle = core.controller_handle();
  if (!handle) co_return std::unexpected(core::AppError::other("the show network is not running"));
  const net::HttpClient client = co_await controller::controller_http_client(*handle);
  const net::SocketAddress address = ip->with_port(http_port);
  // The prop is asked over HTTP first, because its answer supplies the MAC that the table entry
  // needs. If it does not answer, nothing is added.
  auto info = co_await propapi::get_device_info(address, client);
  if (!info) co_return std::unexpected(core::AppError::network(info.error()));
  // This MAC comes from the prop's answer, not from the caller, so it needs parsing and can fail
  // too.
  auto mac = proto::parse_mac(info->mac);
  if (!mac) co_return std::unexpected(core::AppError::unknown_device(info->mac));
  // Must precede the endpoint lookup below. The datagram port is the protocol's fixed one; only
  // the HTTP port can be chosen by the caller.
  controller::controller_add_device_by_ip(*handle, *mac, *ip, proto::kDeviceUdpPort, http_port);
  // A prop that cannot be reached by datagram still stays in the table.
  (void)controller::send_subscribe(*handle, ip->with_port(proto::kDeviceUdpPort));
  // Set whether or not the subscription went out, since its result is ignored.
  core.refresh_now.store(true);
  // Reads the entry back from the controller, so the returned row reflects the table and not just
  // the arguments; a missing entry is answered as an unknown device.
  auto record = controller::controller_device_endpoint(*handle, *mac);
  if (!record) co_return std::unexpected(core::AppError::unknown_device(info->mac));
  // Until its first HELLO the prop's HTTP info names it.
  controller::DeviceInfoTexts texts{info->name, info->fw, info->profile_id, info->pixel_count};
  co_return controller::device_row_of(*record, &texts);
}

// Takes both parameters by value and moves them into the work, so the worker owns its share of the
// core and its own id and does not rely on the caller's variables.
awaitable<glue::Result<library::ShowSummary>> open_show(std::shared_ptr<core::Core> core, std::string id) {
  using Opened = glue::Result<library::ShowSummary>;
  // Opening reads and checks the whole bundle: it runs beside the runtime, not on it.
  auto open = [core = std::move(core), id = std::move(id)](std::stop_token) -> Opened {
    // Turns an exception into an ordinary error answer here, on the worker, so that the command
    // still gets a result to report.
    try {
      return core::open_show_session(*core, id, 0);
    } catch (const std::exception& e) {
      return std::unexpected(core::AppError::other(std::string("opening the show failed: ") + e.what()));
    }
  };
  // Two layers: an empty optional means the worker ended without a result, while a failed opening
  // arrives as the error inside Opened.
  std::optional<Opened> opened = co_await runtime::run_blocking(std::move(open));
  if (!opened) co_return std::unexpected(core::AppError::other("opening the show failed: the worker ended"));
  co_return std::move(*opened);
}

// The regular file at `path`, at most the largest bundle, read on the blocking pool so that the
// task only waits; a task aborted meanwhile stops the read at its next step.
awaitable<std::expected<base::FileBytes, std::string>> read_bundle_file(std::filesystem::path path) {
  auto work = [path = std::move(path)](std::stop_token stop) {
    // The size limit and the stop token go to the reader itself, which ends an oversized or
    // aborted read.
    return base::read_regular_file(path, bundle::kMaxBundleFileBytes, stop);
  };
  auto read = co_await runtime::run_blocking(std::move(work));
  if (!read) co_return std::unexpected(std::string("reading the file failed: the worker ended"));
  // Hands on the reader's own result, so a failed read also leaves through here, as its error
  // text.
  co_return std::move(*read);
}

// The file name an import from `text` is stored under.
std::string import_file_name(std::string_view text) {
  std::optional<std::string> candidate;
  // A link is named by the last segment of its path; any other text is taken as a file system
  // path.
  if (const auto link = link_parts(text)) {
    candidate = net::last_path_segment(link->path);
  } else {
    const std::filesystem::path path{std::string(text)};
    // A path ending in a separator, such as /shows/, has no file name and leaves the candidate
    // empty.
    if (path.has_filename()) {
      candidate.emplace();
      // File names need not be valid UTF-8 on every platform; the lossy conversion keeps such a
      // file importable.
      base::append_utf8_lossy(*candidate, path.filename().string());
    }
  }
  if (!candidate) return std::string(kImportPathDefaultName);
  // Names from links and from paths go through the same decoding. It may leave nothing, so the
  // default is needed a second time.
  std::string name = decode_file_name_header(*candidate);
  return name.empty() ? std::string(kImportPathDefaultName) : name;
}

awaitable<glue::Result<library::ShowEntry>> import_path(core::Core& core, const PathArgs& args) {
  // Derived from the path as given, before it is resolved to a local file.
  const std::string file_name = import_file_name(args.path);
  auto local = local_file_path(args.path);
  if (!local) co_return std::unexpected(core::AppError::io(local.error()));
  auto bytes = co_await read_bundle_file(std::move(*local));
  if (!bytes) co_return std::unexpected(core::AppError::io(bytes.error()));
  // Tested after the read, so an unreadable file is reported before a missing library. The import
  // below dereferences the library and relies on this test.
  if (!core.library) co_return std::unexpected(core::AppError::other("the show library is not available"));
  auto host = core::make_core_show_host(core);
  // The bytes are passed as a view on `bytes`, which stays in this frame during the call. The last
  // argument marks the source; import_url passes "url" instead.
  auto entry = library::import_show_into_library(*core.library, *host, std::span<const std::uint8_t>(*bytes),
                                                 file_name, "file");
  if (!entry) co_return std::unexpected(core::AppError::from_library(entry.error()));
  co_return std::move(*entry);
}

awaitable<glue::Result<library::ShowEntry>> import_url(core::Core& core, const UrlArgs& args) {
  // An own, trimmed copy that stays valid while the download is awaited.
  const std::string url(base::trim_unicode_whitespace(args.url));
  const auto download_error = [](std::string text) {
    return std::unexpected(core::AppError::of(core::AppError::Kind::download, std::move(text)));
  };
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    co_return download_error("only http:// and https:// links are supported");
  auto downloaded = co_await net::download_url(url);
  if (!downloaded) co_return download_error(std::move(downloaded.error()));
  if (!core.library) co_return std::unexpected(core::AppError::other("the show library is not available"));
  // The name comes from the download's final_url, not from the text the caller gave, so the two
  // may differ.
  const std::string file_name = net::download_file_name(downloaded->final_url);
  auto host = core::make_core_show_host(core);
  auto entry = library::import_show_into_library(*core.library, *host, downloaded->bytes, file_name, "url");
  if (!entry) co_return std::unexpected(core::AppError::from_library(entry.error()));
  co_return std::move(*entry);
}

}  // namespace

// The table's entries for these commands (dispatch.cpp).
namespace glue {

// The coroutines below name every argument of an awaited call: g++ 12 can miscompile a temporary
// made inside a co_await expression.
awaitable<Done> device_identify(std::shared_ptr<core::Core> core, const MacArgs& args) {
  controller::DeviceCommand command = proto::CmdArgs::Identify{kIdentifyMs, kIdentifyColor};
  const Done done = co_await acknowledged(*core, args.mac, std::move(command));
  co_return done;
}
awaitable<Done> device_reboot(std::shared_ptr<core::Core> core, const MacArgs& args) {
  // Success means that the prop acknowledged the command, not that it has come back up.
  controller::DeviceCommand command = proto::CmdArgs::Reboot{};
  const Done done = co_await acknowledged(*core, args.mac, std::move(command));
  co_return done;
}
awaitable<Done> device_test(std::shared_ptr<core::Core> core, const DeviceTestArgs& args) {
  // A mode that is too high is lowered, not refused: 7 is sent as 3.
  controller::DeviceCommand command = proto::CmdArgs::Test{std::min(args.mode, kHighestTestMode)};
  const Done done = co_await acknowledged(*core, args.mac, std::move(command));
  co_return done;
}
awaitable<Done> device_rename(std::shared_ptr<core::Core> core, const DeviceRenameArgs& args) {
  // The name is checked before the MAC.
  std::string new_name = prop_name(args.name);
  // Tested after trimming, so a name made only of whitespace is refused as well.
  if (new_name.empty()) co_return std::unexpected(core::AppError::other("name must not be empty"));
  controller::DeviceCommand command = proto::CmdArgs::SetName{std::move(new_name)};
  const Done done = co_await acknowledged(*core, args.mac, std::move(command));
  co_return done;
}
// The Improv props in range: a scan of `timeoutMs` (absent: 5 s; clamped to 1..30 s).
awaitable<Result<std::vector<provision::BleScanRow>>> ble_scan(std::shared_ptr<core::Core> core,
                                                               const TimeoutArgs& args) {
  // Passed on unchanged, none included; the default and the limits are applied by
  // provision::ble_scan, not here.
  const std::optional<std::uint32_t> timeout = args.timeout_ms;
  Result<std::vector<provision::BleScanRow>> rows = co_await provision::ble_scan(*core, timeout);
  co_return rows;
}
awaitable<Result<SelftestResult>> device_selftest(std::shared_ptr<core::Core> core, const MacArgs& args) {
  controller::DeviceCommand command = proto::CmdArgs::Selftest{};
  const Result<controller::CommandAck> ack = co_await command_one(*core, args.mac, std::move(command));
  // Only a missing acknowledgement fails the command. A prop that reports a fault is a successful
  // answer with `pass` false.
  if (!ack) co_return std::unexpected(ack.error());
  // Both conditions are needed: the expected text with status 1 does not pass. Whitespace around
  // the message is ignored for the comparison but kept in the answer.
  const bool pass = ack->status == 0 && base::trim_unicode_whitespace(ack->message) == kSelftestPass;
  co_return SelftestResult{ack->message, pass};
}
awaitable<std::uint64_t> devices_flash(std::shared_ptr<core::Core> core, const FlashArgs& args) {
  // The number of acknowledgements, which is also 0 when the network is not running.
  const std::uint64_t acknowledged = co_await flash(*core, args);
  co_return acknowledged;
}
awaitable<Result<controller::DeviceRow>> device_add_ip(std::shared_ptr<core::Core> core,
                                                       const AddIpArgs& args) {
  Result<controller::DeviceRow> row = co_await add_by_ip(*core, args);
  co_return row;
}
awaitable<Result<library::ShowSummary>> show_open(std::shared_ptr<core::Core> core, const IdArgs& args) {
  // Copied because open_show takes ownership of the id and `args` is a const reference.
  std::string id = args.id;
  Result<library::ShowSummary> summary = co_await open_show(std::move(core), std::move(id));
  co_return summary;
}
awaitable<Result<library::ShowEntry>> library_import_path(std::shared_ptr<core::Core> core,
                                                          const PathArgs& args) {
  Result<library::ShowEntry> entry = co_await import_path(*core, args);
  co_return entry;
}
awaitable<Result<library::ShowEntry>> library_import_url(std::shared_ptr<core::Core> core,
                                                         const UrlArgs& args) {
  Result<library::ShowEntry> entry = co_await import_url(*core, args);
  co_return entry;
}
awaitable<Raw> diagnostics(AppHandle& app, std::shared_ptr<core::Core> core, const NoArgs& /*args*/) {
  json report = core::core_diagnostics(*core);
  // Added on top of the core's report, since the platform state belongs to the app handle and not
  // to the core. A member of that name already in the report would be replaced.
  report["platform"] = app.platform_status();
  co_return report;
}
awaitable<Result<core::SlotUploadResult>> preflight_run(std::shared_ptr<core::Core> core,
                                                        const PreflightArgs& args) {
  // Force has to be asked for: absent or null means false.
  const bool force = args.force.value_or(false);
  // None is passed on as none and stays distinct from an empty list of slots.
  std::optional<std::vector<std::uint32_t>> slots = args.slots;
  auto pusher = core::device_profile_pusher();
  // Gives up this frame's share of the core, so `core` must not be used after this call.
  Result<core::SlotUploadResult> prepared =
      co_await core::prepare_show_on_devices(std::move(core), std::move(slots), force, std::move(pusher));
  co_return prepared;
}

}  // namespace glue

}  // namespace commands
