// What the OSC server tells: the state reply to "/lf/state" (twelve messages in one bundle) and
// the feedback messages sent to subscribers every 100 ms. Built from the host's snapshots; any
// thread, no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/osc_message.hpp"
#include "live/showctl_host.hpp"

namespace live {

struct TimecodeOutStatus;

struct OscStateSnapshot {
  std::string state = "stop";  // "play", "pause" or "stop"
  double time_ms = 0;
  std::string timecode;
  std::optional<LoopRegion> loop;
  bool blackout = false;
  double master = 1;
  std::string cue_label;
  std::uint32_t cue_number = 0;  // from 1; 0 = no cue
  std::uint32_t cue_count = 0;
  std::string show_name;
  double show_duration_ms = 0;
  std::optional<std::uint32_t> setlist_position;  // from 1, while a set list runs
  std::uint32_t setlist_count = 0;
};

// The host's transport and state snapshots with the timecode at the timecode-out settings.
OscStateSnapshot osc_state_snapshot(GigHost& host, const TimecodeOutStatus& timecode);

// "/lf/state/api" .. "/lf/state/setlist", in the reply's order.
std::vector<OscMessage> build_osc_state_messages(const OscStateSnapshot& snapshot);

// One feedback round's messages: state, time, timecode, cue, blackout, then the host's set-list
// feedback.
std::vector<OscMessage> build_osc_feedback_messages(GigHost& host, const TimecodeOutStatus& timecode);

}  // namespace live
