// The glue of the virtual-prop commands: vdev_start and vdev_stop (tasks), vdev_get, vdev_rename
// and vdev_frame (synchronous, on the UI thread) run the virtual prop's operation on the Core
// (core/vdev.hpp) with their argument record and give its status, its frame bytes or its error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/call.hpp"
#include "commands/glue.hpp"
#include "core/app_error.hpp"
#include "records/record.hpp"
#include "sim/vdev.hpp"

namespace core {
class Core;
}

namespace commands {

struct VdevStartArgs {
  std::optional<sim::VdevStartOptions> options;  // absent or null: none
};
inline records::Record describe_record(records::Tag<VdevStartArgs>) {
  static constexpr records::Field kFields[] = {records::field<&VdevStartArgs::options>("options")};
  return {"VdevStartArgs", kFields};
}

struct VdevRenameArgs {
  std::string name;
};
inline records::Record describe_record(records::Tag<VdevRenameArgs>) {
  static constexpr records::Field kFields[] = {records::required<&VdevRenameArgs::name>("name")};
  return {"VdevRenameArgs", kFields};
}

struct VdevFrameArgs {
  std::optional<double> ahead_ms;  // absent or null: 0
};
inline records::Record describe_record(records::Tag<VdevFrameArgs>) {
  static constexpr records::Field kFields[] = {records::field<&VdevFrameArgs::ahead_ms>("aheadMs")};
  return {"VdevFrameArgs", kFields};
}

namespace glue {

boost::asio::awaitable<std::expected<sim::VdevStatus, core::AppError>> vdev_start(
    std::shared_ptr<core::Core> core, const VdevStartArgs& args);
// Resolves null.
boost::asio::awaitable<std::expected<void, core::AppError>> vdev_stop(std::shared_ptr<core::Core> core,
                                                                      const NoArgs& args);
// The status, or null while the prop does not run.
std::optional<sim::VdevStatus> vdev_get(core::Core& core, const NoArgs& args);
std::expected<std::optional<sim::VdevStatus>, core::AppError> vdev_rename(core::Core& core,
                                                                          const VdevRenameArgs& args);
// One encoded frame; zero bytes while the prop does not run.
Bytes vdev_frame(core::Core& core, const VdevFrameArgs& args);

}  // namespace glue

}  // namespace commands
