// GigHost: how show control reaches the core. Implemented above live/ over a weak reference to
// the core; once the core is gone every operation answers its "gone" value (stopped at 0, nothing
// applied, 0.0.0.0, no feedback, an empty state) and emitted events are dropped.
//
// Thread safety: every operation may be called from any thread or task, with no show-control
// lock held; none of them blocks for long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/show_meta.hpp"
#include "live/osc_command.hpp"
#include "live/osc_message.hpp"
#include "net/address.hpp"

namespace live {

enum class TransportState : std::uint8_t { stopped = 0, playing = 1, paused = 2 };

struct TransportSnapshot {
  std::int64_t position_us = 0;  // loop-wrapped while playing, the pause position, 0 when stopped
  TransportState state = TransportState::stopped;
  bool blackout = false;
  friend bool operator==(const TransportSnapshot&, const TransportSnapshot&) = default;
};

struct LoopRegion {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  friend bool operator==(const LoopRegion&, const LoopRegion&) = default;
};

// The state behind cue feedback and the OSC state reply.
struct GigStateSnapshot {
  double master = 1;  // 0..1
  std::optional<LoopRegion> loop;
  std::string show_name;  // empty without an open show
  double show_duration_ms = 0;
  library::ShowInfo info;  // markers in time order; the running set list
};

// The operations in this order: transport snapshot, execute, interface address, set-list
// feedback, state snapshot, emit.
class GigHost {
 public:
  virtual ~GigHost() = default;
  virtual TransportSnapshot transport_snapshot() = 0;
  // Carries out a command; whether it was applied.
  virtual bool execute(const OscCommand& command) = 0;
  // The `interfaceIp` setting as IPv4 when it reads; 0.0.0.0 otherwise.
  virtual net::Ipv4Address interface_addr() = 0;
  // "/lf/status/show" [s] whenever the core lives, then "/lf/status/setlist" [i i] while a set
  // list runs; empty when the core is gone. Sends nothing itself.
  virtual std::vector<OscMessage> setlist_feedback() = 0;
  virtual GigStateSnapshot state_snapshot() = 0;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace live
