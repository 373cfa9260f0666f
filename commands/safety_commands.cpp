/*
 * Passes the safety commands on to the core and fleet operations and shapes their answers. Most
 * are direct calls on the calling thread, and those with nothing to report answer null. Releasing
 * control also sends an ownership event, with or without a controller. The network restart is the
 * one task: it moves blocking work to another thread and reads the network status only after that
 * has succeeded.
 */
#include "commands/safety_commands.hpp"

#include <stop_token>
#include <utility>

#include "commands/core_commands.hpp"
#include "controller/controller.hpp"
#include "core/core.hpp"
#include "core/network_restart.hpp"
#include "core/panic_hook.hpp"
#include "fleet/net_status_records.hpp"
#include "fleet/release_commands.hpp"
#include "runtime/blocking.hpp"

namespace commands {

records::Record describe_record(records::Tag<ConfirmArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ConfirmArgs::confirm>("confirm")};
  return {"ConfirmArgs", kFields};
}

namespace glue {

controller::ControllerStatus safety_release(core::Core& core, const NoArgs&) {
  // The callback holds the Core by reference, so it must not be kept beyond the Core's lifetime.
  const auto emit = [&core] { core::emit_ownership_event(core); };
  // The handle is taken once and held, so the null check and the release below concern the same
  // controller.
  const controller::ControllerHandle c = core.controller_handle();
  if (!c) {
    // No controller, no session to give up: the (empty) view all the same.
    emit();
    return core::core_safety_ownership(core);
  }
  return fleet::safety_release(*c, emit);
}

std::expected<controller::ControllerStatus, core::AppError> safety_take_over(core::Core& core,
                                                                             const ConfirmArgs& args) {
  // The confirm flag is passed on unjudged; the core operation decides what a missing confirmation
  // means.
  return core::core_safety_take_over(core, args.confirm);
}

controller::ControllerStatus safety_ownership(core::Core& core, const NoArgs&) {
  return core::core_safety_ownership(core);
}

core::HealthReport safety_health(core::Core& core, const NoArgs&) {
  return core::core_safety_health(core);
}

std::nullptr_t safety_dmx_safe_now(core::Core& core, const NoArgs&) {
  core::safety_dmx_safe_now(core);
  return nullptr;
}

std::optional<core::SessionView> safety_reattach_offer(core::Core& core, const NoArgs&) {
  return core::core_safety_reattach_offer(core);
}

std::expected<library::ShowSummary, core::AppError> safety_reattach(core::Core& core, const NoArgs&) {
  return core::core_safety_reattach(core);
}

std::nullptr_t safety_reattach_dismiss(core::Core& core, const NoArgs&) {
  core::core_safety_reattach_dismiss(core);
  return nullptr;
}

boost::asio::awaitable<std::expected<controller::PortStatus, core::AppError>> net_restart(
    std::shared_ptr<core::Core> core, const NoArgs& args) {
  // The restart blocks (the old controller's receive thread joined, sockets bound): it runs beside
  // the runtime. Nothing of the runtime is awaited by it, so the pool's stop never waits on a task.
  auto restart = [core](std::stop_token) { return core::restart_network(core); };
  // Two layers of result come back. An empty optional means the job never ran; a filled one holds
  // the restart's own success or error. The job owns a shared pointer to the Core, so the Core
  // outlives it even if this coroutine is gone.
  std::optional<std::expected<void, core::AppError>> restarted =
      co_await runtime::run_blocking(std::move(restart));
  if (!restarted)
    co_return std::unexpected(
        core::AppError::other("the network restart did not run: the program is stopping"));
  // The outer check has to come first, since reading the inner result of an empty optional is
  // undefined.
  if (!*restarted) co_return std::unexpected(std::move(restarted->error()));
  // The status is read after the restart, so it describes the ports as they are now, not those
  // that were closed.
  co_return net_status(*core, args);
}

}  // namespace glue

}  // namespace commands
