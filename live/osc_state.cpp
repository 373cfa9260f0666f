/*
 * Flattens the host's transport and state snapshots into one plain record and renders that record
 * as OSC messages. Both the full state reply and the feedback round draw on osc_state_snapshot, so
 * a value that appears in both is derived in one place. The builders then only choose addresses
 * and argument types, except that the host supplies its set-list feedback ready made.
 */
#include "live/osc_state.hpp"

#include "library/show_meta.hpp"
#include "live/showctl_runtime.hpp"
#include "live/showctl_timecode.hpp"

namespace live {
namespace {

// The stopped case leaves the switch for the shared return, so a value outside the enumerators
// also reads "stop". Without a default case, a compiler can warn when an enumerator is added.
const char* state_word(TransportState s) {
  switch (s) {
    case TransportState::playing:
      return "play";
    case TransportState::paused:
      return "pause";
    case TransportState::stopped:
      break;
  }
  return "stop";
}

// Clamps rather than wraps, because the OSC integers here are signed: 3000000000 goes out as
// 2147483647, not as a negative number.
std::int32_t i32(std::uint64_t v) {
  return v > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(v);
}

// The explicit widening selects the 64-bit overload; passing v on unchanged would make this
// function call itself.
std::int32_t i32(std::uint32_t v) {
  return i32(std::uint64_t{v});
}

}  // namespace

OscStateSnapshot osc_state_snapshot(GigHost& host, const TimecodeOutStatus& timecode) {
  const TransportSnapshot t = host.transport_snapshot();
  const GigStateSnapshot g = host.state_snapshot();
  OscStateSnapshot s;
  s.state = state_word(t.state);
  s.time_ms = static_cast<double>(t.position_us) / 1000.0;
  s.timecode = timecode_text(t.position_us, timecode.start_offset_ms, timecode.fps);
  s.loop = g.loop;
  s.blackout = t.blackout;
  s.master = g.master;
  // The lookup takes the position in milliseconds, so time_ms has to be set before this line.
  const library::CuePosition cue = library::cue_at_position(g.info, s.time_ms);
  s.cue_label = cue.label;
  s.cue_number = static_cast<std::uint32_t>(cue.number);
  s.cue_count = static_cast<std::uint32_t>(cue.count);
  s.show_name = g.show_name;
  s.show_duration_ms = g.show_duration_ms;
  // current counts from zero, so the first entry is reported as position 1. Without a set list the
  // position stays empty, and the state reply sends 0 0.
  if (g.info.setList) {
    s.setlist_position = static_cast<std::uint32_t>(g.info.setList->current + 1);
    s.setlist_count = static_cast<std::uint32_t>(g.info.setList->names.size());
  }
  return s;
}

std::vector<OscMessage> build_osc_state_messages(const OscStateSnapshot& s) {
  // Without a loop the region is all zeros, which keeps the loop message at three arguments: 0, 0,
  // 0.
  const LoopRegion loop = s.loop.value_or(LoopRegion{});
  return {
      {"/lf/state/api", {std::int32_t{1}}},
      {"/lf/state/state", {s.state}},
      {"/lf/state/time", {static_cast<float>(s.time_ms)}},
      {"/lf/state/timecode", {s.timecode}},
      {"/lf/state/loop", {std::int32_t{s.loop ? 1 : 0}, i32(loop.start_ms), i32(loop.end_ms)}},
      {"/lf/state/blackout", {std::int32_t{s.blackout ? 1 : 0}}},
      {"/lf/state/master", {static_cast<float>(s.master)}},
      {"/lf/state/cue", {s.cue_label, i32(s.cue_number), i32(s.cue_count)}},
      {"/lf/state/project", {s.show_name, static_cast<float>(s.show_duration_ms)}},
      {"/lf/state/owner", {std::string("backend")}},
      {"/lf/state/show", {s.show_name}},
      {"/lf/state/setlist",
       {i32(s.setlist_position.value_or(0)), i32(s.setlist_position ? s.setlist_count : 0)}},
  };
}

std::vector<OscMessage> build_osc_feedback_messages(GigHost& host, const TimecodeOutStatus& timecode) {
  const OscStateSnapshot s = osc_state_snapshot(host, timecode);
  std::vector<OscMessage> out = {
      {"/lf/status/state", {s.state}},
      {"/lf/status/time", {static_cast<float>(s.time_ms)}},
      {"/lf/status/timecode", {s.timecode}},
      {"/lf/status/cue", {s.cue_label}},
      {"/lf/status/blackout", {std::int32_t{s.blackout ? 1 : 0}}},
  };
  for (auto& m : host.setlist_feedback()) out.push_back(std::move(m));
  return out;
}

}  // namespace live
