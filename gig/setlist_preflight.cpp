/*
 * Checks a whole set list by opening and preparing its items in turn, and gathers the findings
 * into one result. setlist_preflight drives the pass: it refuses early, waits for the preparation
 * lock, walks the items backwards and fills one row for each, which apply_preparation completes
 * from the upload result. finish_preflight then puts the rows in order and totals them, and
 * reset_run_after_preflight rewinds the active run under the run mutex. The run's new state is
 * published after both locks are free.
 */
#include "gig/setlist_preflight.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_runner.hpp"

namespace gig {

records::Record describe_record(records::Tag<PreflightItem>) {
  using R = PreflightItem;
  static constexpr records::Field kFields[] = {
      records::field<&R::index>("index"),
      records::field<&R::item_id>("itemId"),
      records::field<&R::name>("name"),
      records::field<&R::ok>("ok"),
      records::field<&R::missing>("missing"),
      records::field<&R::slots>("slots"),
      records::field<&R::unassigned>("unassigned"),
      records::field<&R::uploaded>("uploaded"),
      records::field<&R::failed>("failed"),
      records::field<&R::skipped>("skipped"),
      records::field<&R::duration_ms>("durationMs"),
      records::field<&R::errors>("errors"),
  };
  return {"PreflightItem", kFields};
}

records::Record describe_record(records::Tag<PreflightResult>) {
  using R = PreflightResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::set_id>("setId"),
      records::field<&R::ok>("ok"),
      records::field<&R::items>("items"),
      records::field<&R::total_ms>("totalMs"),
      records::field<&R::max_upload_ms>("maxUploadMs"),
  };
  return {"PreflightResult", kFields};
}

void apply_preparation(PreflightItem& item, const core::SlotUploadResult& result) {
  item.uploaded = result.uploaded;
  item.failed = result.failed;
  item.skipped = result.skipped;
  item.duration_ms = result.durationMs;
  // Slot 3 with the error "timeout" is listed as "#4 timeout".
  for (const core::SlotUploadRow& row : result.slots)
    if (row.error)
      item.errors.push_back("#" + std::to_string(std::uint64_t{row.slot} + 1) + " " + *row.error);
  // Reads unassigned, which the caller has to count before this call. Skipped slots do not spoil
  // the item.
  item.ok = item.failed == 0 && item.unassigned == 0;
}

PreflightResult finish_preflight(std::string set_id, std::vector<PreflightItem> items,
                                 std::uint64_t total_ms) {
  // The rows arrive last item first; reset_run_after_preflight relies on the sorted order when it
  // takes the front row for item 0.
  std::ranges::sort(items, {}, &PreflightItem::index);
  PreflightResult result;
  result.set_id = std::move(set_id);
  // all_of is true for an empty range, so a set list without items is ruled out separately.
  result.ok = !items.empty() && std::ranges::all_of(items, &PreflightItem::ok);
  // Must run before items is moved away. An item that uploaded nothing does not count: 900 ms with
  // 0 uploads and 400 ms with 2 give 400.
  for (const PreflightItem& item : items)
    if (item.uploaded > 0) result.max_upload_ms = std::max(result.max_upload_ms, item.duration_ms);
  result.items = std::move(items);
  result.total_ms = total_ms;
  return result;
}

void reset_run_after_preflight(RunState& run, const PreflightResult& result,
                               std::optional<PreparedItem> prepared) {
  const PreflightItem* first = result.items.empty() ? nullptr : &result.items.front();
  run.index = 0;
  run.phase = first != nullptr && first->ok ? RunPhase::ready : RunPhase::error;
  run.message.reset();
  if (first != nullptr && !first->errors.empty()) run.message = first->errors.front();
  run.countdown_target.reset();
  run.busy = false;
  // decide_go compares this record with the open show, through prepared_item_holds, before it lets
  // a ready run play.
  run.prepared = std::move(prepared);
}

namespace {

using boost::asio::awaitable;
using core::AppError;

nlohmann::json progress(const std::string& set_id, std::size_t done, std::size_t total) {
  return {{"setId", set_id}, {"done", done}, {"total", total}};
}

// Whole milliseconds, rounded down: 1999 us gives 1. A negative span gives 0 instead of wrapping
// to a huge unsigned number.
std::uint64_t ms_between(base::MonoInstant from, base::MonoInstant to) {
  const std::int64_t us = base::elapsed_us(from, to);
  return us > 0 ? static_cast<std::uint64_t>(us) / 1000 : 0;
}

}  // namespace

awaitable<std::expected<PreflightResult, AppError>> setlist_preflight(std::shared_ptr<core::Core> core,
                                                                      std::string id) {
  GigState& gig = gig_state(*core);
  const std::optional<SetList> found = gig.setlists.find_setlist(id);
  if (!found) co_return std::unexpected(AppError::of(AppError::Kind::show_not_found, "set list " + id));
  if (transport_now(*core).state != proto::TransportState::stop)
    co_return std::unexpected(AppError::other(std::string(kStopFirstText)));

  runtime::AsyncMutex::Guard preparing = co_await gig.setlist_prepare_lock.lock();
  // Read once the lock is held, so the wait for another preparation does not count towards
  // total_ms.
  const base::MonoInstant started = gig.clock().now();
  const std::vector<library::ShowEntry> library = library_entries(*core);
  const std::size_t total = found->items.size();
  auto pusher = gig.env.profile_pusher ? gig.env.profile_pusher : core::device_profile_pusher();

  std::vector<PreflightItem> items;
  std::optional<PreparedItem> first_prepared;
  // With 3 items the indices run 2, 1, 0.
  for (std::size_t done = 0; done < total; ++done) {
    const std::size_t index = total - 1 - done;
    const SetItem& set_item = found->items[index];
    const auto entry = std::ranges::find(library, set_item.show_id, &library::ShowEntry::id);
    // The row exists before anything can fail, so each `continue` below leaves it in the result
    // with ok still false. The reference holds only until the next emplace_back.
    PreflightItem& item = items.emplace_back();
    item.index = index;
    item.item_id = set_item.id;
    item.missing = entry == library.end();
    item.name = item.missing ? "?" : entry->name;
    nlohmann::json before = progress(found->id, done, total);
    before["index"] = index;
    before["name"] = item.name;
    // Sent before the item's work, so done counts the items already dealt with: the first of 3
    // goes out with done 0 and index 2.
    core->events->emit(kPreflightEvent, before);
    if (item.missing) {
      item.errors.emplace_back(kShowMissingText);
      continue;
    }
    OpenedShow opened = co_await open_item_show(core, set_item.show_id, set_item.latency_adjust_ms);
    if (!opened) {
      item.errors.push_back(core::fmt_app_error(opened.error()));
      continue;
    }
    item.slots = opened->slots.size();
    item.unassigned = static_cast<std::uint64_t>(std::ranges::count_if(
        opened->slots, [](const library::SlotRow& row) { return !row.mac.has_value(); }));
    // Recorded as soon as the show is open, so a failed upload still leaves the record; the run's
    // phase is what then reports the error.
    if (index == 0)
      first_prepared =
          PreparedItem{open_session(*core), set_item.id, set_item.show_id, set_item.latency_adjust_ms};
    auto prepared = co_await core::prepare_show_on_devices(core, std::nullopt, false, pusher);
    if (!prepared) {
      item.errors.push_back(core::fmt_app_error(prepared.error()));
      continue;
    }
    apply_preparation(item, *prepared);
  }
  // The closing event has done equal to total and carries neither index nor name.
  core->events->emit(kPreflightEvent, progress(found->id, total, total));
  PreflightResult result =
      finish_preflight(found->id, std::move(items), ms_between(started, gig.clock().now()));

  {
    // Given up in the same hold of the run lock that resets the run (as a preparation does): a
    // GO that sees the reset run never finds the props still held.
    std::lock_guard lock(gig.run_mutex);
    // The run is looked at only now, under the mutex: one that has ended or belongs to another set
    // list is left alone.
    if (gig.run && gig.run->set.id == id)
      reset_run_after_preflight(*gig.run, result, std::move(first_prepared));
    preparing.release();
  }
  emit_setrun(*core);
  co_return result;
}

}  // namespace gig
