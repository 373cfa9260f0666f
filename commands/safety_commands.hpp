// The glue of the safety screens' commands: who owns the show on the props, giving it up and taking
// it over, the health of the running show, re-attaching to a show left running on the props, the
// stage outputs' safe state on request, and restarting the show network.
//
// The eight safety commands are sync: glue and operation run on the calling (UI) thread, one at a
// time, and answer before the call returns. The re-attach opens the recorded show there too, so a
// command the page sends right after it acts on the re-attached show. net_restart is a task: the
// restart joins the old controller's receive thread and binds sockets, so it runs on the blocking
// pool, never on a runtime worker.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "commands/glue.hpp"
#include "controller/network_status.hpp"
#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/health.hpp"
#include "core/ownership_ops.hpp"
#include "library/show_summary.hpp"

namespace core {
class Core;
}

namespace commands {

// `confirm` of safety_take_over: a JSON boolean, required.
struct ConfirmArgs {
  bool confirm = false;
};
records::Record describe_record(records::Tag<ConfirmArgs>);

}  // namespace commands

namespace commands::glue {

// Gives the show session up (the props are told by the following beacon rounds), sends
// lf://ownership and answers the ownership view. Never fails.
controller::ControllerStatus safety_release(core::Core& core, const NoArgs& args);
// Refused without confirmation (nothing changes); otherwise claims the session over another
// controller's. Sends a warning line and lf://ownership on success.
std::expected<controller::ControllerStatus, core::AppError> safety_take_over(core::Core& core,
                                                                             const ConfirmArgs& args);
controller::ControllerStatus safety_ownership(core::Core& core, const NoArgs& args);
core::HealthReport safety_health(core::Core& core, const NoArgs& args);
// Runs every registered safe step once, on this thread; with none registered nothing is sent.
std::nullptr_t safety_dmx_safe_now(core::Core& core, const NoArgs& args);
std::optional<core::SessionView> safety_reattach_offer(core::Core& core, const NoArgs& args);
std::expected<library::ShowSummary, core::AppError> safety_reattach(core::Core& core, const NoArgs& args);
// Clears the offer and sends lf://reattach null, also when none was pending.
std::nullptr_t safety_reattach_dismiss(core::Core& core, const NoArgs& args);

// Replaces the running controller by one built from the stored settings (on the blocking pool)
// and answers the port status it runs with; the restart's refusal or start failure otherwise.
boost::asio::awaitable<std::expected<controller::PortStatus, core::AppError>> net_restart(
    std::shared_ptr<core::Core> core, const NoArgs& args);

}  // namespace commands::glue
