/*
 * Fits the virtual prop functions of the core to the form of commands: the core and an argument
 * struct go in, a plain result or an AppError comes out. Start and stop are coroutines that share
 * ownership of the core; the others answer at once on a reference.
 */
#include "commands/vdev_commands.hpp"

#include <utility>

#include "core/core.hpp"
#include "core/vdev.hpp"

namespace commands::glue {

boost::asio::awaitable<std::expected<sim::VdevStatus, core::AppError>> vdev_start(
    std::shared_ptr<core::Core> core, const VdevStartArgs& args) {
  // args is const, so the options are copied here and the copy is moved into the core.
  std::optional<sim::VdevStartOptions> options = args.options;
  auto status = co_await core::vdev_start(std::move(core), std::move(options));
  co_return status;
}

boost::asio::awaitable<std::expected<void, core::AppError>> vdev_stop(std::shared_ptr<core::Core> core,
                                                                      const NoArgs& /*args*/) {
  co_await core::vdev_stop(std::move(core));
  // Stopping reports no failure, so the answer is success in each case.
  co_return std::expected<void, core::AppError>{};
}

std::optional<sim::VdevStatus> vdev_get(core::Core& core, const NoArgs& /*args*/) {
  return core::core_vdev_get(core);
}

std::expected<std::optional<sim::VdevStatus>, core::AppError> vdev_rename(core::Core& core,
                                                                          const VdevRenameArgs& args) {
  return core::core_vdev_rename(core, args.name);
}

// A missing aheadMs counts as 0. When the core has no frame to give, the body is empty instead of
// an error.
Bytes vdev_frame(core::Core& core, const VdevFrameArgs& args) {
  return core::core_vdev_frame(core, args.ahead_ms.value_or(0.0)).value_or(Bytes{});
}

}  // namespace commands::glue
