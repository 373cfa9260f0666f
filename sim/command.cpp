/*
 * Applies one command to a simulated device and returns a result code with a text. The kinds are
 * tried in turn, and arguments are checked before a lock is taken, so a refused command changes
 * nothing. Device state is written under state_mutex and the loaded show under show_mutex; neither
 * is held while starting a reboot, a power-off or the self-test.
 */
#include "sim/command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sim/selftest.hpp"

namespace sim {
namespace {

constexpr std::int64_t kIdentifyDefaultMs = 3'000;
constexpr std::int64_t kIdentifyMaxMs = 60'000;
constexpr std::int8_t kTxPowerMinQ4 = 8;   // 2 dBm
constexpr std::int8_t kTxPowerMaxQ4 = 84;  // 21 dBm

SimCommandResult ok() {
  return {};
}

}  // namespace

SimCommandResult execute_sim_command(SimDevice& device, const proto::CmdArgs& command) {
  using proto::CmdArgs;
  if (const auto* c = command.get_if<CmdArgs::Identify>()) {
    // Zero means the default, and longer requests are capped: 0 gives 3000 ms, 90000 gives 60000
    // ms. The end time below is in microseconds of the device's local clock, hence the factor
    // 1000.
    const std::int64_t ms =
        c->duration_ms == 0 ? kIdentifyDefaultMs : std::min<std::int64_t>(c->duration_ms, kIdentifyMaxMs);
    const base::MonoInstant at = device.now();
    std::lock_guard lock(device.state_mutex);
    device.state.identify_until = sat_add(sim_local_now_us(device.state, at), ms * 1000);
    // Keeps the low 24 bits: 0xFF112233 becomes 0x112233.
    device.state.identify_color = c->color & 0xFFFFFF;
    return ok();
  }
  if (const auto* c = command.get_if<CmdArgs::SetName>()) {
    if (c->name.empty()) return {kCmdBadArgument, "empty name"};
    std::lock_guard lock(device.state_mutex);
    device.state.name = c->name;
    return ok();
  }
  if (const auto* c = command.get_if<CmdArgs::SetBrightnessLimit>()) {
    std::lock_guard lock(device.state_mutex);
    device.state.brightness_limit = c->limit;
    return ok();
  }
  if (command.get_if<CmdArgs::Reboot>()) {
    // Saved before the reboot is started, so the table is written before the restart can begin.
    persist_replay_table(device);
    start_delayed_sim_reboot(device);
    return ok();
  }
  if (command.get_if<CmdArgs::PowerOff>()) {
    start_delayed_sim_power_off(device);
    return ok();
  }
  if (const auto* c = command.get_if<CmdArgs::Test>()) {
    if (c->mode >= 4) return {kCmdBadArgument, "bad mode"};
    std::lock_guard lock(device.state_mutex);
    device.state.test_mode = c->mode;
    return ok();
  }
  if (command.get_if<CmdArgs::ClearShow>()) {
    std::lock_guard lock(device.show_mutex);
    device.show.reset();
    return ok();
  }
  if (command.get_if<CmdArgs::Selftest>()) {
    const auto result = run_render_selftest();
    if (!result) return {kCmdSelftestFailed, "fail " + result.error()};
    return {kCmdDone, selftest_answer(*result)};
  }
  if (const auto* c = command.get_if<CmdArgs::SetTxPower>()) {
    if (c->dbm_q4 < kTxPowerMinQ4 || c->dbm_q4 > kTxPowerMaxQ4)
      return {kCmdBadArgument, "tx power must be 2..21 dBm"};
    std::lock_guard lock(device.state_mutex);
    device.state.tx_power_q4 = c->dbm_q4;
    return ok();
  }
  // Raw is the only kind left here. A new kind needs its own branch above, or this would
  // dereference null.
  const auto& raw = *command.get_if<CmdArgs::Raw>();
  if (raw.code == proto::cmd_code::SCAN_MODE) {
    // An empty payload counts as off, like a first byte of 0.
    const bool on = !raw.bytes.empty() && raw.bytes[0] != 0;
    const base::MonoInstant at = device.now();
    std::lock_guard lock(device.state_mutex);
    device.state.scan_mode = on;
    if (on) {
      device.state.scan_since = at;
    } else {
      device.state.scan_since.reset();
    }
    return {kCmdDone, on ? "ok scan on" : "ok scan off"};
  }
  return {kCmdUnknown, fmt::format("unknown cmd {}", raw.code)};
}

}  // namespace sim
