// Health alarms: is every slot of the open show lit and in sync, and if not, why. The report is
// built from what the core already knows (transport, ownership view, device table, open session)
// and never touches the network. `core_safety_health` answers the safety_health command and feeds
// the status pass's lf://health event.
//
// evaluate_health is the pure part: the same inputs and unreachable table give the same report.
// Its one piece of memory is the table of props found unreachable (Core::unreachable_since), which
// it updates. core_safety_health gathers the inputs from the Core, taking each lock only for its
// copy, and holds Core::unreachable_mutex across the per-slot pass. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "bundle/show_bundle.hpp"
#include "controller/device_table.hpp"
#include "controller/status_records.hpp"
#include "controller/transport.hpp"
#include "core/core.hpp"
#include "records/record.hpp"

namespace core {

struct HealthCounts {
  std::uint32_t total = 0;
  std::uint32_t playing = 0;
  std::uint32_t dark = 0;
  std::uint32_t unsynced = 0;
  std::uint32_t wrongShow = 0;
  std::uint32_t lowBattery = 0;
  std::uint32_t offline = 0;
  std::uint32_t freewheeling = 0;
  std::uint32_t takenOver = 0;
  friend bool operator==(const HealthCounts&, const HealthCounts&) = default;
};

// How grave an alarm is. The report's level is the gravest alarm's severity; "info" leaves it "ok".
enum class Severity : std::uint8_t { info, warn, alarm };
// "info", "warn" or "alarm".
std::string_view severity_text(Severity severity);

// What a slot's prop is doing, as its row shows it.
enum class PropState : std::uint8_t {
  unmapped,
  idle,
  armed,
  playing,
  freewheeling,
  wrong_show,
  taken_over,
  unsynced,
  dark,
  offline,
};
// The state's name as written: "unmapped", "idle", ..., "wrong_show", "taken_over", ...
std::string_view prop_state_text(PropState state);

struct Alarm {
  std::string kind;
  std::string severity;  // severity_text: "alarm", "warn" or "info"
  std::optional<std::uint32_t> slot;
  std::optional<std::string> mac;
  std::optional<std::string> name;
  std::string code;
  nlohmann::json params = nlohmann::json::object();
  std::string message;
  friend bool operator==(const Alarm&, const Alarm&) = default;
};

struct PropRow {
  std::uint32_t slot = 0;
  std::optional<std::string> mac;
  std::string name;
  std::string state = "unmapped";  // prop_state_text
  std::optional<std::uint8_t> batteryPct;
  std::optional<std::uint16_t> syncErrUs;
  std::optional<std::uint64_t> freewheelS;
  friend bool operator==(const PropRow&, const PropRow&) = default;
};

struct HealthReport {
  std::string level = "ok";
  bool running = false;
  HealthCounts counts;
  std::vector<Alarm> alarms;
  std::vector<PropRow> props;
  bool owner = false;
  std::optional<std::uint32_t> foreignController;  // written as 8 lower-case hex digits
  bool audioStalled = false;
  bool timecodeLost = false;
  friend bool operator==(const HealthReport&, const HealthReport&) = default;
};

records::Record describe_record(records::Tag<HealthCounts>);
records::Record describe_record(records::Tag<Alarm>);
records::Record describe_record(records::Tag<PropRow>);
records::Record describe_record(records::Tag<HealthReport>);

// One slot of the open show as the evaluation sees it.
struct HealthSlot {
  std::uint32_t slot = 0;
  std::optional<std::string> mac;
  std::string name;
};

// Every slot of the show by number, with its name: the slots the health evaluation names.
void collect_health_entries(const std::map<std::uint32_t, bundle::BundleDevice>& slots,
                            std::map<std::uint32_t, std::string>& names);

struct HealthInputs {
  controller::TransportSnapshot transport;
  controller::ControllerStatus ownership;
  std::uint32_t ours = 0;  // this controller's id
  bool chase_active = false;
  bool chase_lost = false;  // the chase's last follower event was "lost"
  std::vector<HealthSlot> slots;
  std::vector<controller::DeviceRecord> devices;
  base::MonoInstant now{};
  // Why no controller runs after a failed network restart (none: the network is up).
  std::optional<std::string> network_down;
};

// How long an unreachable prop that was playing still counts as freewheeling.
inline constexpr std::chrono::seconds kFreewheelLimit{600};
// Playing up to this show position is the grace in which a prop may still be arming.
inline constexpr std::int64_t kStartGraceUs = 1'000'000;

// An alarm without a slot; a `params` that is not an object becomes an empty object.
Alarm new_health_alarm(std::string kind, Severity severity, std::string code, nlohmann::json params,
                       std::string message);

HealthReport evaluate_health(const HealthInputs& in,
                             std::map<std::string, base::MonoInstant>& unreachable_since);

// The inputs read from the Core now (no network).
HealthInputs gather_health_inputs(Core& core);
HealthReport core_safety_health(Core& core);

inline constexpr std::string_view kHealthEvent = "lf://health";
// A running show's report is sent again once this much (strictly) passed since the last push.
inline constexpr std::chrono::seconds kHealthRepeat{2};

// The status pass's step: evaluates the report and sends lf://health when it differs from the last
// one sent, or while a show runs when nothing was sent yet or the last push is over 2 s old.
void push_health_if_due(Core& core);

}  // namespace core
