#include "commands/core_commands.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/raw_bytes.hpp"
#include "controller/status_records.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"
#include "core/firmware_manifest.hpp"
#include "core/net_keys.hpp"
#include "core/session.hpp"
#include "core/status_tables.hpp"
#include "core/transport_ops.hpp"
#include "fleet/net_status_records.hpp"
#include "library/show_host.hpp"
#include "library/show_library.hpp"
#include "library/show_summary.hpp"
#include "library/ui_store.hpp"

namespace commands {

void reject_app_error(Answer& answer, const core::AppError& error) {
  answer.reject(core::serialize_app_error(error));
}
void reject_app_error(Answer& answer, const library::LibraryError& error) {
  reject_app_error(answer, core::AppError::from_library(error));
}
void reject_app_error(Answer& answer, const fleet::KeyCommandError& error) {
  reject_app_error(answer, key_error(error));
}

core::AppError key_error(const fleet::KeyCommandError& error) {
  if (error.kind == fleet::KeyCommandError::Kind::unknown_device)
    return core::AppError::unknown_device(error.text);
  return core::AppError::other(error.text);
}

namespace {

constexpr std::array kSyncNames = {
    "net_status",           "net_key_clear",        "net_key_reveal",     "net_key_generate",
    "transport_pause",      "library_import_bytes", "devices_list",       "device_forget",
    "net_key_set",          "net_device_key_clear", "net_device_key_set", "net_device_keys",
    "firmware_images",      "profile_statuses",     "show_close",         "show_slot_lfsb",
    "library_list",         "library_rename",       "library_delete",     "library_bytes",
    "share_file",           "session_get",          "transport_play",     "transport_stop",
    "transport_seek",       "transport_loop",       "transport_get",      "transport_blackout",
    "transport_brightness", "ui_store_get",         "ui_store_set",
};

constexpr std::array kAsyncNames = {
    "device_add_ip",       "device_identify",    "device_reboot", "device_rename",
    "device_selftest",     "device_test",        "devices_flash", "show_open",
    "library_import_path", "library_import_url", "diagnostics",
};

constexpr std::string_view kImportDefaultName = "show.lfshow";
constexpr std::string_view kShareDefaultName = "lumaforge.bin";
constexpr std::string_view kShareDefaultMime = "application/octet-stream";

// The library, or the error that it could not be opened at start-up.
library::ShowLibrary* library_of(core::Core& core, Call& call) {
  if (!core.library)
    reject_app_error(*call.answer, core::AppError::other("the show library is not available"));
  return core.library.get();
}

// The desktop has no share sheet: the file stays in the share folder and nothing is shared.
bool platform_share_file(const std::string& /*path*/, std::string_view /*mime*/,
                         const std::optional<std::string>& /*title*/) {
  return false;
}

void run_key_command(core::Core& core, Call& call) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  const std::string_view name = call.command;
  Answer& answer = *call.answer;
  if (name == "net_status") return resolve_record(answer, fleet::net_status(ctx));
  if (name == "net_key_clear") return answer_result(answer, fleet::net_key_clear(ctx));
  if (name == "net_key_generate") return answer_result(answer, fleet::net_key_generate(ctx));
  if (name == "net_key_reveal") return resolve_record(answer, fleet::net_key_reveal(ctx));
  if (name == "net_device_keys") return resolve_record(answer, fleet::net_device_keys(ctx));
  if (name == "net_key_set") {
    auto hex = read_string_command_arg(call, "hex");
    if (!hex) return reject_arg(call, hex.error());
    return answer_result(answer, fleet::net_key_set(ctx, *hex));
  }
  auto mac = read_string_command_arg(call, "mac");
  if (!mac) return reject_arg(call, mac.error());
  if (name == "net_device_key_clear") return answer_result(answer, fleet::net_device_key_clear(ctx, *mac));
  auto hex = read_optional_string_arg(call, "hex");
  if (!hex) return reject_arg(call, hex.error());
  answer_result(answer, fleet::net_device_key_set(ctx, *mac, *hex));
}

bool is_key_command(std::string_view name) {
  return name == "net_status" || name == "net_key_clear" || name == "net_key_generate" ||
         name == "net_key_reveal" || name == "net_device_keys" || name == "net_key_set" ||
         name == "net_device_key_clear" || name == "net_device_key_set";
}

void run_transport_command(core::Core& core, Call& call) {
  const std::string_view name = call.command;
  Answer& answer = *call.answer;
  if (name == "transport_get") return resolve_record(answer, core::transport_view(core));
  if (name == "transport_pause") return resolve_record(answer, core::core_transport_pause(core));
  if (name == "transport_stop") return resolve_record(answer, core::core_transport_stop(core));
  if (name == "transport_play") {
    auto from = read_optional_f64_arg(call, "fromMs");
    if (!from) return reject_arg(call, from.error());
    auto countdown = read_optional_u32_arg(call, "countdownS");
    if (!countdown) return reject_arg(call, countdown.error());
    return answer_result(answer, core::core_transport_play(core, *from, *countdown));
  }
  if (name == "transport_seek") {
    auto ms = read_f64_arg(call, "ms");
    if (!ms) return reject_arg(call, ms.error());
    return resolve_record(answer, core::core_transport_seek(core, *ms));
  }
  if (name == "transport_loop") {
    auto start = read_optional_u32_arg(call, "startMs");
    if (!start) return reject_arg(call, start.error());
    auto end = read_optional_u32_arg(call, "endMs");
    if (!end) return reject_arg(call, end.error());
    // A region needs both ends; either one missing clears the loop.
    if (!*start || !*end)
      return answer_result(answer, core::core_transport_loop(core, std::nullopt, std::nullopt));
    return answer_result(answer, core::core_transport_loop(core, *start, *end));
  }
  if (name == "transport_brightness") {
    auto value = read_f64_arg(call, "value");
    if (!value) return reject_arg(call, value.error());
    return resolve_record(answer, core::core_transport_brightness(core, *value));
  }
  auto on = read_bool_arg(call, "on");  // transport_blackout
  if (!on) return reject_arg(call, on.error());
  resolve_record(answer, core::core_transport_blackout(core, *on));
}

void run_library_command(core::Core& core, Call& call) {
  const std::string_view name = call.command;
  Answer& answer = *call.answer;
  library::ShowLibrary* lib = nullptr;
  if (name == "library_list") {
    if ((lib = library_of(core, call)) == nullptr) return;
    return resolve_record(answer, lib->list_library_entries());
  }
  if (name == "show_close") {
    auto host = core::make_core_show_host(core);
    auto closed = library::close_current_show(*host);
    if (!closed) return reject_app_error(answer, closed.error());
    return answer.resolve(nullptr);
  }
  if (name == "show_slot_lfsb") {
    auto slot = read_u32_arg(call, "slot");
    if (!slot) return reject_arg(call, slot.error());
    auto host = core::make_core_show_host(core);
    auto blob = library::show_slot_lfsb(*host, *slot);
    if (!blob) return reject_app_error(answer, blob.error());
    return answer.resolve_bytes(std::move(*blob));
  }
  if (name == "library_import_bytes") {
    auto bytes = decode_raw_or_b64_body(call.body);
    if (!bytes) return reject_app_error(answer, bytes.error());
    const std::string file_name = file_name_from_headers(call, kImportDefaultName);
    if ((lib = library_of(core, call)) == nullptr) return;
    auto host = core::make_core_show_host(core);
    return answer_result(answer, library::import_show_into_library(*lib, *host, *bytes, file_name, "link"));
  }
  auto id = read_string_command_arg(call, "id");
  if (!id) return reject_arg(call, id.error());
  if (name == "library_rename") {
    auto new_name = read_string_command_arg(call, "name");
    if (!new_name) return reject_arg(call, new_name.error());
    if ((lib = library_of(core, call)) == nullptr) return;
    return answer_result(answer, lib->rename_library_entry(*id, *new_name));
  }
  if ((lib = library_of(core, call)) == nullptr) return;
  if (name == "library_delete") {
    auto host = core::make_core_show_host(core);
    auto deleted = library::delete_library_show(*lib, *host, *id);
    if (!deleted) return reject_app_error(answer, deleted.error());
    return answer.resolve(nullptr);
  }
  auto bytes = lib->read_library_show_bytes(*id);  // library_bytes
  if (!bytes) return reject_app_error(answer, bytes.error());
  answer.resolve_bytes(std::move(*bytes));
}

void run_ui_store_command(core::Core& core, Call& call) {
  auto key = read_string_command_arg(call, "key");
  if (!key) return reject_arg(call, key.error());
  const std::filesystem::path& root = core.options.data_dir;
  if (call.command == "ui_store_get") {
    auto value = library::ui_store_get(root, *key);
    if (!value) return reject_app_error(*call.answer, value.error());
    return call.answer->resolve(*value);
  }
  // The glue's own copy of the value lives for this call only.
  auto value = read_present_value_arg(call, "value");
  if (!value) return reject_arg(call, value.error());
  auto stored = library::ui_store_set(root, *key, *value);
  if (!stored) return reject_app_error(*call.answer, stored.error());
  call.answer->resolve(nullptr);
}

}  // namespace

bool is_core_command(std::string_view name) {
  for (std::string_view n : kSyncNames)
    if (n == name) return true;
  for (std::string_view n : kAsyncNames)
    if (n == name) return true;
  return false;
}

void run_share_file(const AppHandle& app, Call& call) {
  Answer& answer = *call.answer;
  auto bytes = decode_raw_or_b64_body(call.body);
  if (!bytes) return reject_app_error(answer, bytes.error());
  const std::string file_name = file_name_from_headers(call, kShareDefaultName);
  const std::string mime = std::string(usable_header(call, kMimeHeader).value_or(kShareDefaultMime));
  auto cache = app.cache_dir();
  if (!cache) return reject_app_error(answer, core::AppError::other("the cache folder cannot be found"));
  const std::filesystem::path folder = *cache / "share";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // it need not exist
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (ec) return reject_app_error(answer, core::AppError::io(ec));
  const std::filesystem::path target = folder / file_name;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (out) out.close();
    if (!out) {
      const std::error_code write_error(errno != 0 ? errno : EIO, std::generic_category());
      return reject_app_error(answer, core::AppError::io(target.string() + ": " + write_error.message()));
    }
  }
  std::string path_text;
  base::append_utf8_lossy(path_text, target.string());
  answer.resolve(platform_share_file(path_text, mime, read_title_header(call)));
}

void run_core_sync(AppHandle& app, const std::shared_ptr<core::Core>& shared, Call& call) {
  (void)app;
  core::Core& core = *shared;
  const std::string_view name = call.command;
  Answer& answer = *call.answer;
  if (is_key_command(name)) return run_key_command(core, call);
  if (name.starts_with("transport_")) return run_transport_command(core, call);
  if (name.starts_with("library_") || name == "show_close" || name == "show_slot_lfsb")
    return run_library_command(core, call);
  if (name.starts_with("ui_store_")) return run_ui_store_command(core, call);
  if (name == "session_get") return resolve_record(answer, core::core_session_get(core));
  if (name == "devices_list") return resolve_record(answer, core::core_devices_list(core));
  if (name == "device_forget") {
    auto mac = read_string_command_arg(call, "mac");
    if (!mac) return reject_arg(call, mac.error());
    return answer_result(answer, core::core_device_forget(core, *mac));
  }
  if (name == "firmware_images") {
    std::vector<core::FirmwareImageRow> rows;
    if (core.firmware) {
      for (const core::FirmwareImage& image : core.firmware->manifest.images)
        rows.push_back(core::firmware_image_row(image));
    }
    return resolve_record(answer, rows);
  }
  if (name == "profile_statuses") {
    std::vector<core::ProfileStatus> rows;
    {
      std::lock_guard lock(core.profiles_mutex);
      for (const auto& [mac, row] : core.profiles) rows.push_back(row);
    }
    return resolve_record(answer, rows);
  }
  reject_app_error(answer, core::AppError::other("no glue for " + std::string(name)));
}

}  // namespace commands
