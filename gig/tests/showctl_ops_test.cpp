// Gig mode's show-control settings: what the settings and the bundle ask of the outputs as a
// table, apply_showctl_settings on a recording timecode output with its warnings, showctl_set's
// refusals and its saved settings after an OSC failure, and the chase hooks reached by gig_start,
// a show change and chase_status.
#include "gig/showctl_ops.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <mutex>

#include "base/testing/eventually.hpp"
#include "core/session.hpp"
#include "gig/tests/gig_fixture.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "live/osc_server.hpp"

namespace gig {
namespace {

using live::Source;

// Follows show-control settings to the outputs at three levels: the plan computed from plain
// values, applying and setting on a bare core, and opening a show in a GigSimRig. Where a core is
// involved, hooks passed in GigEnv write into a shared Recorded instead of driving a timecode
// output or chase. They have to be installed before gig_start, because start-up already applies
// the settings once, and later counts build on that first call. The offset of 1500 ms set here
// lets a value taken from the bundle be told from the default of 0.
library::ShowTimecode bundle_tc(double fps, bool out = true) {
  library::ShowTimecode tc;
  tc.artnetOut = out;
  tc.fps = fps;
  tc.startOffsetMs = 1500;
  return tc;
}

// Gives the bundle a host of its own, so that a host coming from the settings can be told from it.
live::DmxConfig node_dmx() {
  live::DmxConfig dmx;
  dmx.enabled = true;
  dmx.output.kind = "artnet";
  dmx.output.host = "10.0.0.1";
  return dmx;
}

// One row of the plan table: three inputs, then the expected outputs, with DMX judged by its host.
struct PlanCase {
  const char* what;
  live::ShowCtlSettings settings;
  BundleShowCtl bundle;
  bool following;
  // The rows give enabled, target, frame rate and offset in milliseconds, in that order.
  live::TimecodeOutStatus timecode;
  std::optional<std::string> dmx_host;  // none: no DMX output
};

// Starts from default settings and applies the lambda, so a row shows only the fields it is about.
live::ShowCtlSettings with(auto change) {
  live::ShowCtlSettings s;
  change(s);
  return s;
}

TEST(ShowCtlPlan, OutputsFromSettingsAndBundle) {
  // The first value tells whether a show is open; the timecode and DMX of the bundle follow,
  // either of which may be absent.
  const BundleShowCtl none{};
  const BundleShowCtl open_plain{true, std::nullopt, std::nullopt};
  const BundleShowCtl tc30{true, bundle_tc(30), std::nullopt};
  const BundleShowCtl with_dmx{true, std::nullopt, node_dmx()};
  // A rate in the settings goes before the bundle's, and 25 is used when neither has one: 50
  // against a bundle of 30 gives 25, not 30. A rate close to 29.97 is kept as given, not rounded
  // to it. Source::on needs an open show and yields to following timecode; by default the bundle's
  // own flag decides. DMX cannot be switched on without a DMX configuration in the bundle. Rate
  // and offset are filled in even when the output is off.
  const PlanCase cases[] = {
      {"29.975 is 29.97 closely enough",
       with([](auto& s) { s.timecode_fps = 29.975; }),
       none,
       false,
       {false, "255.255.255.255", 29.975, 0},
       std::nullopt},
      {"50 becomes 25",
       with([](auto& s) { s.timecode_fps = 50.0; }),
       tc30,
       false,
       {true, "255.255.255.255", 25, 1500},
       std::nullopt},
      {"the bundle's 30", {}, tc30, false, {true, "255.255.255.255", 30, 1500}, std::nullopt},
      {"no rate anywhere gives 25", {}, open_plain, false, {false, "255.255.255.255", 25, 0}, std::nullopt},
      {"an empty target broadcasts",
       with([](auto& s) { s.timecode_target = ""; }),
       none,
       false,
       {false, "255.255.255.255", 25, 0},
       std::nullopt},
      {"a target and an offset",
       with([](auto& s) {
         s.timecode_target = "10.0.0.5";
         // Replaces the bundle's 1500 and is not added to it: the plan has -200, not 1300.
         s.timecode_offset_ms = -200;
       }),
       tc30,
       false,
       {true, "10.0.0.5", 30, -200},
       std::nullopt},
      {"on without an open show",
       with([](auto& s) { s.timecode_out = Source::on; }),
       none,
       false,
       {false, "255.255.255.255", 25, 0},
       std::nullopt},
      {"on with an open show",
       with([](auto& s) { s.timecode_out = Source::on; }),
       open_plain,
       false,
       {true, "255.255.255.255", 25, 0},
       std::nullopt},
      {"on while following timecode",
       with([](auto& s) { s.timecode_out = Source::on; }),
       tc30,
       true,
       {false, "255.255.255.255", 30, 1500},
       std::nullopt},
      {"bundle says off",
       {},
       BundleShowCtl{true, bundle_tc(25, false), std::nullopt},
       false,
       {false, "255.255.255.255", 25, 1500},
       std::nullopt},
      {"forced off",
       with([](auto& s) { s.timecode_out = Source::off; }),
       tc30,
       false,
       {false, "255.255.255.255", 30, 1500},
       std::nullopt},
      {"DMX without bundle DMX",
       with([](auto& s) { s.dmx = Source::on; }),
       open_plain,
       false,
       {false, "255.255.255.255", 25, 0},
       std::nullopt},
      {"DMX from the bundle", {}, with_dmx, false, {false, "255.255.255.255", 25, 0}, "10.0.0.1"},
      {"dmxHost replaces the host",
       with([](auto& s) { s.dmx_host = "10.0.0.9"; }),
       with_dmx,
       false,
       {false, "255.255.255.255", 25, 0},
       "10.0.0.9"},
      {"DMX off",
       with([](auto& s) { s.dmx = Source::off; }),
       with_dmx,
       false,
       {false, "255.255.255.255", 25, 0},
       std::nullopt},
  };
  for (const PlanCase& c : cases) {
    const ShowCtlPlan plan = plan_showctl_outputs(c.settings, c.bundle, c.following);
    EXPECT_EQ(plan.timecode, c.timecode) << c.what;
    // Turning the plan into an optional host lets one comparison catch both a wrong host and an
    // output that should not be there.
    EXPECT_EQ(plan.dmx ? std::optional(plan.dmx->output.host) : std::nullopt, c.dmx_host) << c.what;
  }
}

// The chase and timecode output as recording fakes.
struct Recorded {
  // Taken by the hooks and by the tests around the fields below. A test must let go of it before
  // calling code that reaches a hook, since std::mutex is not recursive.
  std::mutex mutex;
  std::vector<live::TimecodeOutStatus> timecode;
  // When set, a start of the timecode output is recorded and then fails with this text.
  std::optional<std::string> timecode_error;
  int chase_starts = 0;
  // The answer of the chase_status hook; a test changes it to play a running chase.
  ChaseStatus chase;
};

// The lambdas hold the shared_ptr by value, so the record lives as long as a copy of the hooks
// does.
ChaseHooks recording_hooks(const std::shared_ptr<Recorded>& r) {
  ChaseHooks hooks;
  hooks.start_timecode_output = [r](const std::shared_ptr<live::ShowCtlRuntime>&,
                                    const live::TimecodeOutStatus& tc) -> std::expected<void, std::string> {
    std::lock_guard lock(r->mutex);
    // Recorded before the error check, so a failed request counts as well.
    r->timecode.push_back(tc);
    if (r->timecode_error) return std::unexpected(*r->timecode_error);
    return {};
  };
  hooks.start_timecode_chase = [r](const std::shared_ptr<core::Core>&) {
    std::lock_guard lock(r->mutex);
    ++r->chase_starts;
  };
  hooks.chase_status = [r](core::Core&) {
    std::lock_guard lock(r->mutex);
    return r->chase;
  };
  return hooks;
}

// A gig part started on a bare core, with its log and hook calls open to the test.
struct OpsRig {
  gig::testing::TempDir dir;
  runtime::Runtime rt{2};
  std::shared_ptr<gig::testing::EventLog> log = std::make_shared<gig::testing::EventLog>();
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  std::shared_ptr<core::Core> core = gig::testing::bare_core(dir.path(), log);
  std::shared_ptr<GigState> gig;

  explicit OpsRig(std::function<void(Recorded&)> before = {}) {
    // Has to run before gig_start: an error set after construction would come too late for the
    // first start of the output.
    if (before) before(*rec);
    core->loop_runtime = &rt;
    GigEnv env;
    env.chase = recording_hooks(rec);
    gig = load_gig_settings(dir.path(), {}, env);
    gig_start(gig, core);
  }
  // The body of a destructor runs before the members are destroyed, so show control is stopped
  // while the core and the runtime still exist.
  ~OpsRig() { live::stop_show_control(show_control(*core)); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : log->payloads("lf://log"))
      if (line.value("level", "") == "warn") out.push_back(line.value("message", ""));
    return out;
  }
};

TEST(ShowCtlApply, StartUpAppliesAndStartsTheChaseOnce) {
  OpsRig rig([](Recorded& r) { r.timecode_error = "port busy"; });
  std::lock_guard lock(rig.rec->mutex);
  ASSERT_EQ(rig.rec->timecode.size(), 1u);
  EXPECT_EQ(rig.rec->timecode[0], (live::TimecodeOutStatus{false, "255.255.255.255", 25, 0}));
  // The failed output ends as a warning and does not keep the chase from being started.
  EXPECT_EQ(rig.rec->chase_starts, 1);
  EXPECT_EQ(rig.warnings(), (std::vector<std::string>{"timecode out: port busy"}));
}

TEST(ShowCtlApply, ChaseStatusKeepsTheCoreInStep) {
  OpsRig rig;
  {
    // The scope frees the mutex before showctl_view, whose chase_status hook locks it again.
    std::lock_guard lock(rig.rec->mutex);
    rig.rec->chase.active = true;
    rig.rec->chase.clock_installed = true;
    rig.rec->chase.timecode_lost = true;
  }
  // Besides returning the view, this call carries the hook's active and lost flags over into
  // core->chase, which the next block reads.
  const GigStatusView view = showctl_view(*rig.core);
  EXPECT_TRUE(view.chase.active);
  {
    std::lock_guard lock(rig.core->chase_mutex);
    EXPECT_TRUE(rig.core->chase.active);
    EXPECT_TRUE(rig.core->chase.last_lost);
  }
  apply_showctl_settings(*rig.core);
  std::lock_guard lock(rig.rec->mutex);
  EXPECT_FALSE(rig.rec->timecode.back().enabled) << "no timecode out while following";
  const std::string text = records::to_compact(view);
  EXPECT_TRUE(text.starts_with(R"({"settings":{"timecodeOut":"bundle",)")) << text;
  // Absent values are written as null and the keys keep their order, so the end of the text can be
  // matched in one piece.
  EXPECT_NE(text.find(R"(,"chase":{"active":true,"clockInstalled":true,"status":null,"error":null,)"
                      R"("lastEvent":null,"timecodeLost":true},"bundleTimecode":null,"bundleDmx":null})"),
            std::string::npos)
      << text;
}

TEST(ShowCtlSet, BadFeedbackTargetIsNamedAndNothingIsStored) {
  OpsRig rig;
  live::ShowCtlSettings s;
  // The second target has no port, and one good target beside it does not help. The answer quotes
  // it with its own blanks, hence the double spaces in the expected text.
  s.osc.feedback = {"127.0.0.1:9001", " 10.0.0.2 "};
  const auto answer = runtime::block_on(rig.rt, showctl_set(rig.core, s));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "bad OSC feedback target  10.0.0.2  (ip:port)");
  // The refusal has to come before anything is stored, so neither the file nor the settings in
  // memory may show the request.
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "gig.json"));
  EXPECT_EQ(gig_settings_snapshot(*rig.gig).showctl, live::ShowCtlSettings{});

  // Clearing the feedback leaves the frame rate as the one fault, so the second answer must name
  // that.
  s.osc.feedback = {};
  s.timecode_fps = 23.976;
  const auto unsupported = runtime::block_on(rig.rt, showctl_set(rig.core, s));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text, "unsupported timecode fps 23.976 (24, 25, 29.97, 30)");
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "gig.json"));
}

TEST(ShowCtlSet, OscFailureIsTheAnswerWithTheSettingsSaved) {
  OpsRig rig;
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and the open socket keeps it occupied, so the OSC
  // listener cannot have it.
  boost::asio::ip::udp::socket taken(io, {boost::asio::ip::udp::v4(), 0});
  live::ShowCtlSettings s;
  s.osc.enabled = true;
  s.osc.port = taken.local_endpoint().port();
  s.timecode_out = Source::off;
  // Start-up has already started the chase, so the later check looks at the difference. The lambda
  // gives the lock back before showctl_set runs.
  const int starts_before = [&] {
    std::lock_guard lock(rig.rec->mutex);
    return rig.rec->chase_starts;
  }();
  const auto answer = runtime::block_on(rig.rt, showctl_set(rig.core, s));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text.starts_with("cannot open OSC port " + std::to_string(s.osc.port)))
      << answer.error().text;
  // Unlike the refusals for bad input, this error comes after saving and undoes nothing: memory
  // and gig.json both hold the new settings.
  EXPECT_EQ(gig_settings_snapshot(*rig.gig).showctl, s);
  EXPECT_NE(gig::testing::read_file(rig.dir.path() / "gig.json").find("\"enabled\": true"),
            std::string::npos);
  {
    std::lock_guard lock(rig.rec->mutex);
    // The settings were still applied once, in spite of the error in the answer.
    EXPECT_EQ(rig.rec->chase_starts, starts_before + 1);
  }
  // The listener start the apply spawned fails too, as a warning.
  EXPECT_TRUE(base::testing::eventually([&] {
    // Read afresh on each poll, since the spawned start runs on its own and its warning may come
    // after the answer.
    const auto w = rig.warnings();
    return std::ranges::any_of(
        w, [](const std::string& t) { return t.starts_with("OSC: cannot open OSC port"); });
  }));
}

TEST(ShowCtlRefresh, AShowChangeReachesTheGigPart) {
  auto rec = std::make_shared<Recorded>();
  GigEnv env;
  env.chase = recording_hooks(rec);
  gig::testing::GigSimRig rig({.props = 0}, env);
  const std::string id = rig.import(gig::testing::variant_show("Lit", 3, {""}), "lit.lfshow");
  {
    std::lock_guard lock(rec->mutex);
    // This one comes from start-up; importing a show without opening it adds none.
    EXPECT_EQ(rec->chase_starts, 1);
  }
  ASSERT_TRUE(core::open_show_session(*rig.core, id));
  {
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->chase_starts, 2) << "the open show changed";
    // The timecode output is asked for again too: once at start-up and once for the opened show.
    ASSERT_EQ(rec->timecode.size(), 2u);
  }
  // OpsRig does this in its destructor; here the test stops show control itself while the rig
  // still exists.
  live::stop_show_control(show_control(*rig.core));
}

}  // namespace
}  // namespace gig
