// The set-list preflight: its row arithmetic as a table, then on a Core with a real controller on
// loopback and simulated props: the progress events, missing and unassigned shows, the skip of a
// second pass, the refusals, the prepare lock shared with the runner and the run's reset.
#include "gig/setlist_preflight.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <utility>

#include "base/testing/eventually.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/tests/preflight_rig.hpp"

namespace gig {
namespace {

using gig::testing::GigSimRig;
using gig::testing::variant_show;
using nlohmann::json;

// The row's ok is nothing but the absence of an error, so a row made here never carries both.
// Slots count from 0, as the preparation reports them.
core::SlotUploadRow row(std::uint32_t slot, std::optional<std::string> error) {
  core::SlotUploadRow r;
  r.slot = slot;
  r.ok = !error;
  r.error = std::move(error);
  return r;
}

TEST(SetlistPreflightRows, PreparationCountsErrorsAndTotals) {
  PreflightItem item;
  item.unassigned = 0;
  // The last number is the duration that lands in duration_ms. The failed row has slot 2, which
  // becomes the prefix "#3 " in the item's errors; the row without an error adds no text.
  apply_preparation(item, {{row(0, std::nullopt), row(2, "prop offline")}, 1, 1, 0, 70});
  EXPECT_EQ(item.errors, (std::vector<std::string>{"#3 prop offline"})) << "slot numbers count from 1";
  EXPECT_FALSE(item.ok);
  EXPECT_EQ(item.duration_ms, 70u);

  // The unassigned count is an input: it is set on the item before apply_preparation, which takes
  // it into account for ok. The next item gets the same kind of clean row with the count left at
  // its default and comes out ok.
  PreflightItem unassigned;
  unassigned.unassigned = 1;
  apply_preparation(unassigned, {{row(0, std::nullopt)}, 0, 0, 1, 5});
  EXPECT_FALSE(unassigned.ok) << "a slot without a prop is not ready even when nothing failed";

  PreflightItem skipped;
  apply_preparation(skipped, {{row(0, std::nullopt)}, 0, 0, 1, 900});
  EXPECT_TRUE(skipped.ok);

  // Both copies inherit ok from the skipped item, so only the durations, indexes and upload count
  // differ. The durations are 900, 300 and 5000 ms, and only the 300 belongs to an item with
  // uploads.
  PreflightItem uploaded = skipped;
  uploaded.uploaded = 2;
  uploaded.duration_ms = 300;
  PreflightItem slow_skip = skipped;
  slow_skip.duration_ms = 5000;
  uploaded.index = 1;
  slow_skip.index = 0;
  skipped.index = 2;
  // The items go in with the indexes 2, 1, 0, the order in which a pass from the last item
  // produces them, and must come out sorted as 0, 1, 2.
  const PreflightResult r = finish_preflight("s", {skipped, uploaded, slow_skip}, 12);
  EXPECT_EQ(r.max_upload_ms, 300u) << "only items that uploaded count";
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].index, 0u);
  EXPECT_EQ(r.items[2].index, 2u);
  EXPECT_TRUE(r.ok);
  // This item took 900 ms but uploaded nothing, so the maximum stays at 0.
  EXPECT_EQ(finish_preflight("s", {skipped}, 0).max_upload_ms, 0u);
  EXPECT_FALSE(finish_preflight("s", {}, 0).ok) << "an empty set list is not ok";
  // The first 31 characters end just after the "items" key, which pins the order of the leading
  // keys without spelling out the items.
  EXPECT_EQ(records::to_compact(r).substr(0, 31), R"({"setId":"s","ok":true,"items":)");
}

TEST(SetlistPreflightRows, RunResetKeepsDoneFlagsAndSummary) {
  // The run is filled with stale values in each field the reset must clear, and with a prepare
  // summary and a done flag that it must leave alone.
  RunState run = new_run(SetList{}, 0, 1);
  run.set.items.resize(3);
  run.index = 2;
  run.phase = RunPhase::countdown;
  run.busy = true;
  run.countdown_target = base::MonoInstant{};
  run.message = "old";
  run.prepare = PrepareSummary{1, 0, 0, 5, {}};
  mark_done(run, 0);
  PreflightResult result;
  result.items.resize(1);
  // Two errors, so that the check on the message shows that only the first one is taken over.
  result.items[0].errors = {"#1 gone", "#2 gone"};
  reset_run_after_preflight(run, result, std::nullopt);
  EXPECT_EQ(run.index, 0u);
  EXPECT_EQ(run.phase, RunPhase::error);
  EXPECT_EQ(run.message, "#1 gone");
  EXPECT_FALSE(run.busy);
  EXPECT_FALSE(run.countdown_target);
  EXPECT_TRUE(run.prepare);
  EXPECT_TRUE(run.done[0]);

  // The same run is reset again, now from its error state: an item that is ok must clear the
  // earlier message and hand the prepared item over to the run.
  result.items[0] = PreflightItem{};
  result.items[0].ok = true;
  reset_run_after_preflight(run, result, PreparedItem{{}, "a", "s", 0});
  EXPECT_EQ(run.phase, RunPhase::ready);
  EXPECT_FALSE(run.message);
  ASSERT_TRUE(run.prepared);
  EXPECT_EQ(run.prepared->item_id, "a");

  // Without a first item there is no error text to take, so the phase alone tells of the failure
  // and the message stays empty.
  reset_run_after_preflight(run, PreflightResult{}, std::nullopt);
  EXPECT_EQ(run.phase, RunPhase::error) << "no items";
  EXPECT_FALSE(run.message);
}

// The SHA-256 the open show's slot of prop i should hold.
std::optional<std::string> first_sha(GigSimRig& rig, std::size_t i) {
  // This reads whichever show is open at the time of the call, so it gives the first item's hash
  // only after a preflight that ended with that item open. With no open show, or with i past its
  // slots, the answer is empty.
  const auto summary = core::core_session_get(*rig.core);
  if (!summary || i >= summary->slots.size()) return std::nullopt;
  return summary->slots[i].sha256;
}

// Each id stands at the number in its show's name, and each show is built from a different variant
// number. The constructor uses EXPECT because GoogleTest's ASSERT macros return from the function,
// which a constructor does not allow.
struct ThreeShows : GigSimRig {
  std::vector<std::string> ids;
  ThreeShows() : GigSimRig({.props = 2}) {
    for (std::uint32_t k = 0; k < 3; ++k) ids.push_back(import_variant("Show " + std::to_string(k), k + 1));
    EXPECT_TRUE(all_online());
  }
};

TEST(SetlistPreflight, WorksFromTheLastItemAndSkipsOnTheSecondPass) {
  ThreeShows rig;
  rig.store("set", rig.ids);
  const auto first = rig.preflight("set");
  ASSERT_TRUE(first) << core::fmt_app_error(first.error());

  const auto events = rig.sink->payloads(std::string(kPreflightEvent));
  ASSERT_EQ(events.size(), 4u);
  // Pairs of done and index. An event goes out before its item counts as done, so the first one
  // has done 0 with index 2, and the two numbers add up to 2 throughout.
  const std::vector<std::pair<int, int>> want = {{0, 2}, {1, 1}, {2, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["done"], want[i].first);
    EXPECT_EQ(events[i]["index"], want[i].second);
    EXPECT_EQ(events[i]["total"], 3);
    EXPECT_EQ(events[i]["name"], "Show " + std::to_string(want[i].second));
  }
  // The closing event is compared as a whole, so it must carry neither an index nor a name.
  EXPECT_EQ(events[3], (json{{"setId", "set"}, {"done", 3}, {"total", 3}}));
  // This test starts no run, yet one run event is expected for the whole pass, not one per item.
  EXPECT_EQ(rig.sink->payloads("lf://setrun").size(), 1u);

  ASSERT_EQ(first->items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const PreflightItem& item = first->items[i];
    EXPECT_EQ(item.index, i);
    EXPECT_EQ(item.item_id, "i" + std::to_string(i));
    EXPECT_TRUE(item.ok) << i << ": " << json(item.errors).dump();
    EXPECT_EQ(item.slots, 2u);
    EXPECT_EQ(item.uploaded, 2u);
  }
  EXPECT_TRUE(first->ok);
  // Every item uploaded here, so the maximum over the uploading items equals the plain maximum
  // over all of them.
  EXPECT_EQ(first->max_upload_ms,
            std::ranges::max(first->items, {}, &PreflightItem::duration_ms).duration_ms);
  EXPECT_EQ(rig.open_show_name(), "Show 0");

  // A prop stores one show: the first item's, prepared last. A set list of that show alone skips
  // every upload.
  rig.store("opener", {rig.ids[0]});
  const auto again = rig.preflight("opener");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->items.size(), 1u);
  EXPECT_EQ(again->items[0].uploaded, 0u);
  EXPECT_EQ(again->items[0].skipped, 2u);
  EXPECT_EQ(again->max_upload_ms, 0u);
  EXPECT_TRUE(again->ok);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(rig.stored_sha(i), first_sha(rig, i));
}

TEST(SetlistPreflight, APropSwitchedOffFailsItsSlotWhileTheRestGoesOn) {
  ThreeShows rig;
  rig.store("set", rig.ids);
  ASSERT_TRUE(rig.preflight("set"));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(rig.stored_sha(i), first_sha(rig, i)) << "prop " << i;

  rig.fleet->device(1).shutdown.send(true);
  // The preflight must not begin while the controller still counts the prop as online. A prop no
  // longer in the snapshot at all is accepted as gone too.
  ASSERT_TRUE(core::testing::eventually([&] {
    for (const auto& d : controller::controller_devices_snapshot(rig.ctl()))
      if (proto::format_mac(d.mac) == GigSimRig::mac(1)) return !d.online;
    return true;
  })) << "the controller notices the prop is gone";
  const auto result = rig.preflight("set");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->items.size(), 3u);
  for (const PreflightItem& item : result->items) {
    EXPECT_FALSE(item.ok) << item.index;
    EXPECT_EQ(item.failed, 1u) << item.index;
    // The sum leaves open whether prop 0 needed the upload or already held the show; either way
    // exactly one slot was prepared.
    EXPECT_EQ(item.uploaded + item.skipped, 1u) << item.index << ": prop 0 still prepared";
    ASSERT_EQ(item.errors.size(), 1u) << item.index;
    // Prop 1 sits in slot 1, which the error text counts as #2.
    EXPECT_TRUE(item.errors[0].starts_with("#2 ")) << item.errors[0];
  }
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(rig.open_show_name(), "Show 0");
  EXPECT_EQ(rig.stored_sha(0), first_sha(rig, 0));
}

TEST(SetlistPreflight, MissingAndUnassignedShowsAreNotOk) {
  GigSimRig rig({.props = 2});
  const std::string three_slots =
      rig.import(variant_show("Wide", 7, {GigSimRig::mac(0), GigSimRig::mac(1), ""}), "wide.lfshow");
  ASSERT_TRUE(rig.all_online());
  // The missing show comes first in the set, so the pass reaches it last, after "Wide" has been
  // prepared and opened.
  rig.store("set", {"no-such-show", three_slots});
  const auto result = rig.preflight("set");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->items.size(), 2u);
  const PreflightItem& missing = result->items[0];
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.name, "?");
  EXPECT_EQ(missing.errors, (std::vector<std::string>{std::string(kShowMissingText)}));
  EXPECT_FALSE(missing.ok);
  const PreflightItem& wide = result->items[1];
  EXPECT_FALSE(wide.missing);
  EXPECT_EQ(wide.slots, 3u);
  EXPECT_EQ(wide.unassigned, 1u);
  EXPECT_FALSE(wide.ok);
  EXPECT_FALSE(result->ok);
  // Events follow the order of work: entry 0 is for "Wide" at index 1, and entry 1 is for the
  // missing show at index 0.
  EXPECT_EQ(rig.sink->payloads(std::string(kPreflightEvent))[1]["name"], "?");
  EXPECT_EQ(rig.open_show_name(), "Wide") << "the first item did not open";
}

TEST(SetlistPreflight, RefusalsSendNothing) {
  ThreeShows rig;
  rig.store("set", rig.ids);
  const auto unknown = rig.preflight("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, core::AppError::Kind::show_not_found);
  EXPECT_EQ(unknown.error().text, "set list nope");

  // A show is opened and played outside any set list, so the refusal depends on the transport and
  // not on a run.
  ASSERT_TRUE(core::open_show_session(*rig.core, rig.ids[1]));
  ASSERT_TRUE(core::core_transport_play(*rig.core, 0.0, 0));
  const auto playing = rig.preflight("set");
  ASSERT_FALSE(playing);
  EXPECT_EQ(playing.error().text, kStopFirstText);
  // The sink has collected since the rig was built, so these two checks cover the unknown set list
  // as well as the refusal while playing.
  EXPECT_TRUE(rig.sink->payloads(std::string(kPreflightEvent)).empty());
  EXPECT_TRUE(rig.sink->payloads("lf://setrun").empty());
  (void)core::core_transport_stop(*rig.core);
}

// Starts `task` on a strand of the rig's runtime; its answer arrives in the future.
template <class T>
std::future<T> start(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  // The completion handler shares ownership of the promise, which therefore lives until the task
  // has ended, even if the caller has dropped the future by then.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  // Each call makes a strand of its own, so two started tasks are not serialised by their executor
  // and only the prepare lock can keep them apart.
  boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(task),
                        [done](std::exception_ptr e, T value) {
                          // Exactly one of the two is set; an exception thrown in the task comes
                          // out again at the future's get().
                          if (e)
                            done->set_exception(e);
                          else
                            done->set_value(std::move(value));
                        });
  return answer;
}

TEST(SetlistPreflight, NeverOverlapsARunnerPreparation) {
  ThreeShows rig;
  rig.store("set", rig.ids);
  rig.store("other", {rig.ids[2]});
  auto held = rig.gig->setlist_prepare_lock.try_lock();  // as a runner preparation under way
  ASSERT_TRUE(held);
  auto preflight = start(rig.rt, setlist_preflight(rig.core, "set"));
  // The runner may start only once the preflight is seen waiting. This fixes their places in the
  // queue, on which the order of events checked below depends.
  ASSERT_TRUE(base::testing::eventually([&] { return rig.gig->setlist_prepare_lock.waiters() == 1; }));
  EXPECT_TRUE(rig.sink->payloads(std::string(kPreflightEvent)).empty()) << "it waits for the lock";
  auto runner = start(rig.rt, setlist_start(rig.core, "other", 0));
  ASSERT_TRUE(base::testing::eventually([&] { return rig.gig->setlist_prepare_lock.waiters() == 2; }));
  held->release();
  ASSERT_TRUE(preflight.get());
  const auto run = runner.get();
  ASSERT_TRUE(run) << core::fmt_app_error(run.error());
  EXPECT_EQ(run->phase, RunPhase::ready);

  // The runner's preparation began only after the preflight's last event.
  const auto events = rig.sink->events();
  std::size_t last_preflight = 0;
  // The event count stands for "none found yet". It also keeps the first match, since later
  // preparing events no longer find the value equal to the count.
  std::size_t first_preparing = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first == kPreflightEvent) last_preflight = i;
    // The object check comes before the lookup by key, because a run event's payload need not be
    // an object.
    if (events[i].first == "lf://setrun" && events[i].second.is_object() &&
        events[i].second["phase"] == "preparing" && first_preparing == events.size())
      first_preparing = i;
  }
  EXPECT_LT(last_preflight, first_preparing);
  EXPECT_EQ(rig.open_show_name(), "Show 2") << "the runner's show, opened last";
}

TEST(SetlistPreflight, ResetsOnlyTheRunningSetList) {
  ThreeShows rig;
  const SetList set = rig.store("set", rig.ids);
  rig.store("other", {rig.ids[2], rig.ids[1]});
  {
    std::lock_guard lock(rig.gig->run_mutex);
    // The run is planted directly at the last item, in a countdown with an old message, so each
    // value checked after the preflight must have been changed by it. The lock ends with the block
    // because the preflight has to write to this same run.
    rig.gig->run = new_run(set, 2, ++rig.gig->run_generation);
    rig.gig->run->phase = RunPhase::countdown;
    rig.gig->run->countdown_target = rig.gig->clock().now();
    rig.gig->run->message = "old";
  }
  ASSERT_TRUE(rig.preflight("set"));
  {
    std::lock_guard lock(rig.gig->run_mutex);
    ASSERT_TRUE(rig.gig->run);
    EXPECT_EQ(rig.gig->run->index, 0u);
    EXPECT_EQ(rig.gig->run->phase, RunPhase::ready);
    EXPECT_FALSE(rig.gig->run->message);
    EXPECT_FALSE(rig.gig->run->countdown_target);
    // The run's phase alone would not show this: the prepared item must also match the session
    // that is open now.
    EXPECT_TRUE(prepared_item_holds(*rig.gig->run, open_session(*rig.core).get()))
        << "GO plays the first item without preparing it again";
  }
  EXPECT_EQ(rig.sink->payloads("lf://setrun").back()["phase"], "ready");

  {
    std::lock_guard lock(rig.gig->run_mutex);
    rig.gig->run->index = 1;
    // Only the run says playing; the transport itself stays stopped, so the next preflight is not
    // refused.
    rig.gig->run->phase = RunPhase::playing;
  }
  ASSERT_TRUE(rig.preflight("other"));
  {
    std::lock_guard lock(rig.gig->run_mutex);
    EXPECT_EQ(rig.gig->run->index, 1u);
    EXPECT_EQ(rig.gig->run->phase, RunPhase::playing);
    // The run keeps its index and phase, but its prepared item no longer matches the open session.
    EXPECT_FALSE(prepared_item_holds(*rig.gig->run, open_session(*rig.core).get()))
        << "the other set list's first show is open now";
  }
  EXPECT_EQ(rig.open_show_name(), "Show 2");

  // A first item that fails leaves the run in error with its first error.
  rig.store("set", {"gone", rig.ids[1]});
  {
    std::lock_guard lock(rig.gig->run_mutex);
    // The run has a set of its own, so the newly stored list is copied into it by hand; its first
    // item is now the missing show.
    rig.gig->run->set = *rig.gig->setlists.find_setlist("set");
  }
  ASSERT_TRUE(rig.preflight("set"));
  // Declared after the rig, this lock is released before the rig is destroyed at the end of the
  // test.
  std::lock_guard lock(rig.gig->run_mutex);
  EXPECT_EQ(rig.gig->run->index, 0u);
  EXPECT_EQ(rig.gig->run->phase, RunPhase::error);
  EXPECT_EQ(rig.gig->run->message, std::string(kShowMissingText));
}

TEST(SetlistPreflight, EmptySetList) {
  GigSimRig rig({.props = 0});
  rig.store("empty", {});
  const auto result = rig.preflight("empty");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_TRUE(result->items.empty());
  EXPECT_EQ(result->max_upload_ms, 0u);
  // With nothing to prepare, the closing event is the only one, with done and total both 0.
  EXPECT_EQ(rig.sink->payloads(std::string(kPreflightEvent)),
            (std::vector<json>{{{"setId", "empty"}, {"done", 0}, {"total", 0}}}));
}

}  // namespace
}  // namespace gig
