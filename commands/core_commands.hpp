// The glue of the commands that call the Core's operations: each reads its arguments from the
// call (in the fixed order, stopping at the first error with the plain argument text), runs the
// operation and answers once, with the result's JSON form, raw bytes, or the AppError object.
//
// run_core_sync runs on the calling (UI) thread and has answered when it returns. The async glue
// is one coroutine per call on the shared runtime; it owns the call until it has answered. The
// Core is shared with the task, so it outlives the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "commands/call.hpp"

namespace commands {

// Names whose glue is here (sync and async alike); share_file is among them and takes no Core.
bool is_core_command(std::string_view name);

// share_file: the one command that takes the application handle and no Core.
void run_share_file(const AppHandle& app, Call& call);

void run_core_sync(AppHandle& app, const std::shared_ptr<core::Core>& core, Call& call);
boost::asio::awaitable<void> run_core_async(AppHandle& app, std::shared_ptr<core::Core> core, Call& call);

}  // namespace commands
