/*
 * Carries out the commands that work on the Core, the show library, the network keys and the UI
 * store. Each glue function takes its decoded argument record and returns either a plain value or
 * a Result whose error is an AppError. Most of them forward to one operation; as_app_result turns
 * library and key errors into AppError on the way out, and reject_app_error sends such errors to
 * the page. Commands that use the library directly check that it is there first, since the Core
 * can run without one.
 */
#include "commands/core_commands.hpp"

#include <nlohmann/json.hpp>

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
#include "core/mapping_ops.hpp"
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

// The other overloads convert their error and end here, so every rejection made through them has
// the same serialized shape.
void reject_app_error(Answer& answer, const core::AppError& error) {
  answer.reject(core::serialize_app_error(error));
}
void reject_app_error(Answer& answer, const library::LibraryError& error) {
  reject_app_error(answer, core::AppError::from_library(error));
}
void reject_app_error(Answer& answer, const fleet::KeyCommandError& error) {
  reject_app_error(answer, key_error(error));
}

// Only an unknown device keeps its own kind of AppError. All other kinds become a general error
// that carries just the text, so the page cannot tell them apart by kind.
core::AppError key_error(const fleet::KeyCommandError& error) {
  if (error.kind == fleet::KeyCommandError::Kind::unknown_device)
    return core::AppError::unknown_device(error.text);
  return core::AppError::other(error.text);
}

namespace {

// Fallbacks for a call whose headers give no usable file name or MIME type.
constexpr std::string_view kImportDefaultName = "show.lfshow";
constexpr std::string_view kShareDefaultName = "lumaforge.bin";
constexpr std::string_view kShareDefaultMime = "application/octet-stream";

// These overloads let as_app_result choose the conversion by error type. They must be declared
// above it: the error types live in other namespaces, so argument-dependent lookup would not find
// an overload added further down.
core::AppError app_error_of(const library::LibraryError& error) {
  return core::AppError::from_library(error);
}
core::AppError app_error_of(const fleet::KeyCommandError& error) {
  return key_error(error);
}

// An operation's result with its error as the AppError the command rejects with.
template <class T, class E>
std::expected<T, core::AppError> as_app_result(std::expected<T, E> result) {
  if (!result) return std::unexpected(app_error_of(result.error()));
  // A void result has no value to move out, so success is returned as an empty expected.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // Moved rather than copied, which matters for results that hold a whole file's bytes.
    return std::move(*result);
  }
}

core::AppError library_missing() {
  return core::AppError::other("the show library is not available");
}

}  // namespace

namespace glue {

// The key commands share this pattern: keys is a named local, so it stays alive until the
// operation that uses its context has returned.
controller::PortStatus net_status(core::Core& core, const NoArgs&) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return fleet::net_status(ctx);
}
Result<controller::NetworkKeyStatus> net_key_clear(core::Core& core, const NoArgs&) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return as_app_result(fleet::net_key_clear(ctx));
}
Result<controller::NetworkKeyStatus> net_key_generate(core::Core& core, const NoArgs&) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return as_app_result(fleet::net_key_generate(ctx));
}
std::optional<std::string> net_key_reveal(core::Core& core, const NoArgs&) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return fleet::net_key_reveal(ctx);
}
Result<controller::NetworkKeyStatus> net_key_set(core::Core& core, const HexArgs& args) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return as_app_result(fleet::net_key_set(ctx, args.hex));
}
std::vector<fleet::DeviceKeyRow> net_device_keys(core::Core& core, const NoArgs&) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return fleet::net_device_keys(ctx);
}
Result<std::vector<fleet::DeviceKeyRow>> net_device_key_clear(core::Core& core, const MacArgs& args) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return as_app_result(fleet::net_device_key_clear(ctx, args.mac));
}
// A missing hex goes on as none; this level neither refuses it nor puts another value in its
// place.
Result<std::vector<fleet::DeviceKeyRow>> net_device_key_set(core::Core& core, const MacHexArgs& args) {
  core::CoreNetKeys keys(core);
  fleet::NetKeyContext ctx = keys.context();
  return as_app_result(fleet::net_device_key_set(ctx, args.mac, args.hex));
}

// No firmware gives an empty list, not an error. Rows keep the manifest's order.
std::vector<core::FirmwareImageRow> firmware_images(core::Core& core, const NoArgs&) {
  std::vector<core::FirmwareImageRow> rows;
  if (core.firmware) {
    for (const core::FirmwareImage& image : core.firmware->manifest.images)
      rows.push_back(core::firmware_image_row(image));
  }
  return rows;
}
// The rows are copied under the lock, so the caller gets a snapshot it can use without holding
// profiles_mutex.
std::vector<core::ProfileStatus> profile_statuses(core::Core& core, const NoArgs&) {
  std::vector<core::ProfileStatus> rows;
  std::lock_guard lock(core.profiles_mutex);
  for (const auto& [mac, row] : core.profiles) rows.push_back(row);
  return rows;
}

std::vector<controller::DeviceRow> devices_list(core::Core& core, const NoArgs&) {
  return core::core_devices_list(core);
}
Result<bool> device_forget(core::Core& core, const MacArgs& args) {
  return core::core_device_forget(core, args.mac);
}

// Of the transport commands, only play and loop can be refused; the others answer with a playback
// state and have no error path.
controller::PlaybackState transport_get(core::Core& core, const NoArgs&) {
  return core::transport_view(core);
}
controller::PlaybackState transport_pause(core::Core& core, const NoArgs&) {
  return core::core_transport_pause(core);
}
controller::PlaybackState transport_stop(core::Core& core, const NoArgs&) {
  return core::core_transport_stop(core);
}
Result<controller::PlaybackState> transport_play(core::Core& core, const PlayArgs& args) {
  return core::core_transport_play(core, args.from_ms, args.countdown_s);
}
controller::PlaybackState transport_seek(core::Core& core, const SeekArgs& args) {
  return core::core_transport_seek(core, args.ms);
}
Result<controller::PlaybackState> transport_loop(core::Core& core, const LoopArgs& args) {
  // A region needs both ends; either one missing clears the loop.
  if (!args.start_ms || !args.end_ms) return core::core_transport_loop(core, std::nullopt, std::nullopt);
  // The test above is for presence, not for the number, so a start of 0 is a valid end of the
  // region. The order of the two ends is not compared here.
  return core::core_transport_loop(core, *args.start_ms, *args.end_ms);
}
controller::PlaybackState transport_brightness(core::Core& core, const ValueArgs& args) {
  return core::core_transport_brightness(core, args.value);
}
controller::PlaybackState transport_blackout(core::Core& core, const OnArgs& args) {
  return core::core_transport_blackout(core, args.on);
}
std::optional<library::ShowSummary> session_get(core::Core& core, const NoArgs&) {
  return core::core_session_get(core);
}
Result<library::ShowSummary> mapping_set(core::Core& core, const MappingSetArgs& args) {
  return core::core_mapping_set(core, args.slot, args.mac);
}
Result<library::ShowSummary> mapping_reset(core::Core& core, const NoArgs&) {
  return core::core_mapping_reset(core);
}
Result<library::ShowSummary> mapping_confirm_profile(core::Core& core, const SlotArgs& args) {
  return core::core_mapping_confirm_profile(core, args.slot);
}

Result<std::vector<library::ShowEntry>> library_list(core::Core& core, const NoArgs&) {
  if (!core.library) return std::unexpected(library_missing());
  return core.library->list_library_entries();
}
Done show_close(core::Core& core, const NoArgs&) {
  auto host = core::make_core_show_host(core);
  return as_app_result(library::close_current_show(*host));
}
Result<Bytes> show_slot_lfsb(core::Core& core, const SlotArgs& args) {
  auto host = core::make_core_show_host(core);
  return as_app_result(library::show_slot_lfsb(*host, args.slot));
}
// The body is decoded before the library is looked for, so a malformed body is reported even when
// there is no library.
Result<library::ShowEntry> library_import_bytes(core::Core& core, const Call& call, const NoArgs&) {
  auto bytes = decode_raw_or_b64_body(call.body);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string file_name = file_name_from_headers(call, kImportDefaultName);
  if (!core.library) return std::unexpected(library_missing());
  auto host = core::make_core_show_host(core);
  return as_app_result(library::import_show_into_library(*core.library, *host, *bytes, file_name, "link"));
}
Result<library::ShowEntry> library_rename(core::Core& core, const RenameArgs& args) {
  if (!core.library) return std::unexpected(library_missing());
  return as_app_result(core.library->rename_library_entry(args.id, args.name));
}
// Needs the show host as well as the library, unlike a rename, which touches the library alone.
Done library_delete(core::Core& core, const IdArgs& args) {
  if (!core.library) return std::unexpected(library_missing());
  auto host = core::make_core_show_host(core);
  return as_app_result(library::delete_library_show(*core.library, *host, args.id));
}
Result<Bytes> library_bytes(core::Core& core, const IdArgs& args) {
  if (!core.library) return std::unexpected(library_missing());
  return as_app_result(core.library->read_library_show_bytes(args.id));
}

// Writes the call's bytes to a file of their own in the cache and hands its path to the platform.
// It takes the AppHandle instead of the Core, so it works without one. A result of false means the
// platform did not share the file; failures before that step are rejections.
Result<bool> share_file(const AppHandle& app, const Call& call, const NoArgs&) {
  auto bytes = decode_raw_or_b64_body(call.body);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string file_name = file_name_from_headers(call, kShareDefaultName);
  const std::string mime = std::string(usable_header(call, kMimeHeader).value_or(kShareDefaultMime));
  auto cache = app.cache_dir();
  if (!cache) return std::unexpected(core::AppError::other("the cache folder cannot be found"));
  // A subfolder of its own, so that emptying it below leaves the rest of the cache alone.
  const std::filesystem::path folder = *cache / "share";
  std::error_code ec;
  // Clears out what earlier calls left, so shared files do not pile up; a path handed out before
  // is no longer valid after this. The error_code form does not throw, and its error is dropped.
  std::filesystem::remove_all(folder, ec);  // it need not exist
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the folder already exists.
  if (ec) return std::unexpected(core::AppError::io(ec));
  const std::filesystem::path target = folder / file_name;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Closed by hand because buffered data may reach the disk only now: a full disk can show up
    // here, and the destructor would swallow that failure. The check below covers opening, writing
    // and closing together.
    if (out) out.close();
    if (!out) {
      // EIO stands in when errno is 0, so the message never reports success for a failed write.
      const std::error_code write_error(errno != 0 ? errno : EIO, std::generic_category());
      return std::unexpected(core::AppError::io(target.string() + ": " + write_error.message()));
    }
  }
  // The write used the path as it is; only the copy for the platform is turned into UTF-8 text.
  std::string path_text;
  base::append_utf8_lossy(path_text, target.string());
  // The file stays in the share folder whether or not the platform shares it.
  return app.platform_share_file(path_text, mime, read_title_header(call));
}

// The UI store is found through the data folder, not through core.library, so both store commands
// work without a library.
Result<Raw> ui_store_get(core::Core& core, const KeyArgs& args) {
  return as_app_result(library::ui_store_get(core.options.data_dir, args.key));
}
Done ui_store_set(core::Core& core, const KeyValueArgs& args) {
  // A none value becomes JSON null, which is how the store is told to remove the key.
  return as_app_result(library::ui_store_set(core.options.data_dir, args.key, args.value.value_or(nullptr)));
}

// The fields are listed in the order they are written, so message comes before pass in the answer.
records::Record describe_record(records::Tag<SelftestResult>) {
  static constexpr records::Field kFields[] = {records::field<&SelftestResult::message>("message"),
                                               records::field<&SelftestResult::pass>("pass")};
  return {"SelftestResult", kFields};
}

}  // namespace glue

}  // namespace commands
