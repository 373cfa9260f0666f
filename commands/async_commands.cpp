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
#include "commands/core_commands.hpp"
#include "commands/raw_bytes.hpp"
#include "controller/command.hpp"
#include "controller/controller.hpp"
#include "controller/props_http.hpp"
#include "controller/status_records.hpp"
#include "core/core.hpp"
#include "core/diagnostics.hpp"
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
constexpr std::uint16_t kDefaultHttpPort = 80;
constexpr std::string_view kImportPathDefaultName = "show.lfshow";

// `name` trimmed, then cut to at most 32 bytes on a character boundary.
std::string prop_name(std::string_view given) {
  return std::string(base::trimmed_prefix(given, kNameLimit));
}

// One acknowledged command to the prop named by `mac_text`: the ACK, or the answer already given.
awaitable<std::optional<controller::CommandAck>> command_one(core::Core& core, Call& call,
                                                             std::string_view mac_text,
                                                             controller::DeviceCommand command) {
  auto handle = core.controller_handle();
  auto mac = proto::parse_mac(mac_text);
  if (!mac) {
    reject_app_error(*call.answer, core::AppError::unknown_device(mac_text));
    co_return std::nullopt;
  }
  if (!handle) {
    reject_app_error(*call.answer, core::AppError::other("the show network is not running"));
    co_return std::nullopt;
  }
  auto ack = co_await controller::send_device_command(handle, *mac, std::move(command));
  if (!ack) {
    reject_app_error(*call.answer, core::AppError::network(ack.error()));
    co_return std::nullopt;
  }
  co_return std::move(*ack);
}

// Success for status 0, else the device's refusal.
void answer_ack(Call& call, const controller::CommandAck& ack) {
  if (ack.status == 0) return call.answer->resolve(nullptr);
  reject_app_error(*call.answer, core::AppError::other("device refused (" + std::to_string(ack.status) +
                                                       "): " + ack.message));
}

awaitable<void> single_prop_command(core::Core& core, Call& call) {
  const std::string_view name = call.command;
  auto mac = read_string_command_arg(call, "mac");
  if (!mac) co_return reject_arg(call, mac.error());
  // Built before the await: no temporary lives across it.
  controller::DeviceCommand command = proto::CmdArgs::Reboot{};
  if (name == "device_identify") {
    command = proto::CmdArgs::Identify{kIdentifyMs, kIdentifyColor};
  } else if (name == "device_test") {
    auto mode = read_u8_arg(call, "mode");
    if (!mode) co_return reject_arg(call, mode.error());
    command = proto::CmdArgs::Test{std::min(*mode, kHighestTestMode)};
  } else if (name == "device_selftest") {
    command = proto::CmdArgs::Selftest{};
  } else if (name == "device_rename") {
    auto given = read_string_command_arg(call, "name");
    if (!given) co_return reject_arg(call, given.error());
    // The name is checked before the MAC.
    std::string new_name = prop_name(*given);
    if (new_name.empty())
      co_return reject_app_error(*call.answer, core::AppError::other("name must not be empty"));
    command = proto::CmdArgs::SetName{std::move(new_name)};
  }
  const std::string mac_text = std::move(*mac);
  std::optional<controller::CommandAck> ack = co_await command_one(core, call, mac_text, command);
  if (!ack) co_return;
  if (name != "device_selftest") co_return answer_ack(call, *ack);
  json result = json::object();
  result["message"] = ack->message;
  result["pass"] = ack->status == 0 && base::trim_unicode_whitespace(ack->message) == kSelftestPass;
  call.answer->resolve(result);
}

awaitable<void> devices_flash(core::Core& core, Call& call) {
  auto macs = read_string_list_arg(call, "macs");
  if (!macs) co_return reject_arg(call, macs.error());
  auto duration = read_u32_arg(call, "durationMs");
  if (!duration) co_return reject_arg(call, duration.error());
  auto color = read_u32_arg(call, "color");
  if (!color) co_return reject_arg(call, color.error());
  auto handle = core.controller_handle();
  std::size_t acknowledged = 0;
  if (handle) {
    std::vector<std::string> texts = std::move(*macs);
    const std::uint32_t rgb = *color & 0xFFFFFFU;
    acknowledged = co_await controller::devices_flash(handle, texts, *duration, rgb);
  }
  call.answer->resolve(acknowledged);
}

awaitable<void> device_add_ip(core::Core& core, Call& call) {
  auto ip_text = read_string_command_arg(call, "ip");
  if (!ip_text) co_return reject_arg(call, ip_text.error());
  auto port = read_optional_u16_arg(call, "httpPort");
  if (!port) co_return reject_arg(call, port.error());
  auto ip = net::IpAddress::parse(base::trim_unicode_whitespace(*ip_text));
  if (!ip) co_return reject_app_error(*call.answer, core::AppError::other("invalid IP address " + *ip_text));
  const std::uint16_t http_port = port->value_or(kDefaultHttpPort);
  auto handle = core.controller_handle();
  if (!handle)
    co_return reject_app_error(*call.answer, core::AppError::other("the show network is not running"));
  const net::HttpClient client = co_await controller::controller_http_client(*handle);
  const net::SocketAddress address = ip->with_port(http_port);
  auto info = co_await propapi::get_device_info(address, client);
  if (!info) co_return reject_app_error(*call.answer, core::AppError::network(info.error()));
  auto mac = proto::parse_mac(info->mac);
  if (!mac) co_return reject_app_error(*call.answer, core::AppError::unknown_device(info->mac));
  controller::controller_add_device_by_ip(*handle, *mac, *ip, proto::kDeviceUdpPort, http_port);
  // A prop that cannot be reached by datagram still stays in the table.
  (void)controller::send_subscribe(*handle, ip->with_port(proto::kDeviceUdpPort));
  core.refresh_now.store(true);
  auto record = controller::controller_device_endpoint(*handle, *mac);
  if (!record) co_return reject_app_error(*call.answer, core::AppError::unknown_device(info->mac));
  // Until its first HELLO the prop's HTTP info names it.
  controller::DeviceInfoTexts texts{info->name, info->fw, info->profile_id, info->pixel_count};
  resolve_record(*call.answer, controller::device_row_of(*record, &texts));
}

awaitable<void> show_open(const std::shared_ptr<core::Core>& core, Call& call) {
  auto id = read_string_command_arg(call, "id");
  if (!id) co_return reject_arg(call, id.error());
  using Opened = std::expected<library::ShowSummary, core::AppError>;
  // Opening reads and checks the whole bundle: it runs beside the runtime, not on it.
  auto open = [core, id = std::move(*id)](std::stop_token) -> Opened {
    try {
      return core::open_show_session(*core, id, 0);
    } catch (const std::exception& e) {
      return std::unexpected(core::AppError::other(std::string("opening the show failed: ") + e.what()));
    }
  };
  std::optional<Opened> opened = co_await runtime::run_blocking(std::move(open));
  if (!opened)
    co_return reject_app_error(*call.answer,
                               core::AppError::other("opening the show failed: the worker ended"));
  answer_result(*call.answer, *opened);
}

// `text` as a link: an absolute URI whose scheme has two or more characters (so "C:\x" and "C:/x"
// are paths); none for a plain path.
std::optional<net::UriParts> link_parts(std::string_view text) {
  auto parts = net::parse_uri_parts(text);
  if (!parts || parts->scheme.size() < 2) return std::nullopt;
  return parts;
}

// The file a path or file: link names, when it names a local file; the refusal otherwise.
std::expected<std::filesystem::path, std::string> local_file_path(std::string_view text) {
  const auto link = link_parts(text);
  if (!link) return std::filesystem::path{std::string(text)};
  if (base::ascii_lower(link->scheme) != "file")
    return std::unexpected("unsupported link scheme " + base::quote_text(link->scheme));
  if (link->authority && !link->authority->empty() && *link->authority != "localhost")
    return std::unexpected("file link on another host: " + *link->authority);
  return std::filesystem::path{percent_decode(link->path)};
}

// The regular file at `path`, at most the largest bundle, read on the blocking pool so that the
// task only waits; a task aborted meanwhile stops the read at its next step.
awaitable<std::expected<base::FileBytes, std::string>> read_bundle_file(std::filesystem::path path) {
  auto work = [path = std::move(path)](std::stop_token stop) {
    return base::read_regular_file(path, bundle::kMaxBundleFileBytes, stop);
  };
  auto read = co_await runtime::run_blocking(std::move(work));
  if (!read) co_return std::unexpected(std::string("reading the file failed: the worker ended"));
  co_return std::move(*read);
}

// The file name an import from `text` is stored under.
std::string import_file_name(std::string_view text) {
  std::optional<std::string> candidate;
  if (const auto link = link_parts(text)) {
    candidate = net::last_path_segment(link->path);
  } else {
    const std::filesystem::path path{std::string(text)};
    if (path.has_filename()) {
      candidate.emplace();
      base::append_utf8_lossy(*candidate, path.filename().string());
    }
  }
  if (!candidate) return std::string(kImportPathDefaultName);
  std::string name = decode_file_name_header(*candidate);
  return name.empty() ? std::string(kImportPathDefaultName) : name;
}

awaitable<void> library_import_path(core::Core& core, Call& call) {
  auto path = read_string_command_arg(call, "path");
  if (!path) co_return reject_arg(call, path.error());
  const std::string file_name = import_file_name(*path);
  auto local = local_file_path(*path);
  if (!local) co_return reject_app_error(*call.answer, core::AppError::io(local.error()));
  auto bytes = co_await read_bundle_file(std::move(*local));
  if (!bytes) co_return reject_app_error(*call.answer, core::AppError::io(bytes.error()));
  if (!core.library)
    co_return reject_app_error(*call.answer, core::AppError::other("the show library is not available"));
  auto host = core::make_core_show_host(core);
  answer_result(*call.answer,
                library::import_show_into_library(*core.library, *host, std::span<const std::uint8_t>(*bytes),
                                                  file_name, "file"));
}

awaitable<void> library_import_url(core::Core& core, Call& call) {
  auto given = read_string_command_arg(call, "url");
  if (!given) co_return reject_arg(call, given.error());
  const std::string url(base::trim_unicode_whitespace(*given));
  const auto download_error = [&](std::string text) {
    reject_app_error(*call.answer, core::AppError::of(core::AppError::Kind::download, std::move(text)));
  };
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    co_return download_error("only http:// and https:// links are supported");
  auto downloaded = co_await net::download_url(url);
  if (!downloaded) co_return download_error(std::move(downloaded.error()));
  if (!core.library)
    co_return reject_app_error(*call.answer, core::AppError::other("the show library is not available"));
  const std::string file_name = net::download_file_name(downloaded->final_url);
  auto host = core::make_core_show_host(core);
  answer_result(*call.answer,
                library::import_show_into_library(*core.library, *host, downloaded->bytes, file_name, "url"));
}

void diagnostics(AppHandle& app, core::Core& core, Call& call) {
  json report = core::core_diagnostics(core);
  report["platform"] = app.platform_status();
  call.answer->resolve(report);
}

}  // namespace

// The table's entries for these commands (dispatch.cpp).
namespace glue {

awaitable<void> single_prop_command(core::Core& core, Call& call) {
  return commands::single_prop_command(core, call);
}
awaitable<void> devices_flash(core::Core& core, Call& call) {
  return commands::devices_flash(core, call);
}
awaitable<void> device_add_ip(core::Core& core, Call& call) {
  return commands::device_add_ip(core, call);
}
awaitable<void> ble_scan(core::Core& core, Call& call) {
  auto timeout = read_optional_u32_arg(call, "timeoutMs");
  if (!timeout) co_return reject_arg(call, timeout.error());
  answer_result(*call.answer, co_await provision::ble_scan(core, *timeout));
}
awaitable<void> show_open(const std::shared_ptr<core::Core>& core, Call& call) {
  return commands::show_open(core, call);
}
awaitable<void> library_import_path(core::Core& core, Call& call) {
  return commands::library_import_path(core, call);
}
awaitable<void> library_import_url(core::Core& core, Call& call) {
  return commands::library_import_url(core, call);
}
void diagnostics(AppHandle& app, core::Core& core, Call& call) {
  commands::diagnostics(app, core, call);
}

}  // namespace glue

}  // namespace commands
