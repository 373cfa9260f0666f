// The set-list runner on the Core: starting, preparing, playing, stepping through and ending the
// running set list (the run, GigState::run), publishing it as lf://setrun, and the monitor that
// advances it on the transport's clock. The decisions themselves are gig/setlist_run.hpp's.
//
// Locks: the run lock (GigState::run_mutex) is held only to read or change the run; the
// transport, the session and the events are reached after it is released. setlist_prepare_lock
// is held across a whole preparation, so preparations never overlap; it is given up, and tried by
// GO and the monitor, inside a hold of the run lock (run lock first, then the prepare lock's own). A
// preparation changes only the run it began for (by generation): a run replaced or ended meanwhile is left
// alone, and the command that asked for it answers "set list ended". Any thread; the coroutines run on the
// task runtime and reach the disk only through run_blocking.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "gig/setlist_run.hpp"
#include "library/show_entry.hpp"
#include "library/show_summary.hpp"

namespace gig {

inline constexpr std::string_view kSetRunEvent = "lf://setrun";

// The controller's transport (a stopped default without a controller), the library's entries
// (none without a library) and the open session (null: none): one read each.
controller::TransportSnapshot transport_now(core::Core& core);
std::vector<library::ShowEntry> library_entries(core::Core& core);
std::shared_ptr<core::ShowSession> open_session(core::Core& core);

// Opens a library show as the open show on the blocking pool; a throw or a worker that ended
// becomes an `other` error ("opening the show failed: ...").
using OpenedShow = std::expected<library::ShowSummary, core::AppError>;
boost::asio::awaitable<OpenedShow> open_item_show(std::shared_ptr<core::Core> core, std::string show_id,
                                                  std::int32_t latency);

// The run's view (the library read first, then the run), or none without a run.
std::optional<SetListRun> setlist_run_view(core::Core& core);
// Notes the instant, sends lf://setrun (null without a run) and wakes the state-change waiters.
void emit_setrun(core::Core& core);
// When a run exists: its phase and message, then published.
void set_run_status(core::Core& core, RunPhase phase, std::optional<std::string> message);
// When a run exists: phase error with `message`, not busy, then published.
void setlist_fail_prepare(core::Core& core, std::string message);

// Ends the run (jam mode too when it was jamming), deletes the resume hint and publishes null.
// The transport is left as it is.
void setlist_end_body(core::Core& core);
// Stores the set list; when it is the running one, the run takes the new copy with its current
// item kept current. Sends lf://setlists, then lf://setrun.
std::expected<SetList, core::AppError> setlist_save_body(core::Core& core, SetList set);
// Ends the run first when it is this set list, then removes it (true when it was stored) and
// sends lf://setlists.
std::expected<bool, core::AppError> setlist_delete_body(core::Core& core, std::string_view id);

// Prepares the item at `index` of the run of `generation` (nothing for another run): opens its
// show, prepares the props and leaves ready, or countdown towards `planned`.
boost::asio::awaitable<void> setlist_prepare_item(std::shared_ptr<core::Core> core, std::size_t index,
                                                  std::optional<base::MonoInstant> planned,
                                                  std::uint64_t generation);
// Starts the current item: a show plays from its start after the lead (`countdown_s`; none: the
// settings'); answers the new phase.
std::expected<RunPhase, core::AppError> setlist_play_current_item(core::Core& core,
                                                                  std::optional<std::uint32_t> countdown_s);

boost::asio::awaitable<std::expected<SetListRun, core::AppError>> setlist_start(
    std::shared_ptr<core::Core> core, std::string id, std::size_t index);
boost::asio::awaitable<std::expected<SetListRun, core::AppError>> setlist_handoff(
    std::shared_ptr<core::Core> core, std::string id, std::optional<std::size_t> index);
boost::asio::awaitable<std::expected<controller::PlaybackState, core::AppError>> setlist_go(
    std::shared_ptr<core::Core> core);
boost::asio::awaitable<std::expected<SetListRun, core::AppError>> setlist_goto_index(
    std::shared_ptr<core::Core> core, std::size_t index);
boost::asio::awaitable<std::expected<SetListRun, core::AppError>> setlist_next(
    std::shared_ptr<core::Core> core);
boost::asio::awaitable<std::expected<SetListRun, core::AppError>> setlist_prev(
    std::shared_ptr<core::Core> core);

// One monitor tick (`tick` counts from 1); a preparation it hands an item to runs on `jobs`.
void setlist_monitor(const std::shared_ptr<core::Core>& core, std::uint64_t tick,
                     const boost::asio::any_io_executor& jobs);
// Ticks the monitor every monitor period (missed ticks skipped) until the Core is gone.
boost::asio::awaitable<void> setlist_monitor_task(std::weak_ptr<core::Core> core);

}  // namespace gig
