// The glue of the props-screen commands that work on many props through fleet/: the key status
// of props, installing and removing the show network's key, the security overview and firmware
// updates. Each is a task of its own on the shared runtime; it clones the controller handle once,
// takes the controller's shared prop client and hands both to its fleet operation, whose rows or
// error it answers. No Core lock is held while a prop is asked.
//
// ota_update stages a picked image (and its signature) as "ota-image.bin" (and
// "ota-image.bin.sig") in the application data folder. Calls that name an image take one lock
// from the staging until the staged image and signature are read back, so that no call sends the
// signature of another call's image.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "fleet/ota.hpp"
#include "fleet/security_records.hpp"
#include "records/record.hpp"

namespace commands {

// The staged copy of a picked firmware image in the application data folder; its signature is
// the same name with ".sig" appended.
inline constexpr std::string_view kStagedImageName = "ota-image.bin";

struct MacListArgs {  // net_protect_devices, device_security
  std::vector<std::string> macs;
};
struct OptionalMacListArgs {  // net_key_statuses: none asks every online prop
  std::optional<std::vector<std::string>> macs;
};
struct RemoveProtectionArgs {
  std::vector<std::string> macs;
  bool forget_key = false;
};
struct OtaArgs {
  std::vector<std::string> macs;
  std::optional<std::string> image_path;
  std::optional<bool> force;
  std::optional<std::string> sig_path;  // read only with an image
};

inline records::Record describe_record(records::Tag<MacListArgs>) {
  static constexpr records::Field kFields[] = {records::required<&MacListArgs::macs>("macs")};
  return {"MacListArgs", kFields};
}
inline records::Record describe_record(records::Tag<OptionalMacListArgs>) {
  static constexpr records::Field kFields[] = {records::field<&OptionalMacListArgs::macs>("macs")};
  return {"OptionalMacListArgs", kFields};
}
inline records::Record describe_record(records::Tag<RemoveProtectionArgs>) {
  using R = RemoveProtectionArgs;
  static constexpr records::Field kFields[] = {records::required<&R::macs>("macs"),
                                               records::required<&R::forget_key>("forgetKey")};
  return {"RemoveProtectionArgs", kFields};
}
inline records::Record describe_record(records::Tag<OtaArgs>) {
  static constexpr records::Field kFields[] = {
      records::required<&OtaArgs::macs>("macs"), records::field<&OtaArgs::image_path>("imagePath"),
      records::field<&OtaArgs::force>("force"), records::field<&OtaArgs::sig_path>("sigPath")};
  return {"OtaArgs", kFields};
}

// The rows of `rows` (as the updates ended) in the order of `macs`; a MAC given twice takes its
// rows in turn.
std::vector<fleet::OtaResult> ota_rows_in_request_order(const std::vector<std::string>& macs,
                                                        std::vector<fleet::OtaResult> rows);

namespace glue {

template <class T>
using FleetResult = std::expected<T, core::AppError>;

boost::asio::awaitable<FleetResult<std::vector<fleet::DeviceKeyStatus>>> net_key_statuses(
    std::shared_ptr<core::Core> core, const OptionalMacListArgs& args);
boost::asio::awaitable<FleetResult<std::vector<fleet::DeviceKeyResult>>> net_protect_devices(
    std::shared_ptr<core::Core> core, const MacListArgs& args);
boost::asio::awaitable<FleetResult<fleet::KeyRemovalResult>> net_remove_protection(
    std::shared_ptr<core::Core> core, const RemoveProtectionArgs& args);
boost::asio::awaitable<FleetResult<std::vector<fleet::DeviceSecurityRow>>> device_security(
    std::shared_ptr<core::Core> core, const MacListArgs& args);
boost::asio::awaitable<FleetResult<std::vector<fleet::OtaResult>>> ota_update(
    AppHandle& app, std::shared_ptr<core::Core> core, const OtaArgs& args);

}  // namespace glue

}  // namespace commands
