#include "core/health.hpp"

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

Alarm new_health_alarm(std::string kind, std::string severity, std::string code, nlohmann::json params,
                       std::string message) {
  Alarm a;
  a.kind = std::move(kind);
  a.severity = std::move(severity);
  a.code = std::move(code);
  a.params = params.is_object() ? std::move(params) : nlohmann::json::object();
  a.message = std::move(message);
  return a;
}

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {"idle", "armed", "playing", "paused",
                                                         "live", "ota",   "error"};

std::string_view state_name(proto::DeviceState s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kStateNames.size() ? kStateNames[i] : "unknown";
}

// The evaluation of one pass: the report under construction and the slot in hand.
class Pass {
 public:
  explicit Pass(HealthReport& report) : report_(report) {}

  void raise(const HealthSlot& slot, std::uint32_t HealthCounts::*counter, std::string kind,
             std::string severity, std::string code, nlohmann::json params, std::string message) {
    Alarm a = new_health_alarm(std::move(kind), std::move(severity), std::move(code), std::move(params),
                               std::move(message));
    a.params["name"] = slot.name;
    a.slot = slot.slot;
    a.mac = slot.mac;
    a.name = slot.name;
    report_.alarms.push_back(std::move(a));
    ++(report_.counts.*counter);
  }

 private:
  HealthReport& report_;
};

}  // namespace

HealthReport evaluate_health(const HealthInputs& in,
                             std::map<std::string, base::MonoInstant>& unreachable_since) {
  using proto::DeviceState;
  using proto::TransportState;
  HealthReport report;
  const TransportState ts = in.transport.state;
  const bool running = ts == TransportState::play || ts == TransportState::pause;
  const bool grace = ts == TransportState::pause ||
                     (ts == TransportState::play && in.transport.position_us <= kStartGraceUs);
  report.running = running;
  report.owner = in.ownership.owning;
  report.audioStalled = in.transport.clock_stalled;
  report.timecodeLost = in.chase_active && in.chase_lost;

  std::map<std::string_view, const controller::DeviceRecord*> by_mac;
  for (const auto& d : in.devices) by_mac.emplace(d.mac_text, &d);

  Pass pass(report);
  report.counts.total = static_cast<std::uint32_t>(in.slots.size());
  for (const HealthSlot& slot : in.slots) {
    PropRow row;
    row.slot = slot.slot;
    row.mac = slot.mac;
    row.name = slot.name;
    const auto finish = [&] { report.props.push_back(row); };

    const auto found = slot.mac ? by_mac.find(*slot.mac) : by_mac.end();
    if (found == by_mac.end()) {
      if (running)
        pass.raise(slot, &HealthCounts::dark, "dark", "alarm", "dark_unassigned", nlohmann::json::object(),
                   fmt::format("{}: no prop assigned \u2014 dark", slot.name));
      finish();
      continue;
    }
    const controller::DeviceRecord& dev = *found->second;
    const proto::Hello* hello = dev.hello ? &*dev.hello : nullptr;
    const proto::HelloExt* ext = hello && hello->ext ? &*hello->ext : nullptr;
    const bool sync_known = hello && hello->sync_err_us != proto::kSyncErrNotSynced;

    if (hello) {
      if (hello->battery_pct != proto::kBatteryUnknown) row.batteryPct = hello->battery_pct;
      if (sync_known) row.syncErrUs = hello->sync_err_us;
      const std::uint8_t pct = hello->battery_pct;
      if (pct != proto::kBatteryUnknown && pct <= 35) {
        const std::string severity = pct < 16 && running ? "alarm" : "warn";
        pass.raise(slot, &HealthCounts::lowBattery, "low_battery", severity, "low_battery", {{"pct", pct}},
                   fmt::format("{}: battery {} %", slot.name, pct));
      }
    }

    if (!dev.online) {
      auto [it, added] = unreachable_since.try_emplace(
          dev.mac_text, in.now - std::chrono::milliseconds(static_cast<std::int64_t>(dev.age_ms)));
      bool offline = true;
      const bool was_running =
          hello && (hello->state == DeviceState::armed || hello->state == DeviceState::playing ||
                    hello->state == DeviceState::paused);
      if (running && was_running) {
        const auto elapsed = in.now > it->second ? in.now - it->second : base::MonoTimeline::duration::zero();
        if (elapsed < kFreewheelLimit) {
          offline = false;
          const auto s =
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
          row.state = "freewheeling";
          row.freewheelS = s;
          pass.raise(
              slot, &HealthCounts::freewheeling, "freewheeling", "warn", "freewheel_unreachable", {{"s", s}},
              fmt::format("{}: not reachable \u2014 keeps playing on its own clock ({} s)", slot.name, s));
        }
      }
      if (offline) {
        row.state = "offline";
        pass.raise(slot, &HealthCounts::offline, "offline", running ? "alarm" : "info", "offline",
                   nlohmann::json::object(), fmt::format("{}: offline", slot.name));
      }
      finish();
      continue;
    }
    unreachable_since.erase(dev.mac_text);

    if (ext && running && ext->owner_id != 0 && ext->owner_id != in.ours) {
      row.state = "taken_over";
      pass.raise(slot, &HealthCounts::takenOver, "taken_over", "alarm", "taken_over",
                 {{"owner", base::hex8(ext->owner_id)}},
                 fmt::format("{}: follows another controller ({})", slot.name, base::hex8(ext->owner_id)));
      finish();
      continue;
    }
    bool wrong_show = false;
    if (ext && (ext->render_mode == static_cast<std::uint8_t>(proto::RenderMode::wrong_show) ||
                (ext->flags & proto::kExtWrongShow) != 0)) {
      if (!running) {
        row.state = "idle";
        finish();
        continue;
      }
      wrong_show = true;
    }
    if (wrong_show || (running && hello && hello->state == DeviceState::error)) {
      row.state = "wrong_show";
      pass.raise(
          slot, &HealthCounts::wrongShow, "wrong_show", "alarm", "wrong_show", nlohmann::json::object(),
          fmt::format("{}: does not have this show \u2014 dark (prepare it in the next gap)", slot.name));
      finish();
      continue;
    }
    if (!running) {
      row.state = "idle";
      finish();
      continue;
    }
    const bool reports_playing = hello && hello->state == DeviceState::playing;
    if (grace) {
      row.state = reports_playing || (hello && hello->state == DeviceState::paused) ? "playing" : "armed";
    } else if (reports_playing) {
      row.state = "playing";
    } else {
      if ((hello && !sync_known) ||
          (ext && ext->render_mode == static_cast<std::uint8_t>(proto::RenderMode::waiting_sync))) {
        row.state = "unsynced";
        pass.raise(slot, &HealthCounts::unsynced, "unsynced", "alarm", "unsynced_dark",
                   nlohmann::json::object(), fmt::format("{}: not synced \u2014 dark", slot.name));
      } else {
        row.state = "dark";
        const std::string state(hello ? state_name(hello->state) : "unknown");
        pass.raise(slot, &HealthCounts::dark, "dark", "alarm", "dark_state", {{"state", state}},
                   fmt::format("{}: dark ({})", slot.name, state));
      }
      finish();
      continue;
    }
    ++report.counts.playing;
    if (ext && (ext->flags & proto::kExtFreewheel) != 0) {
      row.state = "freewheeling";
      pass.raise(slot, &HealthCounts::freewheeling, "freewheeling", "warn", "freewheel_beacons",
                 nlohmann::json::object(),
                 fmt::format("{}: beacons not arriving \u2014 playing on its own clock", slot.name));
    } else if (sync_known && hello->sync_err_us > 2000) {
      const std::uint16_t us = hello->sync_err_us;
      const double ms = static_cast<double>(us) / 1000.0;
      pass.raise(slot, &HealthCounts::unsynced, "unsynced", "warn", "sync_error", {{"us", us}, {"ms", ms}},
                 fmt::format("{}: sync error {:.1f} ms", slot.name, ms));
    }
    finish();
  }

  // Show-wide alarms go in front, the last inserted first: timecode, audio, foreign controller.
  const std::vector<controller::ControllerSession>& foreign = in.ownership.foreign;
  const controller::ControllerSession* shown = nullptr;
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
    for (const auto& f : foreign) n += f.devices.size();
    report.foreignController = shown->controller_id;
    report.alarms.insert(
        report.alarms.begin(),
        new_health_alarm("foreign_controller", in.ownership.owning || running ? "alarm" : "warn",
                         "foreign_controller", {{"controller", base::hex8(shown->controller_id)}, {"n", n}},
                         fmt::format("Another controller ({}) is running a show on {} props",
                                     base::hex8(shown->controller_id), n)));
  }
  if (report.audioStalled)
    report.alarms.insert(report.alarms.begin(),
                         new_health_alarm("audio_stalled", "alarm", "audio_stalled", nlohmann::json::object(),
                                          "Audio output lost \u2014 the props continue without music"));
  if (report.timecodeLost && running)
    report.alarms.insert(report.alarms.begin(),
                         new_health_alarm("timecode_lost", "alarm", "timecode_lost", nlohmann::json::object(),
                                          "Timecode lost \u2014 running on the internal clock"));

  // Nothing reaches the props while the network is down: that comes before every other alarm.
  if (in.network_down)
    report.alarms.insert(
        report.alarms.begin(),
        new_health_alarm("network_down", "alarm", "network_down", {{"reason", *in.network_down}},
                         fmt::format("The show network is down ({}) \u2014 change the network "
                                     "settings or restart the network",
                                     *in.network_down)));

  bool any_warn = false;
  for (const Alarm& a : report.alarms) {
    if (a.severity == "alarm") {
      report.level = "alarm";
      break;
    }
    any_warn = any_warn || a.severity == "warn";
  }
  if (report.level != "alarm" && any_warn) report.level = "warn";
  return report;
}

HealthInputs gather_health_inputs(Core& core) {
  HealthInputs in;
  const auto c = core.controller_handle();
  if (c) {
    in.transport = controller::controller_transport_snapshot(*c);
    in.ownership = controller::controller_ownership_status(*c);
    in.ours = c->controller_id();
  }
  {
    std::lock_guard lock(core.chase_mutex);
    in.chase_active = core.chase.active;
    in.chase_lost = core.chase.active && core.chase.last_lost;
  }
  {
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      const auto& devices = core.session->show->bundle.devices;
      for (const SlotAssignment& a : core.session->assignments) {
        HealthSlot s{a.slot, a.mac, {}};
        if (const auto it = devices.find(a.slot); it != devices.end()) s.name = it->second.entry.name;
        in.slots.push_back(std::move(s));
      }
    }
  }
  if (c) in.devices = controller::controller_devices_snapshot(*c);
  in.network_down = network_down(core);
  in.now = c ? c->monotonic().now() : base::system_monotonic_clock().now();
  return in;
}

HealthReport core_safety_health(Core& core) {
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
    std::lock_guard last(core.last_health_mutex);
    std::lock_guard at(core.last_health_at_mutex);
    const bool changed = !core.last_health || !(*core.last_health == *report);
    const bool due =
        report->running && (!core.last_health_at || in.now - *core.last_health_at > kHealthRepeat);
    if (!changed && !due) return;
    core.last_health = report;
    core.last_health_at = in.now;
  }
  core.events->emit(kHealthEvent, json_or_null(*report));
}

}  // namespace core
