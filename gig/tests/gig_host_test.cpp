// The gig host: the cue resolution as a table, then the executor on a Core with a real controller
// on loopback: the play and state table of a cue, the armed cue's life, GO and a named item while
// a set list runs, the feedback messages, and every operation's answer once the Core is gone.
#include "gig/gig_host.hpp"

#include <gtest/gtest.h>

#include "base/testing/eventually.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/tests/preflight_rig.hpp"

namespace gig {
namespace {

using gig::testing::GigSimRig;
using live::OscCommand;
namespace osc = live::osc;

// The middle cue has an empty id, so it can be reached by label, number or index but not by id.
// HostRig writes the same three cues as show markers, and a later test compares the host's
// snapshot with this list, so both must change together.
const std::vector<CueRow> kCues = {{"intro", "Intro", 0}, {"", "Verse", 3000}, {"ch", "Chorus", 9500}};

// `reference_ms` is the position that the previous and next commands count from. An empty `want`
// means that nothing resolves, which is not the same as 0.0, the start of the show.
struct CueCase {
  const char* what;
  OscCommand command;
  double reference_ms;
  std::optional<double> want;
};

TEST(GigHostCues, ResolutionTable) {
  // Previous passes over a cue less than a second behind: from 10000 the Chorus at 9500 is 500 ms
  // back, so Verse at 3000 is the answer. Next needs more than 1 ms of distance: from 2999 Verse
  // is exactly 1 ms ahead and is skipped, from 2998.5 it is 1.5 ms ahead and is taken. Numbers and
  // indexes count from one, so 0 and 4 find nothing among three cues.
  const CueCase cases[] = {
      {"prev near the start", osc::CuePrev{}, 500, 0.0},
      {"prev skips the cue within a second", osc::CuePrev{}, 10000, 3000.0},
      {"next skips a cue 1 ms ahead", osc::CueNext{}, 2999, 9500.0},
      {"next just more than 1 ms ahead", osc::CueNext{}, 2998.5, 3000.0},
      {"next past the last", osc::CueNext{}, 9500, std::nullopt},
      {"label in any case and blanks", osc::Cue{"  vERSE \t", {}, {}}, 0, 3000.0},
      {"id", osc::Cue{"ch", {}, {}}, 0, 9500.0},
      {"number", osc::Cue{"3", {}, {}}, 0, 9500.0},
      {"signed number", osc::Cue{"+3", {}, {}}, 0, 9500.0},
      {"zero", osc::Cue{"0", {}, {}}, 0, std::nullopt},
      {"past the count", osc::Cue{"4", {}, {}}, 0, std::nullopt},
      {"lone sign", osc::Cue{"+", {}, {}}, 0, std::nullopt},
      {"unknown name", osc::Cue{"bridge", {}, {}}, 0, std::nullopt},
      {"index", osc::Cue{{}, 2, {}}, 0, 3000.0},
      {"index 0", osc::Cue{{}, 0, {}}, 0, std::nullopt},
      {"index past the count", osc::Cue{{}, 4, {}}, 0, std::nullopt},
      {"not a cue command", osc::Play{}, 0, std::nullopt},
  };
  for (const CueCase& c : cases)
    EXPECT_EQ(resolve_cue_position(kCues, c.command, c.reference_ms), c.want) << c.what;
  EXPECT_EQ(resolve_cue_position({}, osc::CuePrev{}, 5000), 0.0) << "no cues: the start of the show";
  // Taken as a number, "3" would be the third cue at 300. The answer 100 shows that labels are
  // tried first.
  EXPECT_EQ(resolve_cue_position({{"", "3", 100}, {"", "b", 200}, {"", "c", 300}}, osc::Cue{"3", {}, {}}, 0),
            100.0)
      << "a label wins over the number";

  // Case and outer blanks are ignored on both sides, in the stored name as well as in the one
  // asked for. The result counts from zero, so 0 is a hit and must not be tested as a plain truth
  // value.
  const std::vector<std::string> names = {"Opener", " Big Song "};
  EXPECT_EQ(find_setlist_item_by_name(names, "big song"), 1u);
  EXPECT_EQ(find_setlist_item_by_name(names, "OPENER "), 0u);
  EXPECT_EQ(find_setlist_item_by_name(names, "closer"), std::nullopt);
}

// A Core with two shows with cues, show "Alpha" open, and show control's jobs on the rig's runtime.
struct HostRig : GigSimRig {
  std::string alpha;
  std::string beta;
  GigHostHandle& host() { return *gig->host.get(); }

  HostRig() : GigSimRig(with_jobs()) {
    // The variant gives each show a project of its own and so a show id of its own, which the
    // armed cue is checked against. Its one slot has no assigned MAC, since the rig runs without
    // props.
    auto with_markers = [](std::string name, std::uint32_t variant) {
      auto show = gig::testing::variant_show(name, variant, {""});
      show.set("durationMs", "60000");
      show.set(
          "markers",
          R"([{"id":"intro","tMs":0,"label":"Intro"},{"tMs":3000,"label":"Verse"},{"id":"ch","tMs":9500,"label":"Chorus"}])");
      return show;
    };
    alpha = import(with_markers("Alpha", 1), "alpha.lfshow");
    beta = import(with_markers("Beta", 2), "beta.lfshow");
    EXPECT_TRUE(core::open_show_session(*core, alpha));
  }
  // Sets just the number of props. The base constructor's flag of the same name keeps its default
  // of false, so a test that needs the set list's jobs points `loop_runtime` at the rig's runtime
  // itself.
  static core::testing::SimRigOptions with_jobs() { return {.props = 0}; }

  proto::TransportState state() { return core::transport_view(*core).state; }
  double position() { return core::transport_view(*core).show_time_ms; }
  // Returns a copy made under the mutex, so the caller must not hold `armed_cue_mutex` when
  // calling this.
  std::optional<ArmedCue> armed() {
    std::lock_guard lock(gig->armed_cue_mutex);
    return gig->armed_cue;
  }
  std::string show_id() { return std::to_string(core::transport_view(*core).show_id); }
  // Stops first, so that a case does not inherit the position of the one before, and reaches pause
  // by way of play. A failed ASSERT leaves this helper but not the test that called it.
  void put_in(proto::TransportState s) {
    (void)core::core_transport_stop(*core);
    if (s == proto::TransportState::stop) return;
    ASSERT_TRUE(core::core_transport_play(*core, 0.0, 0));
    if (s == proto::TransportState::pause) (void)core::core_transport_pause(*core);
  }
  // Runs the set list of Alpha then Beta at `index`, ready with the open show as prepared.
  void run_set(std::size_t index) {
    SetList set = store("set", {alpha, beta});
    std::lock_guard lock(gig->run_mutex);
    // Puts the run in place by hand instead of going through a prepare. The generation is raised
    // as for a new run, and the prepared entry takes its ids from the item at `index`, which must
    // be 0 or 1. The open show is Alpha, so it matches the item at index 0.
    gig->run = new_run(set, index, ++gig->run_generation);
    gig->run->phase = RunPhase::ready;
    gig->run->prepared = PreparedItem{open_session(*core), set.items[index].id, set.items[index].show_id, 0};
  }
};

// A play from a position starts the props a short lead later, so the show time is then just
// below the position for a moment.
constexpr double kLeadMs = 1000;

// An empty `play` is a cue sent without the play argument, while true and false ask to play or to
// hold.
struct PlayCase {
  std::optional<bool> play;
  proto::TransportState before;
  proto::TransportState after;
  bool armed;
};

TEST(GigHost, CuePlayAndStateTable) {
  HostRig rig;
  // Without a task runtime no set-list job runs, so the table sees the cue's own effect on the
  // transport.
  rig.core->loop_runtime = nullptr;
  using S = proto::TransportState;
  // The three play arguments are crossed with the three states. A cue is armed in the two cases
  // that start stopped and do not ask for play; in the other seven the transport moves to the cue
  // at once.
  const PlayCase cases[] = {
      {std::nullopt, S::stop, S::stop, true},    {std::nullopt, S::play, S::play, false},
      {std::nullopt, S::pause, S::pause, false}, {true, S::stop, S::play, false},
      {true, S::play, S::play, false},           {true, S::pause, S::play, false},
      {false, S::stop, S::stop, true},           {false, S::play, S::pause, false},
      {false, S::pause, S::pause, false},
  };
  for (const PlayCase& c : cases) {
    const std::string what = std::string(c.play ? (*c.play ? "play" : "hold") : "absent") + " from " +
                             std::to_string(static_cast<int>(c.before));
    rig.put_in(c.before);
    {
      // Clears what an earlier case may have armed, which would spoil the check for no armed cue.
      // The block releases the mutex before armed() takes it again below.
      std::lock_guard lock(rig.gig->armed_cue_mutex);
      rig.gig->armed_cue.reset();
    }
    EXPECT_TRUE(rig.host().execute(osc::Cue{"Verse", {}, c.play})) << what;
    EXPECT_EQ(rig.state(), c.after) << what;
    if (c.armed) {
      EXPECT_EQ(rig.armed(), (ArmedCue{rig.show_id(), 3000})) << what;
      EXPECT_LT(rig.position(), 1000) << what << ": nothing moves";
    } else {
      EXPECT_FALSE(rig.armed()) << what;
      // The bound is 3000 - 1000 = 2000, well above the start of the show, so a play from 0 would
      // fail here. There is no upper bound because the show time may already be running on.
      EXPECT_GE(rig.position(), 3000 - kLeadMs) << what;
    }
  }
  rig.put_in(S::stop);
  EXPECT_FALSE(rig.host().execute(osc::Cue{"bridge", {}, {}})) << "no such cue and no set list";
}

TEST(GigHost, ArmedCueLife) {
  HostRig rig;
  using S = proto::TransportState;
  // The steps build on each other: each one starts from the transport and the armed cue that the
  // step before left behind.
  ASSERT_TRUE(rig.host().execute(osc::Cue{"chorus", {}, {}}));
  EXPECT_TRUE(rig.host().execute(osc::Play{}));
  EXPECT_EQ(rig.state(), S::play);
  EXPECT_GE(rig.position(), 9500 - kLeadMs) << "play starts at the armed cue";
  EXPECT_FALSE(rig.armed());

  ASSERT_TRUE(rig.host().execute(osc::Stop{}));
  ASSERT_TRUE(rig.host().execute(osc::Cue{"chorus", {}, {}}));
  ASSERT_TRUE(rig.host().execute(osc::Stop{}));
  EXPECT_FALSE(rig.armed()) << "stop clears it";
  ASSERT_TRUE(rig.host().execute(osc::Play{}));
  EXPECT_LT(rig.position(), 9500 - kLeadMs);

  ASSERT_TRUE(rig.host().execute(osc::Stop{}));
  ASSERT_TRUE(rig.host().execute(osc::CueNext{}));
  EXPECT_EQ(rig.armed()->ms, 3000);
  // Counted from the stopped transport, next would give 3000 again. It gives 9500 because the
  // armed 3000 is the reference.
  ASSERT_TRUE(rig.host().execute(osc::CueNext{})) << "from the armed position";
  EXPECT_EQ(rig.armed()->ms, 9500);
  // Beta has its cues at the same times as Alpha, so only the show id kept with the armed cue
  // tells that 9500 is not meant for it. Play then drops the stale cue as well as ignoring it.
  ASSERT_TRUE(core::open_show_session(*rig.core, rig.beta));
  ASSERT_TRUE(rig.host().execute(osc::Play{}));
  EXPECT_LT(rig.position(), 9500 - kLeadMs) << "an armed cue of another show does not apply";
  EXPECT_FALSE(rig.armed());

  ASSERT_TRUE(rig.host().execute(osc::Loop{1000, {}}));
  EXPECT_FALSE(core::transport_view(*rig.core).loop_start_ms) << "a loop with one bound clears it";
  EXPECT_FALSE(rig.host().execute(osc::Loop{5000, 1000})) << "a refused loop is not applied";
}

TEST(GigHost, GoAndNamedItemsWhileASetListRuns) {
  HostRig rig;
  // GO and the jump to an item finish as jobs on this runtime, after execute has returned, which
  // is why their effects are polled for below.
  rig.core->loop_runtime = &rig.rt;
  rig.run_set(0);
  ASSERT_TRUE(rig.host().execute(osc::Cue{"Chorus", {}, {}}));
  ASSERT_TRUE(rig.armed());
  EXPECT_TRUE(rig.host().execute(osc::Go{}));
  EXPECT_FALSE(rig.armed()) << "GO discards the armed cue";
  ASSERT_TRUE(base::testing::eventually([&] { return rig.state() == proto::TransportState::play; }));
  // The phase tells the two ways to start apart: a plain play from the armed cue would move the
  // transport but leave the run in its ready phase.
  EXPECT_TRUE(base::testing::eventually([&] {
    std::lock_guard lock(rig.gig->run_mutex);
    return rig.gig->run->phase == RunPhase::playing;
  })) << "the set list's GO ran, not the cue";

  (void)core::core_transport_stop(*rig.core);
  EXPECT_TRUE(rig.host().execute(osc::Cue{" beta", {}, {}})) << "no such cue: the item of that name";
  // Both values are needed: the run was ready at index 0 earlier, and index 1 alone does not show
  // that the item has been prepared.
  EXPECT_TRUE(base::testing::eventually([&] {
    std::lock_guard lock(rig.gig->run_mutex);
    return rig.gig->run->index == 1 && rig.gig->run->phase == RunPhase::ready;
  }));
  EXPECT_EQ(rig.state(), proto::TransportState::stop) << "without play it only jumps";
  EXPECT_EQ(rig.open_show_name(), "Beta");

  const auto feedback = rig.host().setlist_feedback();
  ASSERT_EQ(feedback.size(), 2u);
  EXPECT_EQ(feedback[0].address, "/lf/status/show");
  EXPECT_EQ(feedback[0].args, (std::vector<live::OscArg>{std::string("Beta")}));
  // Both integers are 2 here: index 1 counted from one, and a list of two items. The snapshot
  // below gives the same index counted from zero.
  EXPECT_EQ(feedback[1].args, (std::vector<live::OscArg>{std::int32_t{2}, std::int32_t{2}}));
  const GigSnapshot snap = rig.host().snapshot();
  EXPECT_EQ(snap.cues, kCues);
  EXPECT_EQ(snap.setlist_index, 1u);
  EXPECT_EQ(snap.setlist_items, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST(GigHost, EveryOperationIsEmptyOnceTheCoreIsGone) {
  auto core = gig::testing::bare_core_for_host();
  GigHostHandle host{core};
  // This was the test's one owning pointer and the handle does not keep the Core alive, so the
  // calls below find it gone.
  core.reset();
  EXPECT_EQ(host.transport_snapshot(), live::TransportSnapshot{});
  EXPECT_FALSE(host.execute(osc::Play{}));
  EXPECT_FALSE(host.execute(osc::Ping{}));
  EXPECT_EQ(host.interface_addr(), net::Ipv4Address{});
  EXPECT_TRUE(host.setlist_feedback().empty());
  const GigSnapshot snap = host.snapshot();
  EXPECT_TRUE(snap.cues.empty());
  EXPECT_TRUE(snap.show_name.empty());
  // An absent list, not an empty one, stands for no set list.
  EXPECT_FALSE(snap.setlist_items);
  EXPECT_EQ(snap.master, 0);
  EXPECT_TRUE(host.state_snapshot().show_name.empty());
  host.emit("lf://x", nullptr);  // dropped
}

}  // namespace
}  // namespace gig
