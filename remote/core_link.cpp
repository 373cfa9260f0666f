/*
 * Connects the remote-control host to the running Core in both directions. The snapshot, command
 * and key calls first lock the Core through the handle and answer at once when it is gone; a
 * command then runs as a task on the Core's runtime, and its outcome goes back through the
 * caller's callback. Set-list commands read the shared run state under its mutex, while transport
 * commands go straight to the Core. The hooks at the end build the host at start-up, tie its
 * shutdown to the exit steps, and forward gig state changes to it.
 */
#include "remote/core_link.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "core/exit_steps.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/spawn_job.hpp"
#include "gig/status_bundle.hpp"
#include "remote/remote_server.hpp"

namespace remote {

using boost::asio::awaitable;

nlohmann::json CoreRemoteLink::state_snapshot() {
  const auto core = handle_->core();
  if (!core) return nullptr;
  return gig::build_status_bundle(*core);
}

// The callback runs on the calling thread, before this returns, when the Core or its runtime is
// gone, and otherwise from the spawned task. The coroutine lambda takes its data as parameters
// because the closure is a temporary: parameters live in the coroutine frame, captures would
// dangle after the first suspension.
void CoreRemoteLink::execute_remote_command(const RemoteCommand& command,
                                            std::function<void(std::expected<void, std::string>)> done) {
  auto core = handle_->core();
  if (!core || core->loop_runtime == nullptr) {
    done(std::unexpected(std::string(kShuttingDownText)));
    return;
  }
  // Read out before the Core pointer is moved into the task's arguments below.
  runtime::Runtime* rt = core->loop_runtime;
  rt->spawn([](std::shared_ptr<core::Core> c, RemoteCommand cmd,
               std::function<void(std::expected<void, std::string>)> answer) -> awaitable<void> {
    auto outcome = co_await run_remote_command(std::move(c), cmd);
    answer(std::move(outcome));
  }(std::move(core), command, std::move(done)));
}

std::optional<Key32> CoreRemoteLink::network_key() {
  const auto core = handle_->core();
  if (!core) return std::nullopt;
  const auto stored = core->net_key.get();
  if (!stored) return std::nullopt;
  return stored->key;
}

void CoreRemoteLink::emit_event(std::string_view name, const nlohmann::json& payload) {
  handle_->emit(name, payload);
}

namespace {

awaitable<void> remote_step_job(std::shared_ptr<core::Core> core, bool next) {
  // Only a starting value, since the type needs one; both branches overwrite it.
  std::expected<gig::SetListRun, core::AppError> stepped = std::unexpected(core::AppError::no_show());
  if (next) {
    stepped = co_await gig::setlist_next(core);
  } else {
    stepped = co_await gig::setlist_prev(core);
  }
  // The remote has already had its answer by the time this step ends, so a failure can only be
  // shown in the log.
  if (!stepped) core::log_to_ui(*core, "warn", core::fmt_app_error(stepped.error()));
}

}  // namespace

// Holding the Core by value keeps it alive across each suspension in here, and with it the gig
// state reference.
awaitable<std::expected<void, std::string>> run_remote_command(std::shared_ptr<core::Core> core,
                                                               RemoteCommand command) {
  if (!core) co_return std::unexpected(std::string(kShuttingDownText));
  gig::GigState& gig = gig::gig_state(*core);
  if (std::holds_alternative<Go>(command)) {
    // The lock covers just this read and is released before the await below, since a mutex must
    // not stay held over a suspension. A run in progress may go on without an open session; with
    // neither, the answer is the no-show error.
    bool running = false;
    {
      std::lock_guard lock(gig.run_mutex);
      running = gig.run.has_value();
    }
    if (!running && !gig::open_session(*core))
      co_return std::unexpected(core::fmt_app_error(core::AppError::no_show()));
    // Awaited, so unlike next and prev its own failure becomes the remote's answer.
    auto went = co_await gig::setlist_go(core);
    if (!went) co_return std::unexpected(core::fmt_app_error(went.error()));
    co_return std::expected<void, std::string>{};
  }
  if (std::holds_alternative<Next>(command) || std::holds_alternative<Prev>(command)) {
    const bool next = std::holds_alternative<Next>(command);
    std::optional<std::string_view> refused;
    {
      std::lock_guard lock(gig.run_mutex);
      // Points into the guarded optional, so it may be used only while the lock is held; null
      // stands for no run.
      const gig::RunState* run = gig.run ? &*gig.run : nullptr;
      refused = next ? gig::next_refusal(run) : gig::prev_refusal(run);
    }
    if (refused) co_return std::unexpected(std::string(*refused));
    // Success here means that the step was started, not that it has finished.
    gig::spawn_gig_job(*core, remote_step_job(core, next));
    co_return std::expected<void, std::string>{};
  }
  if (std::holds_alternative<Stop>(command)) {
    (void)core::core_transport_stop(*core);
  } else if (std::holds_alternative<Pause>(command)) {
    (void)core::core_transport_pause(*core);
  } else if (const auto* blackout = std::get_if<Blackout>(&command)) {
    (void)core::core_transport_blackout(*core, blackout->on);
  } else if (const auto* brightness = std::get_if<Brightness>(&command)) {
    // NaN and both infinities are refused before they reach the transport.
    if (!std::isfinite(brightness->value)) co_return std::unexpected(std::string(kBadBrightnessText));
    (void)core::core_transport_brightness(*core, brightness->value);
  }
  co_return std::expected<void, std::string>{};
}

gig::RemoteHooks program_remote_hooks() {
  gig::RemoteHooks hooks;
  hooks.create_host = [](const std::shared_ptr<core::Core>& core, gig::GigState& gig) {
    const gig::RemoteHostSettings settings = gig::gig_settings_snapshot(gig).remote;
    auto link = std::make_shared<CoreRemoteLink>(gig.host.get());
    auto host = create_remote_host(std::move(link), gig.data_dir, gig.controller_id, settings.name,
                                   settings.default_permissions);
    gig.remote_host.set(host);
    // The exit step and the watcher below hold the host weakly, so neither prolongs its life.
    std::weak_ptr<RemoteHost> weak = host;
    core->exit_steps->add_shutdown_step(core::ShutdownStage::remote_server, "remote-control server", [weak] {
      if (const auto h = weak.lock()) {
        // Stop first, then flush, so the saves are written after the server was told to stop.
        h->stop_remote_server();
        h->flush_saves();
      }
    });
    // Set-list changes reach the sessions as state pushes at once.
    if (core->loop_runtime != nullptr) {
      // The subscription is made here, as an argument, so it exists before the task first runs.
      // The loop ends when the watch reports no further change or the host is gone, and it holds
      // the host only while raising a change, not while waiting.
      core->loop_runtime->spawn([](runtime::WatchReceiver<std::uint64_t> changes,
                                   std::weak_ptr<RemoteHost> target) -> awaitable<void> {
        while (co_await changes.changed()) {
          const auto h = target.lock();
          if (!h) co_return;
          h->raise_state_change();
        }
      }(gig.subscribe_state_change(), weak));
    }
  };
  hooks.start_server = [](const std::shared_ptr<core::Core>& core) {
    if (core->loop_runtime == nullptr) return;
    // The pointer turns weak on its way in, so a task still waiting to run does not hold the Core;
    // once running, it keeps the Core until the start has been answered and logged.
    core->loop_runtime->spawn([](std::weak_ptr<core::Core> weak) -> awaitable<void> {
      auto c = weak.lock();
      if (!c) co_return;
      auto started = co_await start_remote_server(c);
      if (!started) core::log_to_ui(*c, "warn", "remote control: " + started.error());
    }(core));
  };
  return hooks;
}

}  // namespace remote
