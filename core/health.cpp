/*
 * Judges every slot of the open show from copied inputs and reports the result to the front end.
 * gather_health_inputs copies controller, chase, session and network state; evaluate_health then
 * runs a HealthPass over the slots, puts the show-wide alarms in front and derives the level. What
 * lasts between evaluations is the table of times since when props have been unreachable, which is
 * guarded by unreachable_mutex. push_health_if_due also keeps the last pushed report and its time,
 * to decide whether a new one is worth sending.
 */
#include "core/health.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "core/event_payload.hpp"
#include "core/network_restart.hpp"
#include "core/session.hpp"

namespace core {

records::Record describe_record(records::Tag<HealthCounts>) {
  using R = HealthCounts;
  static constexpr records::Field kFields[] = {
      records::field<&R::total>("total"),         records::field<&R::playing>("playing"),
      records::field<&R::dark>("dark"),           records::field<&R::unsynced>("unsynced"),
      records::field<&R::wrongShow>("wrongShow"), records::field<&R::lowBattery>("lowBattery"),
      records::field<&R::offline>("offline"),     records::field<&R::freewheeling>("freewheeling"),
      records::field<&R::takenOver>("takenOver"),
  };
  return {"HealthCounts", kFields};
}

records::Record describe_record(records::Tag<Alarm>) {
  using R = Alarm;
  static constexpr records::Field kFields[] = {
      records::field<&R::kind>("kind"),     records::field<&R::severity>("severity"),
      records::field<&R::slot>("slot"),     records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),     records::field<&R::code>("code"),
      records::field<&R::params>("params"), records::field<&R::message>("message"),
  };
  return {"Alarm", kFields};
}

records::Record describe_record(records::Tag<PropRow>) {
  using R = PropRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::slot>("slot"),
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::state>("state"),
      records::field<&R::batteryPct>("batteryPct"),
      records::field<&R::syncErrUs>("syncErrUs"),
      records::field<&R::freewheelS>("freewheelS"),
  };
  return {"PropRow", kFields};
}

records::Record describe_record(records::Tag<HealthReport>) {
  using R = HealthReport;
  static constexpr records::Field kFields[] = {
      records::field<&R::level>("level"),
      records::field<&R::running>("running"),
      records::field<&R::counts>("counts"),
      records::field<&R::alarms>("alarms"),
      records::field<&R::props>("props"),
      records::field<&R::owner>("owner"),
      records::field<&R::foreignController, records::Hex32>("foreignController"),
      records::field<&R::audioStalled>("audioStalled"),
      records::field<&R::timecodeLost>("timecodeLost"),
  };
  return {"HealthReport", kFields};
}

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::info:
      return "info";
    case Severity::warn:
      return "warn";
    case Severity::alarm:
      return "alarm";
  }
  // Reached only by a value outside the cases above, which is then shown as the gravest severity.
  return "alarm";
}

std::string_view prop_state_text(PropState state) {
  // Indexed by the numeric value of PropState, so the names must follow the order of its
  // enumerators; a value past the end reads as unmapped.
  static constexpr std::array<std::string_view, 10> kNames = {
      "unmapped",   "idle",       "armed",    "playing", "freewheeling",
      "wrong_show", "taken_over", "unsynced", "dark",    "offline"};
  const auto i = static_cast<std::size_t>(state);
  return i < kNames.size() ? kNames[i] : "unmapped";
}

Alarm new_health_alarm(std::string kind, Severity severity, std::string code, nlohmann::json params,
                       std::string message) {
  Alarm a;
  a.kind = std::move(kind);
  a.severity = std::string(severity_text(severity));
  a.code = std::move(code);
  // push_slot_alarm later writes params["name"], which nlohmann's json refuses with an exception
  // on an array or a number, so anything but an object is replaced by an empty one.
  a.params = params.is_object() ? std::move(params) : nlohmann::json::object();
  a.message = std::move(message);
  return a;
}

namespace {

// Indexed by the numeric value of proto::DeviceState; the order must match it. The text ends up in
// the params and message of the dark_state alarm.
constexpr std::array<std::string_view, 7> kStateNames = {"idle", "armed", "playing", "paused",
                                                         "live", "ota",   "error"};

std::string_view state_name(proto::DeviceState s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kStateNames.size() ? kStateNames[i] : "unknown";
}

// What the device table holds of a mapped prop. Without a `hello` the extension counts as absent.
struct PropSeen {
  // A reference into the inputs, like the two pointers below, so a PropSeen must not outlive the
  // device record. Members are initialised in declaration order: hello has to stay above ext and
  // sync_known, which read it.
  const controller::DeviceRecord& dev;
  const proto::Hello* hello;
  const proto::HelloExt* ext;
  bool sync_known;  // the hello reports a sync error

  explicit PropSeen(const controller::DeviceRecord& d)
      : dev(d),
        hello(d.hello ? &*d.hello : nullptr),
        ext(hello && hello->ext ? &*hello->ext : nullptr),
        sync_known(hello && hello->sync_err_us != proto::kSyncErrNotSynced) {}

  // False for every state when the prop has sent no hello.
  bool reports(proto::DeviceState s) const { return hello && hello->state == s; }
};

// One evaluation: the inputs, the report under construction and the unreachable table. Each slot
// ends with its row; the show-wide alarms go in front once every slot is done.
class HealthPass {
 public:
  HealthPass(const HealthInputs& in, std::map<std::string, base::MonoInstant>& unreachable_since,
             HealthReport& report)
      : in_(in), unreachable_since_(unreachable_since), report_(report) {
    // Pause counts as running, so a prop lost during a pause still raises the alarms of a running
    // show.
    const proto::TransportState ts = in.transport.state;
    running_ = ts == proto::TransportState::play || ts == proto::TransportState::pause;
    // The grace depends on the transport position and not on elapsed time, so a jump back to the
    // start grants it again. A pause has it at any position.
    grace_ = ts == proto::TransportState::pause ||
             (ts == proto::TransportState::play && in.transport.position_us <= kStartGraceUs);
    // The keys are views of each record's mac_text, so in.devices must stay unchanged while the
    // pass lives. If a MAC occurs twice, emplace keeps the first record.
    for (const auto& d : in.devices) by_mac_.emplace(d.mac_text, &d);
  }

  bool running() const { return running_; }

  void evaluate_slot(const HealthSlot& slot) {
    PropRow row;
    row.slot = slot.slot;
    row.mac = slot.mac;
    row.name = slot.name;
    // slot_state also fills battery, sync error and freewheel seconds into the row, so the row is
    // stored only after it returns.
    row.state = prop_state_text(slot_state(slot, row));
    report_.props.push_back(std::move(row));
  }

  // An alarm without a slot, put in front of those raised so far.
  void put_first(std::string kind, Severity severity, std::string code, nlohmann::json params,
                 std::string message) {
    note(severity);
    report_.alarms.insert(report_.alarms.begin(), new_health_alarm(std::move(kind), severity, std::move(code),
                                                                   std::move(params), std::move(message)));
  }

  // "alarm" when any alarm is one, else "warn" when any warns, else "ok".
  std::string_view level() const {
    // Info alarms do not raise the level: an offline prop in a stopped show is listed, yet the
    // level stays "ok".
    return gravest_ && *gravest_ != Severity::info ? severity_text(*gravest_) : "ok";
  }

 private:
  // The row's state, raising the slot's alarms on the way.
  PropState slot_state(const HealthSlot& slot, PropRow& row) {
    const auto found = slot.mac ? by_mac_.find(*slot.mac) : by_mac_.end();
    // A slot without a MAC and a slot whose MAC is not in the device table end here alike. They
    // raise an alarm only while the show runs, and their rows carry no battery or sync values.
    if (found == by_mac_.end()) {
      if (running_)
        push_slot_alarm(slot, &HealthCounts::dark, "dark", Severity::alarm, "dark_unassigned",
                        nlohmann::json::object(), fmt::format("{}: no prop assigned \u2014 dark", slot.name));
      return PropState::unmapped;
    }
    const PropSeen prop(*found->second);
    // Runs before the online check, so an unreachable prop still shows the battery of its last
    // hello and can raise low_battery beside its offline or freewheeling alarm.
    check_battery(slot, prop, row);
    if (!prop.dev.online) return unreachable_state(slot, prop, row);
    // Forgets the outage, so that the next one starts counting from its own beginning.
    unreachable_since_.erase(prop.dev.mac_text);
    return online_state(slot, prop);
  }

  // Copies battery and sync error into the row and raises low_battery at 35 % and below.
  void check_battery(const HealthSlot& slot, const PropSeen& prop, PropRow& row) {
    if (!prop.hello) return;
    const std::uint8_t pct = prop.hello->battery_pct;
    if (pct != proto::kBatteryUnknown) row.batteryPct = pct;
    if (prop.sync_known) row.syncErrUs = prop.hello->sync_err_us;
    if (pct != proto::kBatteryUnknown && pct <= 35) {
      // While the show runs, 15 % is an alarm and 16 % a warning; in a stopped show both are
      // warnings. 36 % raises nothing.
      const Severity severity = pct < 16 && running_ ? Severity::alarm : Severity::warn;
      push_slot_alarm(slot, &HealthCounts::lowBattery, "low_battery", severity, "low_battery", {{"pct", pct}},
                      fmt::format("{}: battery {} %", slot.name, pct));
    }
  }

  // A prop not online: freewheeling while the show runs and it ran too, for a while; else offline.
  PropState unreachable_state(const HealthSlot& slot, const PropSeen& prop, PropRow& row) {
    // try_emplace keeps an existing start time, so age_ms matters only when the outage is first
    // seen. With age_ms 4000 the start lies 4 s before now; an evaluation 3 s later finds the
    // entry and gets 7 s.
    auto [it, added] = unreachable_since_.try_emplace(
        prop.dev.mac_text, in_.now - std::chrono::milliseconds(static_cast<std::int64_t>(prop.dev.age_ms)));
    // The last hello decides: a prop that was idle when it vanished has nothing to keep playing
    // and counts as offline at once.
    const bool was_running = prop.reports(proto::DeviceState::armed) ||
                             prop.reports(proto::DeviceState::playing) ||
                             prop.reports(proto::DeviceState::paused);
    if (running_ && was_running) {
      // Callers read now before they take unreachable_mutex, so another thread may have stored a
      // later start. Clamping to zero keeps a negative duration from becoming a huge unsigned
      // number of seconds.
      const auto elapsed = in_.now > it->second ? in_.now - it->second : base::MonoTimeline::duration::zero();
      if (elapsed < kFreewheelLimit) {
        const auto s =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        row.freewheelS = s;
        push_slot_alarm(
            slot, &HealthCounts::freewheeling, "freewheeling", Severity::warn, "freewheel_unreachable",
            {{"s", s}},
            fmt::format("{}: not reachable \u2014 keeps playing on its own clock ({} s)", slot.name, s));
        return PropState::freewheeling;
      }
    }
    // Also reached once an outage has lasted kFreewheelLimit or longer, so a freewheeling prop
    // turns into an offline alarm while the show runs on.
    push_slot_alarm(slot, &HealthCounts::offline, "offline", running_ ? Severity::alarm : Severity::info,
                    "offline", nlohmann::json::object(), fmt::format("{}: offline", slot.name));
    return PropState::offline;
  }

  // An online prop: taken over, without the show, idle, still arming, or playing.
  PropState online_state(const HealthSlot& slot, const PropSeen& prop) {
    const proto::HelloExt* ext = prop.ext;
    // Checked before the show and the play state, since a prop led by another controller would
    // otherwise be reported as dark or as having the wrong show. An owner id of 0 does not count
    // as another controller.
    if (ext && running_ && ext->owner_id != 0 && ext->owner_id != in_.ours) {
      push_slot_alarm(
          slot, &HealthCounts::takenOver, "taken_over", Severity::alarm, "taken_over",
          {{"owner", base::hex8(ext->owner_id)}},
          fmt::format("{}: follows another controller ({})", slot.name, base::hex8(ext->owner_id)));
      return PropState::taken_over;
    }
    const bool wrong_show =
        ext && (ext->render_mode == static_cast<std::uint8_t>(proto::RenderMode::wrong_show) ||
                (ext->flags & proto::kExtWrongShow) != 0);
    // A stopped show ends here, so a missing show or an error state raises no alarm until the show
    // runs.
    if (!running_) return PropState::idle;
    // The error state shares the wrong_show alarm, count and row state; there is no separate one
    // for it.
    if (wrong_show || prop.reports(proto::DeviceState::error)) {
      push_slot_alarm(
          slot, &HealthCounts::wrongShow, "wrong_show", Severity::alarm, "wrong_show",
          nlohmann::json::object(),
          fmt::format("{}: does not have this show \u2014 dark (prepare it in the next gap)", slot.name));
      return PropState::wrong_show;
    }
    const bool reports_playing = prop.reports(proto::DeviceState::playing);
    PropState state = PropState::playing;
    // Within the grace a prop that does not play yet is shown as armed instead of dark. Past it
    // only "playing" passes: a prop that still reports paused while the transport plays goes to
    // dark_state.
    if (grace_) {
      state =
          reports_playing || prop.reports(proto::DeviceState::paused) ? PropState::playing : PropState::armed;
    } else if (!reports_playing) {
      return dark_state(slot, prop);
    }
    // Counted before playing_state decides, so an armed prop and one that misses beacons count as
    // playing too, the latter also as freewheeling. A prop that freewheels unreachable never gets
    // here and adds to freewheeling only.
    ++report_.counts.playing;
    return playing_state(slot, prop, state);
  }

  // Past the start grace a prop that does not play is dark: unsynced, or in some other state.
  PropState dark_state(const HealthSlot& slot, const PropSeen& prop) {
    // Asks for a hello first because sync_known is also false without one; such a prop falls
    // through to dark with the state "unknown".
    if ((prop.hello && !prop.sync_known) ||
        (prop.ext && prop.ext->render_mode == static_cast<std::uint8_t>(proto::RenderMode::waiting_sync))) {
      push_slot_alarm(slot, &HealthCounts::unsynced, "unsynced", Severity::alarm, "unsynced_dark",
                      nlohmann::json::object(), fmt::format("{}: not synced \u2014 dark", slot.name));
      return PropState::unsynced;
    }
    const std::string state(prop.hello ? state_name(prop.hello->state) : "unknown");
    push_slot_alarm(slot, &HealthCounts::dark, "dark", Severity::alarm, "dark_state", {{"state", state}},
                    fmt::format("{}: dark ({})", slot.name, state));
    return PropState::dark;
  }

  // A playing (or arming) prop that misses beacons freewheels; one off by over 2 ms warns.
  PropState playing_state(const HealthSlot& slot, const PropSeen& prop, PropState state) {
    // Comes before the sync check, so a prop that misses beacons gets this one warning and no
    // sync_error as well.
    if (prop.ext && (prop.ext->flags & proto::kExtFreewheel) != 0) {
      push_slot_alarm(slot, &HealthCounts::freewheeling, "freewheeling", Severity::warn, "freewheel_beacons",
                      nlohmann::json::object(),
                      fmt::format("{}: beacons not arriving \u2014 playing on its own clock", slot.name));
      return PropState::freewheeling;
    }
    // sync_known guarantees a hello here and rules out the not-synced marker value. 2000 us raises
    // nothing; 2500 us warns with "2.5 ms" and adds to the unsynced count, while the row keeps its
    // state.
    if (prop.sync_known && prop.hello->sync_err_us > 2000) {
      const std::uint16_t us = prop.hello->sync_err_us;
      const double ms = static_cast<double>(us) / 1000.0;
      push_slot_alarm(slot, &HealthCounts::unsynced, "unsynced", Severity::warn, "sync_error",
                      {{"us", us}, {"ms", ms}}, fmt::format("{}: sync error {:.1f} ms", slot.name, ms));
    }
    return state;
  }

  // Appends an alarm about the slot (its `params` name the slot) and counts it.
  void push_slot_alarm(const HealthSlot& slot, std::uint32_t HealthCounts::*counter, std::string kind,
                       Severity severity, std::string code, nlohmann::json params, std::string message) {
    note(severity);
    Alarm a =
        new_health_alarm(std::move(kind), severity, std::move(code), std::move(params), std::move(message));
    a.params["name"] = slot.name;
    a.slot = slot.slot;
    a.mac = slot.mac;
    a.name = slot.name;
    report_.alarms.push_back(std::move(a));
    // The caller picks the counter by member pointer. One slot may raise several alarms, such as
    // low_battery and offline, so the counts need not add up to total.
    ++(report_.counts.*counter);
  }

  void note(Severity severity) {
    // Relies on the Severity enumerators ascending from info over warn to alarm.
    if (!gravest_ || *gravest_ < severity) gravest_ = severity;
  }

  const HealthInputs& in_;
  std::map<std::string, base::MonoInstant>& unreachable_since_;
  HealthReport& report_;
  bool running_ = false;
  bool grace_ = false;  // paused, or playing within the first second
  std::map<std::string_view, const controller::DeviceRecord*> by_mac_;
  std::optional<Severity> gravest_;
};

// Show-wide alarms go in front, the last inserted first: timecode, audio, foreign controller.
void put_show_wide_alarms(const HealthInputs& in, HealthPass& pass, HealthReport& report) {
  const std::vector<controller::ControllerSession>& foreign = in.ownership.foreign;
  const controller::ControllerSession* shown = nullptr;
  // While this controller owns the stage, a foreign session matters only if it is running;
  // otherwise the first one listed is shown, running or not.
  if (in.ownership.owning) {
    for (const auto& f : foreign)
      if (f.running) {
        shown = &f;
        break;
      }
  } else if (!foreign.empty()) {
    shown = &foreign.front();
  }
  if (shown) {
    std::uint64_t n = 0;
    // Sums the props of all foreign sessions, not just of the one shown: with sessions of 3 and 2
    // props the alarm names one controller and says 5.
    for (const auto& f : foreign) n += f.devices.size();
    report.foreignController = shown->controller_id;
    pass.put_first("foreign_controller",
                   in.ownership.owning || pass.running() ? Severity::alarm : Severity::warn,
                   "foreign_controller", {{"controller", base::hex8(shown->controller_id)}, {"n", n}},
                   fmt::format("Another controller ({}) is running a show on {} props",
                               base::hex8(shown->controller_id), n));
  }
  if (report.audioStalled)
    pass.put_first("audio_stalled", Severity::alarm, "audio_stalled", nlohmann::json::object(),
                   "Audio output lost \u2014 the props continue without music");
  // Needs a running show, unlike the audio alarm above, so timecodeLost can be set in the report
  // without an alarm.
  if (report.timecodeLost && pass.running())
    pass.put_first("timecode_lost", Severity::alarm, "timecode_lost", nlohmann::json::object(),
                   "Timecode lost \u2014 running on the internal clock");

  // Nothing reaches the props while the network is down: that comes before every other alarm.
  if (in.network_down)
    pass.put_first("network_down", Severity::alarm, "network_down", {{"reason", *in.network_down}},
                   fmt::format("The show network is down ({}) \u2014 change the network "
                               "settings or restart the network",
                               *in.network_down));
}

}  // namespace

HealthReport evaluate_health(const HealthInputs& in,
                             std::map<std::string, base::MonoInstant>& unreachable_since) {
  HealthReport report;
  HealthPass pass(in, unreachable_since, report);
  report.running = pass.running();
  report.owner = in.ownership.owning;
  report.audioStalled = in.transport.clock_stalled;
  report.timecodeLost = in.chase_active && in.chase_lost;
  report.counts.total = static_cast<std::uint32_t>(in.slots.size());
  // The order of these last steps matters: put_first inserts in front of the slot alarms, so the
  // slots come first, and level reads the gravest severity, so it comes after all alarms.
  for (const HealthSlot& slot : in.slots) pass.evaluate_slot(slot);
  put_show_wide_alarms(in, pass, report);
  report.level = std::string(pass.level());
  return report;
}

HealthInputs gather_health_inputs(Core& core) {
  HealthInputs in;
  const auto c = core.controller_handle();
  // Without a controller the transport and ownership keep their defaults and the device list stays
  // empty, which makes every slot unmapped.
  if (c) {
    in.transport = controller::controller_transport_snapshot(*c);
    in.ownership = controller::controller_ownership_status(*c);
    in.ours = c->controller_id();
  }
  {
    // The chase and session locks are each held in a scope of their own and never nested here.
    std::lock_guard lock(core.chase_mutex);
    in.chase_active = core.chase.active;
    in.chase_lost = core.chase.active && core.chase.last_lost;
  }
  {
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      std::map<std::uint32_t, std::string> names;
      collect_health_entries(core.session->show->bundle.devices, names);
      const auto& assignments = core.session->assignments;
      // names is an ordered map, so the slots, and with them the report's rows, ascend by slot
      // number. A slot without an assignment keeps an empty MAC.
      for (auto& [slot, name] : names) {
        HealthSlot s{slot, std::nullopt, std::move(name)};
        if (const auto a = std::ranges::find(assignments, slot, &SlotAssignment::slot);
            a != assignments.end())
          s.mac = a->mac;
        in.slots.push_back(std::move(s));
      }
    }
  }
  if (c) in.devices = controller::controller_devices_snapshot(*c);
  in.network_down = network_down(core);
  // Read after the device snapshot, because age_ms is subtracted from it to date an outage.
  in.now = c ? c->monotonic().now() : base::system_monotonic_clock().now();
  return in;
}

void collect_health_entries(const std::map<std::uint32_t, bundle::BundleDevice>& slots,
                            std::map<std::uint32_t, std::string>& names) {
  // Overwrites a name already in the map for the same slot.
  for (const auto& [slot, device] : slots) names[slot] = device.entry.name;
}

HealthReport core_safety_health(Core& core) {
  // Gathered before unreachable_mutex is taken, so the locks used for gathering are not nested
  // inside it. The evaluation also updates the shared outage table, so asking for a report is not
  // a pure read.
  const HealthInputs in = gather_health_inputs(core);
  std::lock_guard lock(core.unreachable_mutex);
  return evaluate_health(in, core.unreachable_since);
}

void push_health_if_due(Core& core) {
  const HealthInputs in = gather_health_inputs(core);
  std::shared_ptr<const HealthReport> report;
  {
    std::lock_guard lock(core.unreachable_mutex);
    report = std::make_shared<const HealthReport>(evaluate_health(in, core.unreachable_since));
  }
  {
    // Both locks are held from the comparison to the store, so two threads cannot both find the
    // same report new. Code that takes both must keep this order to avoid a deadlock.
    std::lock_guard last(core.last_health_mutex);
    std::lock_guard at(core.last_health_at_mutex);
    const bool changed = !core.last_health || !(*core.last_health == *report);
    // An unchanged report is repeated only while the show runs, once more than kHealthRepeat has
    // passed since the last push; a stopped show stays silent until something changes.
    const bool due =
        report->running && (!core.last_health_at || in.now - *core.last_health_at > kHealthRepeat);
    if (!changed && !due) return;
    core.last_health = report;
    // Set only for a report that is sent, so skipped evaluations do not push the next repeat back.
    core.last_health_at = in.now;
  }
  // Emitted after the locks are released, so a slow sink does not hold up other threads that need
  // them.
  core.events->emit(kHealthEvent, json_or_null(*report));
}

}  // namespace core
