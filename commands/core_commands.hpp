// The glue of the commands that call the Core's operations, one function per command (the
// command table in dispatch.cpp names each). The sync glue takes its argument record (read before
// it runs) and gives its answer or the AppError it rejects with; it runs on the calling (UI)
// thread. The async glue is the same on the shared runtime: a coroutine per call of its argument
// record that gives the answer or the error; the Core is shared with the task, so it outlives the
// call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "commands/command_args.hpp"
#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/firmware_manifest.hpp"
#include "core/preflight.hpp"
#include "core/status_tables.hpp"
#include "fleet/net_status_records.hpp"
#include "library/show_entry.hpp"
#include "library/show_summary.hpp"
#include "provision/ble_link.hpp"

namespace commands::glue {

template <class T>
using Result = std::expected<T, core::AppError>;
using Done = std::expected<void, core::AppError>;

// Network keys and the port
controller::PortStatus net_status(core::Core& core, const NoArgs& args);
Result<controller::NetworkKeyStatus> net_key_clear(core::Core& core, const NoArgs& args);
Result<controller::NetworkKeyStatus> net_key_generate(core::Core& core, const NoArgs& args);
std::optional<std::string> net_key_reveal(core::Core& core, const NoArgs& args);
Result<controller::NetworkKeyStatus> net_key_set(core::Core& core, const HexArgs& args);
std::vector<fleet::DeviceKeyRow> net_device_keys(core::Core& core, const NoArgs& args);
Result<std::vector<fleet::DeviceKeyRow>> net_device_key_clear(core::Core& core, const MacArgs& args);
Result<std::vector<fleet::DeviceKeyRow>> net_device_key_set(core::Core& core, const MacHexArgs& args);
std::vector<core::FirmwareImageRow> firmware_images(core::Core& core, const NoArgs& args);
std::vector<core::ProfileStatus> profile_statuses(core::Core& core, const NoArgs& args);

// Props
std::vector<controller::DeviceRow> devices_list(core::Core& core, const NoArgs& args);
Result<bool> device_forget(core::Core& core, const MacArgs& args);

// Transport and session
controller::PlaybackState transport_get(core::Core& core, const NoArgs& args);
controller::PlaybackState transport_pause(core::Core& core, const NoArgs& args);
controller::PlaybackState transport_stop(core::Core& core, const NoArgs& args);
Result<controller::PlaybackState> transport_play(core::Core& core, const PlayArgs& args);
controller::PlaybackState transport_seek(core::Core& core, const SeekArgs& args);
Result<controller::PlaybackState> transport_loop(core::Core& core, const LoopArgs& args);
controller::PlaybackState transport_brightness(core::Core& core, const ValueArgs& args);
controller::PlaybackState transport_blackout(core::Core& core, const OnArgs& args);
std::optional<library::ShowSummary> session_get(core::Core& core, const NoArgs& args);
Result<library::ShowSummary> mapping_set(core::Core& core, const MappingSetArgs& args);
Result<library::ShowSummary> mapping_reset(core::Core& core, const NoArgs& args);
Result<library::ShowSummary> mapping_confirm_profile(core::Core& core, const SlotArgs& args);

// Library and shows
Result<std::vector<library::ShowEntry>> library_list(core::Core& core, const NoArgs& args);
Done show_close(core::Core& core, const NoArgs& args);
Result<Bytes> show_slot_lfsb(core::Core& core, const SlotArgs& args);
Result<library::ShowEntry> library_import_bytes(core::Core& core, const Call& call, const NoArgs& args);
Result<library::ShowEntry> library_rename(core::Core& core, const RenameArgs& args);
Done library_delete(core::Core& core, const IdArgs& args);
Result<Bytes> library_bytes(core::Core& core, const IdArgs& args);
// share_file: the one command that takes the application handle and no Core.
Result<bool> share_file(const AppHandle& app, const Call& call, const NoArgs& args);

// UI store
Result<Raw> ui_store_get(core::Core& core, const KeyArgs& args);
Done ui_store_set(core::Core& core, const KeyValueArgs& args);

// The self-test's answer.
struct SelftestResult {
  std::string message;
  bool pass = false;
};
records::Record describe_record(records::Tag<SelftestResult>);

// Async: each a task on the shared runtime, sharing the Core with the call.
boost::asio::awaitable<Done> device_identify(std::shared_ptr<core::Core> core, const MacArgs& args);
boost::asio::awaitable<Done> device_reboot(std::shared_ptr<core::Core> core, const MacArgs& args);
boost::asio::awaitable<Done> device_rename(std::shared_ptr<core::Core> core, const DeviceRenameArgs& args);
boost::asio::awaitable<Result<SelftestResult>> device_selftest(std::shared_ptr<core::Core> core,
                                                               const MacArgs& args);
boost::asio::awaitable<Done> device_test(std::shared_ptr<core::Core> core, const DeviceTestArgs& args);
boost::asio::awaitable<std::uint64_t> devices_flash(std::shared_ptr<core::Core> core, const FlashArgs& args);
boost::asio::awaitable<Result<controller::DeviceRow>> device_add_ip(std::shared_ptr<core::Core> core,
                                                                    const AddIpArgs& args);
boost::asio::awaitable<Result<library::ShowSummary>> show_open(std::shared_ptr<core::Core> core,
                                                               const IdArgs& args);
boost::asio::awaitable<Result<library::ShowEntry>> library_import_path(std::shared_ptr<core::Core> core,
                                                                       const PathArgs& args);
boost::asio::awaitable<Result<library::ShowEntry>> library_import_url(std::shared_ptr<core::Core> core,
                                                                      const UrlArgs& args);
boost::asio::awaitable<Raw> diagnostics(AppHandle& app, std::shared_ptr<core::Core> core, const NoArgs& args);
// The Improv props in range: a scan of `timeoutMs` (absent: 5 s; clamped to 1..30 s).
boost::asio::awaitable<Result<std::vector<provision::BleScanRow>>> ble_scan(std::shared_ptr<core::Core> core,
                                                                            const TimeoutArgs& args);
boost::asio::awaitable<Result<core::SlotUploadResult>> preflight_run(std::shared_ptr<core::Core> core,
                                                                     const PreflightArgs& args);

}  // namespace commands::glue
