// Set lists through the real stack on a LAN: a Core with its controller and six simulated props
// with HTTP across a veth link with loss and jitter, the commands called through the dispatcher.
// The preflight of a three-show set uploads every show once, skips everything the second time,
// reports a prop switched off against its own item and puts the running set list back to its
// first item. The runner plays the set by itself: GO, a countdown republished as it runs, the next
// show starting on the props' own clocks after its gap, the hold when a prop is gone, the end of
// the set, the countdown without the hold, and a restart in the middle of the set resumed by the
// hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ownership_ops.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "tests/e2e/setlist_lan.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using commands::testing::Answered;
using nlohmann::json;

constexpr std::uint32_t kShowMs = 4000;
constexpr auto kLead = 400ms;  // a start at the end of a countdown, or GO during one
// How far an instant read off a prop may lie from the controller's for the same moment: the
// position a prop shows is its own reading of the controller's time less the start the beacon
// carries, so only the rendering of the two readings in whole microseconds differs.
constexpr auto kReadingSlack = 2ms;

std::string text_of(const Answered& a) {
  return a.how == Answered::How::error ? "error " + a.value.dump() : a.value.dump();
}

// A set list "set" of `shows` in order, with `after` and `gapMs` per item.
json set_of(const std::vector<LanShowFile>& shows, const std::vector<std::pair<const char*, int>>& after) {
  json items = json::array();
  for (std::size_t i = 0; i < shows.size(); ++i) {
    json item = {{"id", "i" + std::to_string(i)}, {"showId", shows[i].library_id}};
    if (i < after.size()) {
      item["after"] = after[i].first;
      item["gapMs"] = after[i].second;
    }
    items.push_back(item);
  }
  return {{"id", "set"}, {"name", "Friday"}, {"items", items}};
}

// The run as it stands now (none without a run).
std::optional<gig::RunState> run_now(SetListLan& lan) {
  std::lock_guard lock(lan.gig().run_mutex);
  return lan.gig().run;
}

// Waits until the run is at `index`, settled (not busy) in `phase`.
bool run_reaches(SetListLan& lan, std::size_t index, gig::RunPhase phase) {
  return settles([&] {
    const auto run = run_now(lan);
    return run && run->index == index && !run->busy && run->phase == phase;
  });
}

// The instant show `show_id` started on prop i by the prop's own reading (its idea of the
// controller's time less the position it plays), once it plays that show past its start.
std::optional<base::MonoInstant> started_on(SetListLan& lan, std::size_t i, std::uint32_t show_id) {
  const auto before = lan.beacon_of(i);
  if (!before || before->first != show_id || !before->second) return std::nullopt;
  const sim::testing::SimPropReading r = lan.fleet().snapshot()[i];
  const auto after = lan.beacon_of(i);
  if (!after || after->first != show_id) return std::nullopt;
  if (r.transport.mode != sim::SimMode::playing || !r.controller_time_us || r.transport.position_us <= 0)
    return std::nullopt;
  return lan.instant_of(*r.controller_time_us - r.transport.position_us);
}

// The start of `show_id` on every prop of `props`, once each plays it; they must agree.
std::optional<base::MonoInstant> started_on_all(SetListLan& lan, const std::vector<std::size_t>& props,
                                                std::uint32_t show_id) {
  std::vector<base::MonoInstant> starts;
  const bool all = settles([&] {
    starts.clear();
    for (std::size_t i : props) {
      const auto s = started_on(lan, i, show_id);
      if (!s) return false;
      starts.push_back(*s);
    }
    return true;
  });
  if (!all) return std::nullopt;
  const auto [lo, hi] = std::ranges::minmax(starts);
  EXPECT_LE(hi - lo, kReadingSlack) << "the props disagree on the start";
  return lo;
}

std::vector<std::size_t> all_but(std::size_t n, std::optional<std::size_t> off = std::nullopt) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i)
    if (i != off) out.push_back(i);
  return out;
}

// No prop plays anything.
bool props_dark(SetListLan& lan) {
  for (std::size_t i = 0; i < lan.props(); ++i)
    if (const auto b = lan.beacon_of(i); b && b->second) return false;
  return true;
}

// The last tick whose wake is at or before `at`, and the one before it.
struct TickPair {
  std::optional<base::MonoInstant> before;
  std::optional<base::MonoInstant> last;
};
TickPair ticks_up_to(const std::vector<base::MonoInstant>& wakes, base::MonoInstant at) {
  TickPair out;
  for (const base::MonoInstant w : wakes) {
    if (w > at) break;
    out.before = out.last;
    out.last = w;
  }
  return out;
}

double ms_between(base::MonoInstant a, base::MonoInstant b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- Preflight ----------------------------------------------------------------------------------

// Each show of the set plays on a pair of props of its own (A on 0 and 1, B on 2 and 3, C on 4
// and 5), so that once every show is on its props nothing is left to upload.
TEST(SetListOnLan, PreflightUploadsOnceSkipsThenReportsAPropSwitchedOff) {
  SetListLan lan;
  ASSERT_TRUE(lan.ready());
  std::vector<LanShowFile> shows;
  for (std::uint32_t k = 0; k < 3; ++k) shows.push_back(lan.import_show(k, {2 * k, 2 * k + 1}, kShowMs));
  ASSERT_TRUE(lan.online());
  ASSERT_EQ(lan.call("setlist_save", {{"set", set_of(shows, {})}}).how, Answered::How::value);

  // Every prop holds the blob of its own slot of its own show.
  auto props_hold_their_slots = [&](std::optional<std::size_t> off) {
    for (const LanShowFile& s : shows)
      for (std::size_t slot = 0; slot < s.props.size(); ++slot) {
        if (s.props[slot] == off) continue;
        EXPECT_EQ(lan.stored_sha(s.props[slot]), crypto::sha256_hex(s.blobs[slot]))
            << "prop " << s.props[slot];
      }
  };

  const Answered first = lan.call("setlist_preflight", {{"id", "set"}});
  ASSERT_EQ(first.how, Answered::How::value) << text_of(first);
  EXPECT_EQ(first.value["ok"], true) << first.value.dump();
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const json& item = first.value["items"][i];
    EXPECT_EQ(item["index"], i);
    EXPECT_EQ(item["uploaded"], 2) << item.dump();
    EXPECT_EQ(item["failed"], 0) << item.dump();
    EXPECT_EQ(item["errors"], json::array()) << item.dump();
    longest = std::max(longest, item["durationMs"].get<std::uint64_t>());
  }
  EXPECT_EQ(first.value["maxUploadMs"], longest);
  EXPECT_EQ(lan.open_show_name(), "A");
  props_hold_their_slots(std::nullopt);
  // The open show's summary names the same blobs.
  const auto summary = core::core_session_get(lan.core());
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->slots.size(), 2u);
  for (std::size_t slot = 0; slot < 2; ++slot)
    EXPECT_EQ(summary->slots[slot].sha256, crypto::sha256_hex(shows[0].blobs[slot]));

  // The set running at B: a preflight skips every upload and puts the run back to A, ready.
  const Answered started = lan.call("setlist_start", {{"id", "set"}, {"index", 1}});
  ASSERT_EQ(started.how, Answered::How::value) << text_of(started);
  EXPECT_EQ(started.value["phase"], "ready") << started.value.dump();
  EXPECT_EQ(started.value["prepare"]["skipped"], 2) << started.value.dump();
  // Each preflight below judges every prop by whether the controller holds it online. A machine
  // loaded enough to hold a prop's HELLOs back for the controller's whole time-out drops it for a
  // moment: each preflight starts once the props it expects are online again.
  ASSERT_TRUE(lan.online());
  const Answered second = lan.call("setlist_preflight", {{"id", "set"}});
  ASSERT_EQ(second.how, Answered::How::value) << text_of(second);
  EXPECT_EQ(second.value["ok"], true) << second.value.dump();
  EXPECT_EQ(second.value["maxUploadMs"], 0);
  for (const json& item : second.value["items"]) {
    EXPECT_EQ(item["uploaded"], 0) << item.dump();
    EXPECT_EQ(item["skipped"], 2) << item.dump();
  }
  const json run = lan.call("setlists_get").value["run"];
  EXPECT_EQ(run["index"], 0);
  EXPECT_EQ(run["phase"], "ready");
  EXPECT_EQ(run["message"], nullptr);
  EXPECT_EQ(lan.open_show_name(), "A");

  // B's second prop switched off: its item fails with its slot's number, the others go on.
  ASSERT_TRUE(lan.switch_off(3));
  ASSERT_EQ(lan.call("setlist_jump", {{"index", 2}}).how, Answered::How::value);
  ASSERT_TRUE(lan.online({3}));
  const Answered third = lan.call("setlist_preflight", {{"id", "set"}});
  ASSERT_EQ(third.how, Answered::How::value) << text_of(third);
  EXPECT_EQ(third.value["ok"], false);
  const json& b = third.value["items"][1];
  EXPECT_EQ(b["ok"], false) << b.dump();
  EXPECT_EQ(b["failed"], 1) << b.dump();
  EXPECT_EQ(b["unassigned"], 0) << b.dump();
  ASSERT_EQ(b["errors"].size(), 1u) << b.dump();
  EXPECT_TRUE(b["errors"][0].get<std::string>().starts_with("#2 ")) << b.dump();
  for (const std::size_t i : {0U, 2U}) {
    const json& item = third.value["items"][i];
    EXPECT_EQ(item["ok"], true) << item.dump();
    EXPECT_EQ(item["skipped"], 2) << item.dump();
  }
  EXPECT_EQ(lan.open_show_name(), "A");
  props_hold_their_slots(3);
  const json after = lan.call("setlists_get").value["run"];
  EXPECT_EQ(after["index"], 0) << after.dump();
  EXPECT_EQ(after["phase"], "ready") << after.dump();
  EXPECT_EQ(core::transport_view(lan.core()).state, proto::TransportState::stop);
}

// ---- The runner ---------------------------------------------------------------------------------

// Three 4 s shows on all six props; A (auto, gap 2000), B (auto, gap 0), C (go).
struct PlayedSet {
  SetListLan lan;
  std::vector<LanShowFile> shows;
  explicit PlayedSet() {
    if (!lan.ready()) return;
    for (std::uint32_t k = 0; k < 3; ++k) shows.push_back(lan.import_show(k, all_but(lan.props()), kShowMs));
    EXPECT_TRUE(lan.online());
    const Answered saved =
        lan.call("setlist_save", {{"set", set_of(shows, {{"auto", 2000}, {"auto", 0}, {"go", 5000}})}});
    EXPECT_EQ(saved.how, Answered::How::value) << text_of(saved);
  }
  std::uint32_t playing_show_id() { return gig::transport_now(lan.core()).show_id; }
};

TEST(SetListOnLan, PlaysTheSetOnThePropsClocksAndHoldsForAPropSwitchedOff) {
  PlayedSet set;
  SetListLan& lan = set.lan;
  ASSERT_TRUE(lan.ready());

  // Start: A ready, prepared on every prop, and dark until GO.
  const Answered started = lan.call("setlist_start", {{"id", "set"}});
  ASSERT_EQ(started.how, Answered::How::value) << text_of(started);
  EXPECT_EQ(started.value["phase"], "ready") << started.value.dump();
  EXPECT_EQ(started.value["prepare"]["uploaded"], 6) << started.value.dump();
  EXPECT_EQ(started.value["prepare"]["failed"], 0);
  EXPECT_TRUE(settles([&] {
    const auto s = core::core_session_get(lan.core());
    return s && std::ranges::all_of(s->slots, &library::SlotRow::loaded);
  })) << "every prop reports A loaded";
  EXPECT_TRUE(props_dark(lan));
  EXPECT_EQ(core::transport_view(lan.core()).state, proto::TransportState::stop);

  // GO plays A on every prop.
  const Answered went = lan.call("setlist_go");
  ASSERT_EQ(went.how, Answered::How::value) << text_of(went);
  const std::uint32_t a_id = set.playing_show_id();
  const auto a_start = started_on_all(lan, all_but(6), a_id);
  ASSERT_TRUE(a_start) << "A never played on the props";
  const base::MonoInstant a_end = *a_start + std::chrono::milliseconds(kShowMs);

  // B: counted down and started by the monitor.
  ASSERT_TRUE(settles([&] {
    const auto run = run_now(lan);
    return run && run->index == 1 && run->phase == gig::RunPhase::playing;
  }));
  const std::uint32_t b_id = set.playing_show_id();
  ASSERT_NE(b_id, a_id);
  const auto b_start = started_on_all(lan, all_but(6), b_id);
  ASSERT_TRUE(b_start) << "B never played on the props";

  // What the runner published for B: the advance at A's end, the countdown, the start.
  const std::vector<StampedSink::Event> runs = lan.events().events(gig::kSetRunEvent);
  std::optional<base::MonoInstant> advanced, prepared, playing;
  std::vector<StampedSink::Event> countdown;
  for (const auto& e : runs) {
    if (e.payload.is_null()) continue;
    const std::size_t index = e.payload["index"];
    const std::string phase = e.payload["phase"];
    // The first publication after A's end comes from the tick that noticed it (the monitor's
    // own, or the preparation's it spawned).
    if (!advanced && e.at >= a_end) advanced = e.at;
    if (index == 1 && phase == "countdown") {
      if (!prepared) prepared = e.at;
      countdown.push_back(e);
    }
    if (!playing && index == 1 && phase == "playing") playing = e.at;
  }
  // What was published, against A's end on the props, for any failure below.
  std::string seen = "the runs published, against A's end on the props:";
  for (const auto& e : runs)
    seen += "\n" + std::to_string(ms_between(a_end, e.at)) + " ms: " +
            (e.payload.is_null() ? std::string("null")
                                 : e.payload["index"].dump() + " " + e.payload["phase"].dump() + " " +
                                       e.payload["countdownMs"].dump());
  SCOPED_TRACE(seen);
  ASSERT_TRUE(advanced && prepared && playing) << "B's advance, countdown and start";
  const std::vector<base::MonoInstant> wakes = lan.ticks().wakes();

  // A's end was noticed on the first tick at or after it; B's planned start is 2 s after that
  // tick's reading of the time, which lies between its wake and its first publication.
  const TickPair noticed = ticks_up_to(wakes, *advanced);
  ASSERT_TRUE(noticed.last);
  EXPECT_GE(*noticed.last + kReadingSlack, a_end) << "A ended early";
  if (noticed.before) {
    EXPECT_LT(*noticed.before, a_end + kReadingSlack) << "a tick after A's end missed it";
  }
  const base::MonoInstant planned_from = *noticed.last + 2000ms;
  const base::MonoInstant planned_by = *advanced + 2000ms;

  // B started on the first tick at or after its planned start (or, when its preparation took
  // longer, the first after the preparation), 400 ms after that tick by the props' own readings,
  // and so never before A's end + 2 s + the lead.
  const TickPair fired = ticks_up_to(wakes, *playing);
  ASSERT_TRUE(fired.last && fired.before);
  const bool waited = countdown.front().payload["countdownMs"].get<std::int64_t>() > 0;
  if (waited) {
    EXPECT_LT(*fired.before, planned_by) << "a tick after B was due did not start it";
    EXPECT_GE(*b_start + kReadingSlack, planned_from + kLead) << "B started before it was due";
  } else {
    EXPECT_LT(*fired.before, *prepared + kReadingSlack) << "a tick after B's preparation did not start it";
  }
  EXPECT_GE(*b_start + kReadingSlack, a_end + 2000ms + kLead)
      << "B on the props " << ms_between(a_end, *b_start) << " ms after A's end";
  EXPECT_GE(*b_start + kReadingSlack, *fired.last + kLead) << ms_between(*fired.last, *b_start);
  EXPECT_LE(*b_start, *playing + kLead + kReadingSlack) << ms_between(*playing, *b_start);

  // The countdown was republished on the first tick more than 500 ms after each publication,
  // its countdownMs falling. A tick that came more than 500 ms after the
  // preparation's publication without starting B republished it.
  if (*fired.before > *prepared + 500ms) {
    EXPECT_GE(countdown.size(), 2u);
  }
  for (std::size_t k = 1; k < countdown.size(); ++k) {
    const StampedSink::Event& prev = countdown[k - 1];
    const StampedSink::Event& cur = countdown[k];
    // The run reads the time it publishes at after its tick wakes and before the sink sees the
    // event, so more than 500 ms between the readings means more than 500 ms from the wake of the
    // tick that published `prev` to the sink's instant of `cur`.
    const TickPair published = ticks_up_to(wakes, prev.at);
    ASSERT_TRUE(published.last);
    const double apart = ms_between(*published.last, cur.at);
    EXPECT_GT(apart, 500.0) << "republished " << apart << " ms after the last publication's tick";
    const TickPair at = ticks_up_to(wakes, cur.at);
    ASSERT_TRUE(at.before);
    EXPECT_LE(*at.before, prev.at + 500ms)
        << "a tick more than 500 ms after the last publication sent nothing";
    // What is left falls.
    EXPECT_LT(cur.payload["countdownMs"].get<std::int64_t>(),
              prev.payload["countdownMs"].get<std::int64_t>());
  }

  // One prop switched off while B plays: C, prepared for its automatic start, holds in ready.
  ASSERT_TRUE(lan.switch_off(5, false));
  ASSERT_TRUE(run_reaches(lan, 2, gig::RunPhase::ready)) << "C never held in ready";
  const gig::RunState held = *run_now(lan);
  EXPECT_EQ(held.message,
            "1 props not ready — auto-advance held: press GO to start anyway (the props stay dark)");
  ASSERT_TRUE(held.prepare);
  EXPECT_EQ(held.prepare->failed, 1u);
  EXPECT_FALSE(held.countdown_target);
  // It stays held while the monitor ticks on.
  const std::size_t ticked = lan.ticks().count();
  ASSERT_TRUE(settles([&] { return lan.ticks().count() >= ticked + 5; }));
  EXPECT_EQ(run_now(lan)->phase, gig::RunPhase::ready);
  EXPECT_EQ(core::transport_view(lan.core()).state, proto::TransportState::stop);

  // GO plays C on the five props left.
  const Answered go_c = lan.call("setlist_go");
  ASSERT_EQ(go_c.how, Answered::How::value) << text_of(go_c);
  const std::uint32_t c_id = set.playing_show_id();
  ASSERT_TRUE(started_on_all(lan, all_but(5), c_id)) << "C never played on the five props";

  // Its end ends the set: finished, the transport stopped, no resume hint.
  ASSERT_TRUE(run_reaches(lan, 2, gig::RunPhase::finished));
  EXPECT_TRUE(settles([&] { return gig::transport_now(lan.core()).state == proto::TransportState::stop; }));
  EXPECT_TRUE(settles([&] { return !std::filesystem::exists(lan.data_dir() / "setlist-run.json"); }));
  const json done = lan.call("setlists_get").value;
  EXPECT_EQ(done["resume"], nullptr);
  EXPECT_EQ(done["run"]["phase"], "finished");
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(done["run"]["items"][i]["status"], i == 2 ? "current" : "done");
}

TEST(SetListOnLan, WithoutTheHoldTheNextShowCountsDownAndARestartResumesTheSet) {
  PlayedSet set;
  SetListLan& lan = set.lan;
  ASSERT_TRUE(lan.ready());
  ASSERT_EQ(lan.call("setlist_safety_set", {{"safety", {{"holdOnFailedPrepare", false}}}}).how,
            Answered::How::value);
  ASSERT_TRUE(lan.switch_off(5));

  // B on the five props, then C counts down by itself with the props that are not ready named.
  const Answered started = lan.call("setlist_start", {{"id", "set"}, {"index", 1}});
  ASSERT_EQ(started.how, Answered::How::value) << text_of(started);
  EXPECT_EQ(started.value["phase"], "ready");
  EXPECT_EQ(started.value["message"], "1 props not ready (they stay dark)");
  ASSERT_EQ(lan.call("setlist_go").how, Answered::How::value);
  ASSERT_TRUE(settles([&] {
    const auto run = run_now(lan);
    return run && run->index == 2 && run->phase == gig::RunPhase::playing;
  })) << "C never started by itself";
  bool counted_down = false;
  for (const auto& e : lan.events().events(gig::kSetRunEvent))
    if (!e.payload.is_null() && e.payload["index"] == 2 && e.payload["phase"] == "countdown") {
      counted_down = true;
      EXPECT_EQ(e.payload["message"], "1 props not ready (they stay dark)") << e.payload.dump();
      EXPECT_EQ(e.payload["prepare"]["failed"], 1);
    }
  EXPECT_TRUE(counted_down);
  const std::uint32_t c_id = set.playing_show_id();
  ASSERT_TRUE(started_on_all(lan, all_but(5), c_id));

  // A restart in the middle of C: the resume hint names C, and the hand-off resumes there.
  ASSERT_TRUE(lan.restart());
  ASSERT_TRUE(lan.online({5}));
  // The exit stopped the show; a prop that answered the new start-up before it took the stop in
  // still reads as playing our show until its next report, and the hand-off would rightly refuse.
  ASSERT_TRUE(settles([&] { return !core::detect_running_show(lan.core()); }))
      << "a prop still plays the show the exit stopped";
  const json view = lan.call("setlists_get").value;
  EXPECT_EQ(view["run"], nullptr);
  EXPECT_EQ(view["resume"], (json{{"setId", "set"}, {"index", 2}}));
  const Answered resumed = lan.call("setlist_handoff", {{"id", "set"}});
  ASSERT_EQ(resumed.how, Answered::How::value) << text_of(resumed);
  EXPECT_EQ(resumed.value["index"], 2);
  EXPECT_EQ(resumed.value["phase"], "ready") << resumed.value.dump();
  EXPECT_EQ(resumed.value["prepare"]["failed"], 1) << resumed.value.dump();
  EXPECT_EQ(lan.open_show_name(), "C");
}

}  // namespace
}  // namespace e2e
