/*
 * Reads and changes the keys of the props and updates their firmware, as coroutines over the
 * operations of fleet/. A command takes the controller handle from the Core, is refused when there
 * is none, and copies its arguments before it awaits the operation. The two commands that change
 * keys share with_protect_context, which also demands a key store. ota_update may first copy a
 * picked image into the data folder and read it back; one lock covers that step, because the
 * staged files have fixed names that two calls would otherwise overwrite for each other.
 */
#include "commands/fleet_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <system_error>
#include <utility>

#include "base/file.hpp"
#include "commands/answers.hpp"
#include "commands/picked_file.hpp"
#include "controller/props_http.hpp"
#include "core/net_keys.hpp"
#include "fleet/device_security.hpp"
#include "fleet/protect.hpp"
#include "records/atomic_file.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"

namespace commands {

namespace {

using boost::asio::awaitable;

// The largest firmware image and signature file a call reads.
constexpr std::uint64_t kPickedImageLimit = std::uint64_t{32} << 20;
// 64 shifted left by 10 is 65536 bytes; the image limit above, 32 shifted by 20, is 33554432.
constexpr std::uint64_t kPickedSignatureLimit = std::uint64_t{64} << 10;
constexpr std::string_view kContentPrefix = "content:";
constexpr std::string_view kNotRunningText = "the show network is not running";
constexpr std::string_view kNoKeyStoreText = "the key store is not available";

// Held from the staging of a picked image until the staged image and signature are read back.
runtime::AsyncMutex& staging_lock() {
  // One mutex for the whole process, made on first use. It is an async mutex, so a waiting call
  // suspends its coroutine instead of blocking a runtime thread.
  static runtime::AsyncMutex lock;
  return lock;
}

// Only the io kind keeps its own code; the other kinds become a general error with the same text.
core::AppError firmware_error(const fleet::FirmwareError& error) {
  if (error.kind == fleet::FirmwareError::Kind::io) return core::AppError::io(error.text);
  return core::AppError::other(error.text);
}

// The bytes of the file a picked text names, or the reason they cannot be read.
std::expected<base::FileBytes, std::string> read_picked(std::string_view text, std::uint64_t limit,
                                                        std::stop_token stop) {
  auto path = local_file_path(text);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = base::read_regular_file(*path, limit, std::move(stop));
  if (!bytes) {
    // The reader names the path; the caller names the text it was given.
    const std::string prefix = path->string() + ": ";
    // The path is cut only when the message really starts with it, otherwise the text stays whole.
    // With the path /tmp/a.bin, "/tmp/a.bin: too large" becomes "too large", and stage_and_read
    // then puts the picked text in front.
    std::string reason = std::move(bytes.error());
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return std::unexpected(std::move(reason));
  }
  return bytes;
}

std::expected<void, core::AppError> write_staged(const std::filesystem::path& path,
                                                 const base::FileBytes& bytes) {
  // Serves the image and the signature alike: raw bytes are handed over, although the helper's
  // name speaks of JSON.
  auto written = records::write_json_atomic(path, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  if (!written) return std::unexpected(core::AppError::io(written.error().message()));
  return {};
}

// Copies the picked image and its signature (from `sigPath`, else the one beside the image) into
// `folder`, then reads the staged pair back as the given image. Blocking.
std::expected<fleet::GivenImage, core::AppError> stage_and_read(const std::filesystem::path& folder,
                                                                const OtaArgs& args, std::stop_token stop) {
  // args.image_path must hold a value; ota_update checks that before it starts the staging.
  const std::string& image_text = *args.image_path;
  // Read before the folder is created or written, so a pick that cannot be read leaves an earlier
  // staged pair as it was.
  auto image = read_picked(image_text, kPickedImageLimit, stop);
  if (!image) return std::unexpected(core::AppError::io(image_text + ": " + image.error()));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(core::AppError::io(folder.string() + ": " + ec.message()));
  const std::filesystem::path staged = folder / kStagedImageName;
  if (auto written = write_staged(staged, *image); !written) return std::unexpected(written.error());
  const std::filesystem::path staged_sig = fleet::sig_path_for_image(staged);
  // A signature left by an earlier call would otherwise lie beside the new image and be taken for
  // its own when this pick has none.
  std::filesystem::remove(staged_sig, ec);  // there may be none

  std::optional<std::string> sig_source = args.sig_path;
  // Without a given signature path, /a/fw.bin leads to /a/fw.bin.sig. A content: text is an opaque
  // name, not a path, so adding a suffix would not name the file beside it; such an image counts
  // as unsigned unless sig_path is given.
  if (!sig_source && !image_text.starts_with(kContentPrefix)) sig_source = image_text + ".sig";
  if (sig_source) {
    auto sig = read_picked(*sig_source, kPickedSignatureLimit, stop);
    if (sig) {
      // Once a signature has been read, failing to store it ends the call, even for a derived one;
      // going on would present a signed image as unsigned.
      if (auto written = write_staged(staged_sig, *sig); !written) return std::unexpected(written.error());
    } else if (args.sig_path) {
      // A signature that the caller named has to be readable, so this failure is reported rather
      // than ignored.
      return std::unexpected(core::AppError::other("signature " + *args.sig_path + ": " + sig.error()));
    }  // a derived signature that cannot be read: the image is unsigned
  }
  auto given = fleet::prepare_given_image(staged, std::nullopt);
  if (!given) return std::unexpected(firmware_error(given.error()));
  return std::move(*given);
}

awaitable<std::expected<fleet::GivenImage, core::AppError>> stage_picked_image(AppHandle& app,
                                                                               const OtaArgs& args) {
  using Staged = std::expected<fleet::GivenImage, core::AppError>;
  const std::optional<std::filesystem::path> folder = app.data_dir();
  if (!folder)
    co_return std::unexpected(core::AppError::other("the application data folder is not available"));
  runtime::AsyncMutex::Guard held = co_await staging_lock().lock();
  // The work runs outside this coroutine, so it owns copies of the folder and the arguments
  // instead of referring to them.
  auto work = [folder = *folder, args](std::stop_token stop) -> Staged {
    return stage_and_read(folder, args, std::move(stop));
  };
  std::optional<Staged> staged = co_await runtime::run_blocking(std::move(work));
  // The pair has been read back by now, so the next call may stage its own image while this one
  // goes on to the update.
  held.release();
  // The outer optional is empty when the worker gave no result at all; an error of the staging
  // itself sits inside it and is passed on below.
  if (!staged) co_return std::unexpected(core::AppError::other("staging the image failed: the worker ended"));
  co_return std::move(*staged);
}

// Why the props' keys cannot be changed now, or none.
std::optional<core::AppError> key_change_refusal(const core::Core& core,
                                                 const controller::ControllerHandle& handle) {
  // Tested first, so when both the handle and the key store are missing the caller hears about the
  // network.
  if (!handle) return core::AppError::other(std::string(kNotRunningText));
  if (!core.key_store) return core::AppError::other(std::string(kNoKeyStoreText));
  return std::nullopt;
}

// Runs `op` (a protection command of fleet/) with the controller handle, the Core's key context
// and the shared prop client; the refusal when the keys cannot change now.
template <class T, class Op>
awaitable<std::expected<T, core::AppError>> with_protect_context(std::shared_ptr<core::Core> core, Op op) {
  auto handle = core->controller_handle();
  if (auto refused = key_change_refusal(*core, handle)) co_return std::unexpected(std::move(*refused));
  // keys, like core and op, stays in this coroutine's frame until the operation has ended, so what
  // the context or the task refers to in them remains alive across the awaits.
  core::CoreNetKeys keys(*core);
  fleet::NetKeyContext key_ctx = keys.context();
  // The client has to be fetched before the next statement, which moves the handle away.
  net::HttpClient client = co_await controller::controller_http_client(*handle);
  fleet::ProtectContext ctx{key_ctx, std::move(handle), std::move(client)};
  auto pending = op(std::move(ctx));
  auto result = co_await std::move(pending);
  if (!result) co_return std::unexpected(key_error(result.error()));
  co_return std::move(*result);
}

fleet::BundledFirmware bundled_firmware_of(const core::Core& core) {
  // Without bundled firmware the result stays default-constructed and is no error here, so an
  // update with a picked image can still go on.
  fleet::BundledFirmware firmware;
  if (core.firmware) {
    firmware.manifest = core.firmware->manifest;
    firmware.folder = core.firmware->folder;
  }
  return firmware;
}

}  // namespace

// Pairs each requested address with the first row of that address not yet used. For the request A,
// B, A and the rows B, A1, A2 the result is A1, B, A2. An address without a row adds nothing, and
// a row that nobody asked for is dropped, so the result may be shorter than either list.
std::vector<fleet::OtaResult> ota_rows_in_request_order(const std::vector<std::string>& macs,
                                                        std::vector<fleet::OtaResult> rows) {
  std::vector<fleet::OtaResult> ordered;
  ordered.reserve(rows.size());
  std::vector<bool> taken(rows.size(), false);
  for (const std::string& mac : macs) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // taken is tested before the address, because a used row has been moved from and its mac can
      // no longer be relied on.
      if (taken[i] || rows[i].mac != mac) continue;
      taken[i] = true;
      ordered.push_back(std::move(rows[i]));
      break;
    }
  }
  return ordered;
}

namespace glue {

awaitable<FleetResult<std::vector<fleet::DeviceKeyStatus>>> net_key_statuses(
    std::shared_ptr<core::Core> core, const OptionalMacListArgs& args) {
  auto handle = core->controller_handle();
  if (!handle) co_return std::unexpected(core::AppError::other(std::string(kNotRunningText)));
  net::HttpClient client = co_await controller::controller_http_client(*handle);
  // An absent list is passed on as absent, not turned into an empty one, so the operation can tell
  // the two apart.
  std::optional<std::vector<std::string>> macs = args.macs;
  auto rows = co_await fleet::net_key_statuses(std::move(handle), std::move(client), std::move(macs));
  if (!rows) co_return std::unexpected(key_error(rows.error()));
  co_return std::move(*rows);
}

awaitable<FleetResult<std::vector<fleet::DeviceKeyResult>>> net_protect_devices(
    std::shared_ptr<core::Core> core, const MacListArgs& args) {
  // The list is captured by value, so the operation does not depend on the argument record while
  // it runs.
  auto protect = [macs = args.macs](fleet::ProtectContext ctx) {
    return fleet::net_protect_devices(std::move(ctx), macs);
  };
  auto rows = co_await with_protect_context<std::vector<fleet::DeviceKeyResult>>(std::move(core), protect);
  co_return rows;
}

// Takes the same path as net_protect_devices, so removal too is refused without a key store, even
// when forget_key is false.
awaitable<FleetResult<fleet::KeyRemovalResult>> net_remove_protection(std::shared_ptr<core::Core> core,
                                                                      const RemoveProtectionArgs& args) {
  auto remove = [macs = args.macs, forget = args.forget_key](fleet::ProtectContext ctx) {
    return fleet::net_remove_protection(std::move(ctx), macs, forget);
  };
  auto removed = co_await with_protect_context<fleet::KeyRemovalResult>(std::move(core), remove);
  co_return removed;
}

// Needs the controller but no key store, unlike the commands that change keys.
awaitable<FleetResult<std::vector<fleet::DeviceSecurityRow>>> device_security(
    std::shared_ptr<core::Core> core, const MacListArgs& args) {
  auto handle = core->controller_handle();
  if (!handle) co_return std::unexpected(core::AppError::other(std::string(kNotRunningText)));
  net::HttpClient client = co_await controller::controller_http_client(*handle);
  std::vector<std::string> macs = args.macs;
  auto rows = co_await fleet::device_security(std::move(handle), std::move(client), std::move(macs));
  if (!rows) co_return std::unexpected(key_error(rows.error()));
  co_return std::move(*rows);
}

awaitable<FleetResult<std::vector<fleet::OtaResult>>> ota_update(AppHandle& app,
                                                                 std::shared_ptr<core::Core> core,
                                                                 const OtaArgs& args) {
  std::optional<fleet::GivenImage> given;
  if (args.image_path) {
    auto staged = co_await stage_picked_image(app, args);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    given = std::move(*staged);
  }
  // Taken after the staging, which may wait for the lock and for large files, so the update starts
  // with the handle that is current then.
  auto handle = core->controller_handle();
  if (!handle) co_return std::unexpected(core::AppError::other(std::string(kNotRunningText)));
  const fleet::BundledFirmware firmware = bundled_firmware_of(*core);
  // Kept as a local because it is used twice: for the update, and afterwards to put the rows back
  // in the order of the request.
  std::vector<std::string> macs = args.macs;
  const bool force = args.force.value_or(false);
  std::vector<fleet::OtaResult> ended =
      co_await fleet::ota_update_devices(std::move(handle), firmware, macs, std::move(given), force);
  std::vector<fleet::OtaResult> rows = ota_rows_in_request_order(macs, std::move(ended));
  // Set once the update has ended, whatever the single rows say. The early returns above leave it
  // alone, as no prop was touched.
  core->refresh_now.store(true);
  co_return rows;
}

}  // namespace glue

}  // namespace commands
