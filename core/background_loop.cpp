/*
 * Carries controller events and the passing of time to the front end. Device, upload and profile
 * events only update a table or raise a flag; the next tick's pass takes the flag down and sends
 * the whole table once, so a burst of upload progress costs one message per tick. Ownership,
 * transport, legacy and log events go out straight away. One task does both in turn by waiting on
 * the event channel and the ticker together. Starting a loop puts its handle into the Core and
 * aborts the one before.
 */
#include "core/background_loop.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"
#include "core/device_ops.hpp"
#include "core/event_payload.hpp"
#include "core/health.hpp"
#include "core/ownership_ops.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "records/record.hpp"
#include "runtime/interval.hpp"

namespace core {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace ev = controller::event;

const char* kind_text(controller::UploadKind kind) {
  return kind == controller::UploadKind::firmware ? "firmware" : "show";
}

// The row of `mac`, made as a fresh "uploading" row when there is none.
template <class F>
void update_upload(Core& core, const std::string& mac, F&& change) {
  {
    std::lock_guard lock(core.uploads_mutex);
    auto [it, added] = core.uploads.try_emplace(mac);
    if (added) it->second.mac = mac;
    change(it->second);
  }
  // Raised only after the row is written, so a pass that sees the flag also finds the change in
  // the table.
  core.uploads_changed = true;
}

}  // namespace

void handle_controller_event(Core& core, const controller::ControllerEvent& event) {
  std::visit(base::Overloaded{
                 [&](const ev::DeviceNew&) { core.refresh_now = true; },
                 [&](const ev::DeviceBackOnline&) { core.refresh_now = true; },
                 [&](const ev::DeviceRefreshed&) { core.refresh_now = true; },
                 [&](const ev::DeviceOffline&) { core.refresh_now = true; },
                 [&](const ev::AckReceived&) {},
                 [&](const ev::TransportChanged&) { emit_transport_event(core); },
                 [&](const ev::OwnershipChanged& e) {
                   core.events->emit(kOwnershipEvent, json_or_null(e.status));
                   core.refresh_now = true;
                 },
                 [&](const ev::ClockStall& e) {
                   if (e.stalled)
                     log_to_ui(core, "error",
                               "audio output lost — the props continue without music (internal clock)");
                   else
                     log_to_ui(core, "info", "audio output is back — re-locked to the music");
                   emit_transport_event(core);
                   core.refresh_now = true;
                 },
                 [&](const ev::UploadStarted& e) {
                   update_upload(core, e.mac, [&](UploadProgress& row) {
                     row.kind = kind_text(e.kind);
                     row.state = "uploading";
                     // Each attempt sends the body from its start, so attempt 2 takes the count
                     // back to 0 and clears the error.
                     row.sent = 0;
                     row.total = e.total_bytes;
                     row.attempt = e.attempt;
                     row.error.reset();
                   });
                 },
                 [&](const ev::UploadProgressed& e) {
                   update_upload(core, e.mac, [&](UploadProgress& row) {
                     row.kind = kind_text(e.kind);
                     row.sent = e.sent_bytes;
                     row.total = e.total_bytes;
                   });
                 },
                 [&](const ev::UploadFinished& e) {
                   update_upload(core, e.mac, [&](UploadProgress& row) {
                     row.kind = kind_text(e.kind);
                     row.state = e.success ? "done" : "failed";
                     // A success fills the count up to the last reported total; after a failure it
                     // stays where the last progress event left it.
                     if (e.success) row.sent = row.total;
                     row.error = e.error;
                   });
                 },
                 [&](const ev::ProfileSynced& e) {
                   {
                     std::lock_guard lock(core.profiles_mutex);
                     core.profiles[e.mac] =
                         ProfileStatus{e.mac, e.profile_id,
                                       e.error ? "failed" : (e.pushed ? "pushed" : "unchanged"), e.error};
                   }
                   core.profiles_changed = true;
                 },
                 [&](const ev::LegacySeen& e) {
                   core.events->emit(kLegacyEvent, nlohmann::json{{"mac", e.mac}, {"ip", e.ip.to_string()}});
                 },
                 [&](const ev::LegacyServed& e) {
                   log_to_ui(core, "info",
                             fmt::format("legacy OTA image {} ({} B) served to {}", e.image, e.size_bytes,
                                         e.prop.to_string()));
                 },
                 [&](const ev::Warning& e) { log_to_ui(core, "warn", e.text); },
             },
             event);
}

void poll_core_status(Core& core) {
  // The flag is cleared before the data is read, so a change made meanwhile raises it again and
  // goes out on the next pass.
  if (core.refresh_now.exchange(false)) {
    core.events->emit(kDevicesEvent, json_or_null(core_devices_list(core)));
    // Runs before the session block below, so changed assignments go out in this same pass.
    if (resolve_slot_assignments(core)) core.session_changed = true;
    std::lock_guard lock(core.session_mutex);
    if (core.session) core.session_changed = true;
  }
  if (core.uploads_changed.exchange(false)) {
    std::vector<UploadProgress> rows;
    {
      std::lock_guard lock(core.uploads_mutex);
      // Rows are copied under the lock and sent after it, so an upload update never waits for the
      // serialization or the emit.
      for (const auto& [mac, row] : core.uploads) rows.push_back(row);
    }
    core.events->emit(kUploadsEvent, json_or_null(rows));
  }
  if (core.profiles_changed.exchange(false)) {
    std::vector<ProfileStatus> rows;
    {
      std::lock_guard lock(core.profiles_mutex);
      for (const auto& [mac, row] : core.profiles) rows.push_back(row);
    }
    core.events->emit(kProfilesEvent, json_or_null(rows));
  }
  if (core.session_changed.exchange(false)) {
    const auto summary = core_session_get(core);
    core.events->emit(kSessionEvent, summary ? json_or_null(*summary) : nlohmann::json(nullptr));
  }
  if (const auto c = core.controller_handle()) {
    const auto state = controller::controller_transport_snapshot(*c).state;
    // Sent on every pass in these two states; a change to another state is reported by the
    // TransportChanged event instead.
    if (state == proto::TransportState::play || state == proto::TransportState::pause)
      emit_transport_event(core);
  }
  push_health_if_due(core);
  update_reattach_offer(core);
}

std::uint64_t refresh_every_ticks(std::chrono::milliseconds period) {
  // Zero and negative periods count as 1 ms, which also avoids dividing by zero. The division
  // rounds down: 250 ms gives 4 ticks, 300 ms gives 3, and 1500 ms gives 0, raised to 1.
  const std::int64_t p = std::max<std::int64_t>(period.count(), 1);
  const std::int64_t n = p <= 1000 ? 1000 / p : 0;
  return n == 0 ? 1 : static_cast<std::uint64_t>(n);
}

namespace {

boost::asio::awaitable<void> run_core_background_loop(
    std::weak_ptr<Core> weak, runtime::BroadcastReceiver<controller::ControllerEvent> rx,
    runtime::TimerClock& clock, std::chrono::milliseconds period, StatusPass pass) {
  runtime::Interval ticks(clock, std::max(period, std::chrono::milliseconds(1)), runtime::MissedTick::Skip);
  const std::uint64_t every = refresh_every_ticks(period);
  std::uint64_t counter = 0;
  for (;;) {
    // The first to finish wins and the other wait is cancelled; index 0 is the channel, index 1
    // the tick.
    auto next = co_await (rx.recv() || ticks.tick());
    // This strong reference lasts for one turn and is dropped before the next wait, so a waiting
    // loop does not keep the Core alive.
    const std::shared_ptr<Core> core = weak.lock();
    if (!core) co_return;
    if (next.index() == 0) {
      auto& received = std::get<0>(next);
      if (!received) {
        if (received.error().kind == runtime::BroadcastError::Kind::Lagged) {
          // Some events were lost, so a full refresh is requested; the pass on the next tick
          // carries it out.
          core->refresh_now = true;
          continue;
        }
        co_return;  // the controller is gone
      }
      handle_controller_event(*core, *received);
      continue;
    }
    ++counter;
    // Set ahead of the pass so that the same tick does the refresh: at 250 ms, ticks 4, 8, 12.
    if (counter % every == 0) core->refresh_now = true;
    if (pass) pass(*core);
  }
}

}  // namespace

void spawn_core_background_loop(const std::shared_ptr<Core>& core, runtime::Runtime& rt,
                                runtime::TimerClock& clock, StatusPass pass) {
  const auto c = core->controller_handle();
  if (!c) return;
  // The subscription is made here, not when the task first runs, so events sent in between are not
  // missed. The shared pointer becomes the weak one the loop keeps.
  runtime::TaskHandle task = rt.spawn(
      run_core_background_loop(core, c->subscribe_events(), clock, core->options.tick, std::move(pass)));
  runtime::TaskHandle old;
  {
    std::lock_guard lock(core->loop_task_mutex);
    old = std::exchange(core->loop_task, std::move(task));
  }
  old.abort();
}

void spawn_core_background_loop(const std::shared_ptr<Core>& core) {
  if (core->loop_runtime == nullptr) return;
  spawn_core_background_loop(core, *core->loop_runtime,
                             core->loop_clock != nullptr ? *core->loop_clock : runtime::system_timer_clock());
}

runtime::TaskHandle stop_core_background_loop(Core& core) {
  runtime::TaskHandle task;
  {
    std::lock_guard lock(core.loop_task_mutex);
    // Leaves an empty handle behind, so a later stop finds no loop, and the caller can join the
    // returned task without holding the mutex.
    task = std::exchange(core.loop_task, runtime::TaskHandle{});
  }
  task.abort();
  return task;
}

}  // namespace core
