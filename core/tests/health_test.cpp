// The health report from synthetic device tables: each edge of the classification at its exact
// boundary, the unreachable table across passes on a fake clock, the alarm order, the level, and
// the two written forms.
#include "core/health.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/core_fixture.hpp"

namespace core {
namespace {

using proto::DeviceState;
using proto::TransportState;

// Our own controller id. A prop whose owner is this id, or 0, does not count as taken over.
constexpr std::uint32_t kOurs = 0x11111111;
const std::string kMac = "02:00:00:00:00:01";

// The inputs of one prop as a case varies them. The defaults describe a healthy prop in a running
// show, so a case names only what it changes and any finding comes from that change.
struct Prop {
  bool online = true;
  // When false, the record has no hello at all, and state, battery, sync_us and ext go unused.
  bool hello = true;
  DeviceState state = DeviceState::playing;
  // In percent; 255 means unknown and raises no battery alarm.
  std::uint8_t battery = 80;
  // In microseconds; 65535 means unknown, while 65534 is still a measured error and raises a
  // warning.
  std::uint16_t sync_us = 300;
  std::optional<proto::HelloExt> ext{};
  // How long ago the prop was last heard. It sets the start of an unreachable spell when the prop
  // is not yet in the table.
  std::uint64_t age_ms = 0;
};

// Builds a device record directly from a Prop, with no controller involved. The MAC must be valid,
// since the parse result is used at once.
controller::DeviceRecord record(const Prop& p, const std::string& mac = kMac) {
  controller::DeviceRecord r;
  r.mac = *proto::parse_mac(mac);
  r.mac_text = mac;
  r.online = p.online;
  r.age_ms = p.age_ms;
  if (p.hello) {
    proto::Hello h;
    h.state = p.state;
    h.battery_pct = p.battery;
    h.sync_err_us = p.sync_us;
    h.ext = p.ext;
    r.hello = h;
  }
  return r;
}

// The optional part of a hello. A wrong show can be reported by a flag or by the render mode, and
// the cases below cover both ways.
proto::HelloExt ext(std::uint8_t flags, std::uint32_t owner = 0,
                    proto::RenderMode mode = proto::RenderMode::show) {
  proto::HelloExt e;
  e.flags = flags;
  e.owner_id = owner;
  e.render_mode = static_cast<std::uint8_t>(mode);
  return e;
}

// Inputs for a single slot, number 0 and named "Left", assigned to kMac. With an empty device list
// the slot points at a prop that no record describes, which evaluates to "unmapped".
HealthInputs one_slot(TransportState state, std::int64_t position_us,
                      std::vector<controller::DeviceRecord> devices) {
  HealthInputs in;
  in.transport.state = state;
  in.transport.position_us = position_us;
  in.ours = kOurs;
  in.slots = {HealthSlot{0, kMac, "Left"}};
  in.devices = std::move(devices);
  // A fixed instant, far enough from zero that an age can be subtracted from it.
  in.now = base::MonoInstant(std::chrono::seconds(5000));
  return in;
}

// "code/severity" of every alarm, in order.
std::string alarm_list(const HealthReport& r) {
  std::string out;
  for (const Alarm& a : r.alarms) out += (out.empty() ? "" : ",") + a.code + "/" + a.severity;
  return out;
}

// One row: the transport, position and prop that go in, then the slot state, the joined alarm list
// and the overall level that must come out. An empty alarm list means that nothing was raised.
struct HealthCase {
  const char* what;
  TransportState transport;
  std::int64_t position_us;
  Prop prop;
  const char* state;
  const char* alarms;
  const char* level;
};

// Much depends on the transport. The same 15 % battery is an alarm while playing and a warning
// while stopped, and a prop owned by another controller is reported only while the show plays. The
// level is that of the worst alarm, except that an info entry leaves it at "ok".
TEST(HealthReport, SlotClassificationAtItsBoundaries) {
  constexpr auto play = TransportState::play;
  constexpr auto stop = TransportState::stop;
  // Five seconds, which is past the grace of 1 s at the start of a show. The grace includes its
  // last microsecond: at 1,000,000 us an armed prop is still "armed", at 1,000,001 us it is
  // "dark".
  constexpr std::int64_t past = 5'000'000;
  // While playing, the battery warns from 35 % down and alarms from 15 % down; the sync error
  // warns from 2001 us up. Past the grace, a prop that is not playing is "unsynced" instead of
  // "dark" when its sync is unknown or it waits for sync. A prop that goes silent while playing is
  // taken to play on and is "freewheeling", whereas one last seen idle is "offline" at once.
  const HealthCase cases[] = {
      {"battery 15 % playing", play, past, {.battery = 15}, "playing", "low_battery/alarm", "alarm"},
      {"battery 15 % stopped", stop, 0, {.battery = 15}, "idle", "low_battery/warn", "warn"},
      {"battery 16 % playing", play, past, {.battery = 16}, "playing", "low_battery/warn", "warn"},
      {"battery 35 %", play, past, {.battery = 35}, "playing", "low_battery/warn", "warn"},
      {"battery 36 %", play, past, {.battery = 36}, "playing", "", "ok"},
      {"battery unknown", play, past, {.battery = 255}, "playing", "", "ok"},
      {"sync 2000 us", play, past, {.sync_us = 2000}, "playing", "", "ok"},
      {"sync 2001 us", play, past, {.sync_us = 2001}, "playing", "sync_error/warn", "warn"},
      {"sync 65534 us", play, past, {.sync_us = 65534}, "playing", "sync_error/warn", "warn"},
      {"sync unknown while playing", play, past, {.sync_us = 65535}, "playing", "", "ok"},
      {"armed at exactly 1 s", play, 1'000'000, {.state = DeviceState::armed}, "armed", "", "ok"},
      {"armed at 1 s + 1 us",
       play,
       1'000'001,
       {.state = DeviceState::armed},
       "dark",
       "dark_state/alarm",
       "alarm"},
      {"unknown sync past grace",
       play,
       1'000'001,
       {.state = DeviceState::armed, .sync_us = 65535},
       "unsynced",
       "unsynced_dark/alarm",
       "alarm"},
      {"waiting for sync past grace",
       play,
       past,
       {.state = DeviceState::idle, .ext = ext(0, 0, proto::RenderMode::waiting_sync)},
       "unsynced",
       "unsynced_dark/alarm",
       "alarm"},
      {"paused prop in grace",
       TransportState::pause,
       past,
       {.state = DeviceState::paused},
       "playing",
       "",
       "ok"},
      {"no hello past grace", play, past, {.hello = false}, "dark", "dark_state/alarm", "alarm"},
      {"no hello in grace", play, 0, {.hello = false}, "armed", "", "ok"},
      {"owner 0", play, past, {.ext = ext(0, 0)}, "playing", "", "ok"},
      {"owner ours", play, past, {.ext = ext(0, kOurs)}, "playing", "", "ok"},
      {"other owner playing",
       play,
       past,
       {.ext = ext(0, 0xabcdef01)},
       "taken_over",
       "taken_over/alarm",
       "alarm"},
      {"other owner stopped", stop, 0, {.ext = ext(0, 0xabcdef01)}, "idle", "", "ok"},
      {"wrong show flag stopped", stop, 0, {.ext = ext(proto::kExtWrongShow)}, "idle", "", "ok"},
      {"wrong show flag playing",
       play,
       past,
       {.ext = ext(proto::kExtWrongShow)},
       "wrong_show",
       "wrong_show/alarm",
       "alarm"},
      {"wrong show render mode playing",
       play,
       past,
       {.ext = ext(0, 0, proto::RenderMode::wrong_show)},
       "wrong_show",
       "wrong_show/alarm",
       "alarm"},
      {"error state playing",
       play,
       past,
       {.state = DeviceState::error},
       "wrong_show",
       "wrong_show/alarm",
       "alarm"},
      {"freewheel flag",
       play,
       past,
       {.ext = ext(proto::kExtFreewheel)},
       "freewheeling",
       "freewheel_beacons/warn",
       "warn"},
      {"offline while stopped", stop, 0, {.online = false}, "offline", "offline/info", "ok"},
      {"offline idle prop while playing",
       play,
       past,
       {.online = false, .state = DeviceState::idle},
       "offline",
       "offline/alarm",
       "alarm"},
      {"silent with low battery while playing",
       play,
       past,
       {.online = false, .battery = 10},
       "freewheeling",
       "low_battery/alarm,freewheel_unreachable/warn",
       "alarm"},
      {"jam mode: online prop", TransportState::live, past, {.state = DeviceState::live}, "idle", "", "ok"},
      {"jam mode: offline prop",
       TransportState::live,
       past,
       {.online = false},
       "offline",
       "offline/info",
       "ok"},
  };
  for (const HealthCase& c : cases) {
    // A new table for each row, so that no row inherits the moment an earlier row's prop went
    // silent.
    std::map<std::string, base::MonoInstant> unreachable;
    const HealthReport r =
        evaluate_health(one_slot(c.transport, c.position_us, {record(c.prop)}), unreachable);
    ASSERT_EQ(r.props.size(), 1U) << c.what;
    EXPECT_EQ(r.props[0].state, c.state) << c.what;
    EXPECT_EQ(alarm_list(r), c.alarms) << c.what;
    EXPECT_EQ(r.level, c.level) << c.what;
    // Play and pause count as running, stop and live do not. That is why the jam mode rows expect
    // "idle" for an online prop and only an info entry for an offline one.
    EXPECT_EQ(r.running, c.transport == play || c.transport == TransportState::pause) << c.what;
  }
}

// Puts nine slots with one finding each into a single report, so that the counters can be added up
// by hand against the notes beside the rows.
TEST(HealthReport, CountersFollowTheRaisedCodes) {
  HealthInputs in = one_slot(TransportState::play, 5'000'000, {});
  const std::vector<std::pair<std::string, Prop>> props = {
      {"02:00:00:00:00:01", {.battery = 10}},                                // playing + low battery
      {"02:00:00:00:00:02", {.sync_us = 3000}},                              // playing + unsynced
      {"02:00:00:00:00:03", {.ext = ext(proto::kExtFreewheel)}},             // playing + freewheeling
      {"02:00:00:00:00:04", {.state = DeviceState::idle}},                   // dark
      {"02:00:00:00:00:05", {.ext = ext(0, 0x22222222)}},                    // taken over
      {"02:00:00:00:00:06", {.ext = ext(proto::kExtWrongShow)}},             // wrong show
      {"02:00:00:00:00:07", {.online = false, .state = DeviceState::idle}},  // offline
  };
  in.slots.clear();
  for (std::size_t i = 0; i < props.size(); ++i) {
    // Slot numbers 0 to 6 equal their positions, so r.props[7] and r.props[8] further down are the
    // two slots added after the loop.
    in.slots.push_back({static_cast<std::uint32_t>(i), props[i].first, "s" + std::to_string(i)});
    in.devices.push_back(record(props[i].second, props[i].first));
  }
  in.slots.push_back({7, std::nullopt, "nobody"});               // dark (unassigned)
  in.slots.push_back({8, "02:00:00:00:00:99", "unknown prop"});  // dark (unassigned), keeps its MAC
  std::map<std::string, base::MonoInstant> unreachable;
  const HealthReport r = evaluate_health(in, unreachable);
  // Playing, dark, wrongShow, offline and takenOver split the slots between them: 3 + 3 + 1 + 1 +
  // 1 = 9. The counts for lowBattery, unsynced and freewheeling come on top, here for the three
  // slots that are also counted as playing.
  const HealthCounts want{.total = 9,
                          .playing = 3,
                          .dark = 3,
                          .unsynced = 1,
                          .wrongShow = 1,
                          .lowBattery = 1,
                          .offline = 1,
                          .freewheeling = 1,
                          .takenOver = 1};
  EXPECT_EQ(r.counts, want);
  // "unmapped" is the state both of a slot without a MAC and of one whose MAC no record has. The
  // counters put both under dark.
  EXPECT_EQ(r.props[7].state, "unmapped");
  EXPECT_EQ(r.props[8].state, "unmapped");
  EXPECT_EQ(r.props[8].mac, "02:00:00:00:00:99");
  // The slot alarms follow the order of the slots, so the last one belongs to slot 8.
  const Alarm& last = r.alarms.back();
  EXPECT_EQ(last.code, "dark_unassigned");
  EXPECT_EQ(last.slot, 8U);
  EXPECT_EQ(last.mac, "02:00:00:00:00:99");
  EXPECT_EQ(last.params, (nlohmann::json{{"name", "unknown prop"}}));
  EXPECT_EQ(last.message, "unknown prop: no prop assigned \u2014 dark");
}

// An empty slot matters only once a show needs it: stopped it raises nothing, playing it raises an
// alarm. That alarm has no MAC because the slot has none.
TEST(HealthReport, UnassignedSlotIsQuietUntilTheShowRuns) {
  HealthInputs in = one_slot(TransportState::stop, 0, {});
  in.slots = {HealthSlot{3, std::nullopt, "Spare"}};
  std::map<std::string, base::MonoInstant> unreachable;
  EXPECT_EQ(alarm_list(evaluate_health(in, unreachable)), "");
  in.transport.state = TransportState::play;
  const HealthReport r = evaluate_health(in, unreachable);
  EXPECT_EQ(alarm_list(r), "dark_unassigned/alarm");
  EXPECT_EQ(r.alarms[0].mac, std::nullopt);
  EXPECT_EQ(r.props[0].state, "unmapped");
}

// Takes one prop through the whole life of a table entry on a clock set by hand: lost, still
// within ten minutes, beyond them, back, and lost again. The map is the only thing carried from
// one pass to the next, so the caller has to keep it between calls.
TEST(HealthReport, UnreachablePropFreewheelsUntilTenMinutesThenGoesOffline) {
  std::map<std::string, base::MonoInstant> unreachable;
  // A position of 60 s keeps the start grace out of the test. The prop was last heard 7 s before
  // now.
  HealthInputs in = one_slot(TransportState::play, 60'000'000, {record({.online = false, .age_ms = 7000})});
  const base::MonoInstant first = in.now;

  HealthReport r = evaluate_health(in, unreachable);
  EXPECT_EQ(r.props[0].state, "freewheeling");
  EXPECT_EQ(r.props[0].freewheelS, 7U);  // counted from when it was last heard
  EXPECT_EQ(r.alarms[0].message, "Left: not reachable \u2014 keeps playing on its own clock (7 s)");
  // The table stores when the prop was last heard, 5000 s - 7 s = 4993 s, and not when the pass
  // noticed the loss.
  EXPECT_EQ(unreachable.at(kMac), first - std::chrono::seconds(7));

  // A later pass measures from the stored instant, whatever age the record reports now.
  in.devices[0].age_ms = 1;
  // Since the stored instant 592.999 s + 7 s = 599.999 s have passed. The seconds are cut off, not
  // rounded, which gives 599 and keeps the prop just inside the limit.
  in.now = first + std::chrono::seconds(592) + std::chrono::milliseconds(999);
  r = evaluate_health(in, unreachable);
  EXPECT_EQ(r.props[0].state, "freewheeling");
  EXPECT_EQ(r.props[0].freewheelS, 599U);

  in.now = first + std::chrono::seconds(593);  // exactly 600 s since last heard
  r = evaluate_health(in, unreachable);
  // Ten minutes flat already count as gone: the freewheel warning gives way to an offline alarm,
  // and freewheelS becomes null.
  EXPECT_EQ(r.props[0].state, "offline");
  EXPECT_EQ(r.props[0].freewheelS, std::nullopt);
  EXPECT_EQ(alarm_list(r), "offline/alarm");

  // Back online: the entry goes, and a later loss counts afresh.
  in.devices[0] = record({});
  r = evaluate_health(in, unreachable);
  EXPECT_EQ(r.props[0].state, "playing");
  EXPECT_TRUE(unreachable.empty());
  in.devices[0] = record({.online = false, .age_ms = 2000});
  // The clock still stands at 5593 s. Had the entry of 4993 s survived the return, this pass would
  // again see 600 s and report the prop offline; a new entry from age_ms gives 2 s.
  r = evaluate_health(in, unreachable);
  EXPECT_EQ(r.props[0].freewheelS, 2U);
}

TEST(HealthReport, StoredInstantAfterNowCountsAsZero) {
  std::map<std::string, base::MonoInstant> unreachable;
  HealthInputs in = one_slot(TransportState::play, 60'000'000, {record({.online = false})});
  // The stored instant lies 30 s ahead of now, so the plain difference would be negative. It has
  // to be held at 0 before it becomes an unsigned count of seconds.
  unreachable[kMac] = in.now + std::chrono::seconds(30);
  const HealthReport r = evaluate_health(in, unreachable);
  EXPECT_EQ(r.props[0].freewheelS, 0U);
}

// Raises three show-wide faults together with a 20 % battery. The show-wide alarms come in a fixed
// order ahead of the slot's own.
TEST(HealthReport, ShowWideAlarmsComeFirstInTheirOrder) {
  HealthInputs in = one_slot(TransportState::play, 5'000'000, {record({.battery = 20})});
  in.transport.clock_stalled = true;
  in.chase_active = true;
  in.chase_lost = true;
  in.ownership.owning = true;
  // The first controller is not running, so an owner passes over it and shows the second one. Its
  // single prop still counts towards n: 1 + 2 = 3.
  in.ownership.foreign = {
      {.controller_id = 0xaaaa0001, .devices = {"x"}, .running = false},
      {.controller_id = 0xbbbb0002, .devices = {"y", "z"}, .running = true},
  };
  std::map<std::string, base::MonoInstant> unreachable;
  const HealthReport r = evaluate_health(in, unreachable);
  EXPECT_EQ(alarm_list(r),
            "timecode_lost/alarm,audio_stalled/alarm,foreign_controller/alarm,low_battery/warn");
  // Owning: the first running foreign controller; n counts the props of all of them.
  EXPECT_EQ(r.foreignController, 0xbbbb0002U);
  EXPECT_EQ(r.alarms[2].params, (nlohmann::json{{"controller", "bbbb0002"}, {"n", 3}}));
  EXPECT_EQ(r.alarms[2].message, "Another controller (bbbb0002) is running a show on 3 props");
  // A show-wide alarm belongs to no slot, so slot and name stay empty.
  EXPECT_EQ(r.alarms[0].slot, std::nullopt);
  EXPECT_EQ(r.alarms[0].name, std::nullopt);
  EXPECT_TRUE(r.audioStalled);
  EXPECT_TRUE(r.timecodeLost);
}

// While we own the props, a foreign controller is reported only if it is running, and then as an
// alarm even when our show is stopped. While we do not own them, the first one is reported even if
// it is stopped, and our own transport sets the severity: a warning when stopped, an alarm when
// playing.
TEST(HealthReport, ForeignControllerRules) {
  struct ForeignCase {
    const char* what;
    bool owning;
    TransportState transport;
    bool first_running;
    std::optional<std::uint32_t> shown;
    const char* severity;
  };
  const ForeignCase cases[] = {
      {"owning: a stopped foreign one is not reported", true, TransportState::stop, false, std::nullopt, ""},
      {"not owning, stopped: the first, as a warning", false, TransportState::stop, false, 0xaaaa0001,
       "warn"},
      {"not owning, playing: the first, as an alarm", false, TransportState::play, false, 0xaaaa0001,
       "alarm"},
      {"owning, stopped, running foreign: an alarm", true, TransportState::stop, true, 0xaaaa0001, "alarm"},
  };
  for (const ForeignCase& c : cases) {
    HealthInputs in = one_slot(c.transport, 5'000'000, {});
    // With no slots there are no slot alarms, so alarms[0] can only be a show-wide one.
    in.slots.clear();
    in.ownership.owning = c.owning;
    in.ownership.foreign = {{.controller_id = 0xaaaa0001, .devices = {"a"}, .running = c.first_running}};
    std::map<std::string, base::MonoInstant> unreachable;
    const HealthReport r = evaluate_health(in, unreachable);
    EXPECT_EQ(r.foreignController, c.shown) << c.what;
    EXPECT_EQ(r.alarms.empty() ? "" : r.alarms[0].severity, c.severity) << c.what;
  }
}

// Lost timecode sets its flag even while stopped, but raises an alarm only while the show runs, so
// the level stays "ok" here.
TEST(HealthReport, TimecodeLostWhileStoppedIsAFlagWithoutAnAlarm) {
  HealthInputs in = one_slot(TransportState::stop, 0, {});
  in.chase_active = true;
  in.chase_lost = true;
  std::map<std::string, base::MonoInstant> unreachable;
  const HealthReport r = evaluate_health(in, unreachable);
  EXPECT_TRUE(r.timecodeLost);
  EXPECT_TRUE(r.alarms.empty());
  EXPECT_EQ(r.level, "ok");
}

// The compact text keeps the report's own field order, with level first. The params of an alarm
// are a JSON object inside it and have sorted keys: ms, name, us.
TEST(HealthReport, WrittenForms) {
  // Nothing open, nothing wrong.
  std::map<std::string, base::MonoInstant> unreachable;
  HealthInputs empty;
  EXPECT_EQ(
      records::to_compact(evaluate_health(empty, unreachable)),
      R"({"level":"ok","running":false,"counts":{"total":0,"playing":0,"dark":0,"unsynced":0,)"
      R"("wrongShow":0,"lowBattery":0,"offline":0,"freewheeling":0,"takenOver":0},"alarms":[],"props":[],)"
      R"("owner":false,"foreignController":null,"audioStalled":false,"timecodeLost":false})");

  // Both values are past their warning limits, so there are two alarms. The battery comes first,
  // which makes the sync error alarms[1] in the value form below.
  HealthInputs in = one_slot(TransportState::play, 5'000'000, {record({.battery = 30, .sync_us = 2500})});
  const HealthReport r = evaluate_health(in, unreachable);
  const std::string text = records::to_compact(r);
  // The kind and the code of an alarm are different words: this one has the kind "unsynced" and
  // the code "sync_error". A prop can have it while its state is still "playing".
  EXPECT_NE(
      text.find(R"({"kind":"unsynced","severity":"warn","slot":0,"mac":"02:00:00:00:00:01","name":"Left",)"
                R"("code":"sync_error","params":{"ms":2.5,"name":"Left","us":2500},)"
                R"("message":"Left: sync error 2.5 ms"})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"({"slot":0,"mac":"02:00:00:00:00:01","name":"Left","state":"playing","batteryPct":30,)"
                R"("syncErrUs":2500,"freewheelS":null})"),
      std::string::npos)
      << text;
  // 2001 us shows as 2.0 ms and keeps its exact value in the parameters.
  const HealthReport edge =
      evaluate_health(one_slot(TransportState::play, 5'000'000, {record({.sync_us = 2001})}), unreachable);
  // The message rounds to one decimal, so 2.001 ms reads 2.0 although the limit of 2000 us has
  // been passed.
  EXPECT_EQ(edge.alarms[0].message, "Left: sync error 2.0 ms");
  EXPECT_DOUBLE_EQ(edge.alarms[0].params["ms"].get<double>(), 2.001);
  // The event payload carries the same values.
  const nlohmann::json value = records::to_value(r);
  EXPECT_EQ(value["alarms"][1]["params"]["us"], 2500);
  EXPECT_EQ(value["foreignController"], nullptr);
}

// Through the Core: the slots come from the open session, the clock is the controller's.
TEST(HealthReport, CoreReadsTheSessionAndKeepsTheUnreachableTable) {
  testing::CoreRig rig;
  rig.open_fake_session("Show", 1);  // slot 0 -> 02:00:00:00:00:00, slot 1 without a prop
  HealthReport r = core_safety_health(*rig.core);
  ASSERT_EQ(r.props.size(), 2U);
  EXPECT_EQ(r.props[0].state, "unmapped");  // the prop is not in the device table
  EXPECT_EQ(r.props[0].mac, "02:00:00:00:00:00");
  EXPECT_EQ(r.props[1].mac, std::nullopt);
  EXPECT_EQ(r.counts.total, 2U);
  EXPECT_FALSE(r.running);
  {
    // The chase status is shared state behind its own mutex. The block ends before the next call,
    // so that the lock is free again by the time the Core builds the report.
    std::lock_guard lock(rig.core->chase_mutex);
    rig.core->chase = ChaseStatus{true, true};
  }
  r = core_safety_health(*rig.core);
  EXPECT_TRUE(r.timecodeLost);
}

// This alarm does not need a running show: the transport is stopped and the level is still
// "alarm". The reason reaches the parameters word for word.
TEST(HealthReport, NetworkDownIsTheFirstAlarm) {
  HealthInputs in = one_slot(TransportState::stop, 0, {});
  in.network_down = "UDP port 45455: address in use";
  std::map<std::string, base::MonoInstant> unreachable;
  const HealthReport r = evaluate_health(in, unreachable);
  ASSERT_FALSE(r.alarms.empty());
  EXPECT_EQ(r.alarms.front().code, "network_down");
  EXPECT_EQ(r.alarms.front().params, (nlohmann::json{{"reason", "UDP port 45455: address in use"}}));
  EXPECT_EQ(r.level, "alarm");
  // Without a reason the alarm is gone in the next pass, even though the same table is passed in
  // again.
  in.network_down.reset();
  EXPECT_EQ(alarm_list(evaluate_health(in, unreachable)).find("network_down"), std::string::npos);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// Nothing is pushed by a timer here: each call decides whether a report is due. A change goes out
// at once, an unchanged report is repeated only while the show runs, and then only when more than
// 2 s have passed since the last push.
TEST(HealthPush, RepeatsEveryTwoSecondsOnlyWhileRunning) {
  testing::CoreRig rig;
  // Counts all pushes so far, so the expected numbers are running totals.
  const auto pushes = [&] { return rig.sink->payloads(kHealthEvent).size(); };
  push_health_if_due(*rig.core);  // nothing sent yet: the first report goes out
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 1U);
  // Thirty seconds is far beyond the repeat time, so silence here shows that the repeat depends on
  // running.
  rig.advance(std::chrono::seconds(30));
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 1U);  // stopped and unchanged: quiet

  controller::Controller& c = *rig.core->controller;
  controller::controller_load_show(c, 1, 600'000);
  controller::controller_play(c, 0, std::chrono::nanoseconds(0));
  push_health_if_due(*rig.core);  // running changed
  EXPECT_EQ(pushes(), 2U);
  EXPECT_EQ(rig.sink->payloads(kHealthEvent).back()["running"], true);
  rig.advance(std::chrono::seconds(2));
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 2U);  // exactly 2 s: not yet
  // One microsecond over is enough, which pins the comparison to strictly more than 2 s.
  rig.advance(std::chrono::microseconds(1));
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 3U);

  // Stopping is a change too and goes out without waiting for the 2 s. The five seconds after it
  // bring nothing more.
  controller::controller_stop(c);
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 4U);
  rig.advance(std::chrono::seconds(5));
  push_health_if_due(*rig.core);
  EXPECT_EQ(pushes(), 4U);
}
}  // namespace
}  // namespace core
