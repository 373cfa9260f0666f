// The records of jam mode: the enumerations the engine and the bank share (follow action,
// quantize, tempo source, lane mode), the manifest's jam section (ManifestJam, ManifestLane,
// ManifestScene, read in object or array form), the scene bank (JamBank), the live status
// (JamState, JamLaneStatus, JamSceneChange), the jam status record, the launch result and the MIDI
// messages the page forwards (MidiIn).
//
// Written forms follow the records toolkit: compact text in declared key order for command
// results, a JSON value with members sorted by key for events; a non-finite number is null.
// Enumerations read from their name or from a one-key object whose value is null.
// Pure declarations and functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.hpp"

namespace live {

enum class FollowAction : std::uint8_t { none, next, previous, first, random, stop };
enum class Quantize : std::uint8_t { none, beat, bar, two_bars, four_bars };
enum class TempoSource : std::uint8_t { internal, midi_clock, link };
enum class LaneMode : std::uint8_t { follow, stopped, playing };
enum class JamBankSource : std::uint8_t { manifest, markers, sections };

records::Enumeration describe_enum(records::Tag<FollowAction>);
records::Enumeration describe_enum(records::Tag<Quantize>);
records::Enumeration describe_enum(records::Tag<TempoSource>);
records::Enumeration describe_enum(records::Tag<LaneMode>);
records::Enumeration describe_enum(records::Tag<JamBankSource>);

// A scene's follow action as the manifest may give it: a name, a one-key object, or null (read as
// none, which is also how the bank writes an absent one).
struct FollowOrNone {
  static bool read(const records::Cursor& value, FollowAction& out, records::ReadError& error);
  static void write(records::Writer& out, FollowAction value);
  static records::Type type();
};

struct ManifestLane {
  std::string id{};  // may be empty: such a lane is not offered
  std::string name{};
  std::string color{};
  std::vector<std::uint32_t> slots{};
  friend bool operator==(const ManifestLane&, const ManifestLane&) = default;
};

struct ManifestScene {
  std::string id{};
  std::string name{};
  std::string color{};
  std::uint32_t startMs = 0;
  std::uint32_t endMs = 0;
  std::uint32_t bars = 0;
  FollowAction follow = FollowAction::none;
  std::uint32_t followAfter = 0;
  std::vector<std::string> lanes{};
  std::optional<double> energy{};
  friend bool operator==(const ManifestScene&, const ManifestScene&) = default;
};

struct ManifestJam {
  std::optional<double> bpm{};
  std::optional<std::uint32_t> beatsPerBar{};
  std::optional<std::string> quantize{};  // free text, read by parse_quantize
  std::uint32_t dipMs = 0;
  std::optional<bool> resyncLoops{};
  std::vector<ManifestLane> lanes{};
  std::vector<ManifestScene> scenes{};
  friend bool operator==(const ManifestJam&, const ManifestJam&) = default;
};

struct JamBankLane {
  std::string id{};
  std::string name{};
  std::string color{};
  std::vector<std::uint32_t> slots{};
  std::vector<std::string> macs{};  // the MAC texts the session maps to those slots
  friend bool operator==(const JamBankLane&, const JamBankLane&) = default;
};

struct JamBank {
  JamBankSource source = JamBankSource::manifest;
  double bpm = 120;
  std::uint32_t beatsPerBar = 4;
  Quantize quantize = Quantize::bar;
  std::uint32_t dipMs = 0;
  bool resyncLoops = true;
  std::vector<JamBankLane> lanes{};
  std::vector<ManifestScene> scenes{};
  friend bool operator==(const JamBank&, const JamBank&) = default;
};

struct JamSceneChange {
  std::optional<std::string> scene{};  // "?" for a random follow action, none for a stop
  std::int64_t atUs = 0;
  std::int64_t inMs = 0;
  bool follow = false;
  friend bool operator==(const JamSceneChange&, const JamSceneChange&) = default;
};

struct JamLaneStatus {
  std::optional<std::string> lane{};  // none for the base
  LaneMode state = LaneMode::stopped;
  std::optional<std::string> scene{};
  std::optional<std::string> effectiveScene{};
  double progress = 0;
  std::uint32_t loops = 0;
  std::optional<JamSceneChange> next{};
  friend bool operator==(const JamLaneStatus&, const JamLaneStatus&) = default;
};

struct JamState {
  std::int64_t nowUs = 0;
  double bpm = 120;
  std::uint32_t beatsPerBar = 4;
  double beat = 0;
  std::int64_t bar = 0;
  std::uint32_t beatInBar = 0;
  std::uint16_t master = 65535;
  bool blackoutHold = false;
  bool strobeHold = false;
  std::uint32_t dipMs = 0;
  std::uint64_t taps = 0;
  JamLaneStatus base{};
  std::vector<JamLaneStatus> lanes{};
  friend bool operator==(const JamState&, const JamState&) = default;
};

struct JamStatus {
  bool running = false;
  JamBank bank{};
  std::optional<JamState> status{};
  TempoSource tempoSource = TempoSource::internal;
  friend bool operator==(const JamStatus&, const JamStatus&) = default;
};

struct JamLaunchResult {
  std::int64_t atUs = 0;
  std::int64_t inMs = 0;
  friend bool operator==(const JamLaunchResult&, const JamLaunchResult&) = default;
};

struct MidiIn {
  std::vector<std::uint8_t> data{};
  std::optional<double> ts{};
  friend bool operator==(const MidiIn&, const MidiIn&) = default;
};

records::Record describe_record(records::Tag<ManifestLane>);
records::Record describe_record(records::Tag<ManifestScene>);
records::Record describe_record(records::Tag<ManifestJam>);
records::Record describe_record(records::Tag<JamBankLane>);
records::Record describe_record(records::Tag<JamBank>);
records::Record describe_record(records::Tag<JamSceneChange>);
records::Record describe_record(records::Tag<JamLaneStatus>);
records::Record describe_record(records::Tag<JamState>);
records::Record describe_record(records::Tag<JamStatus>);
records::Record describe_record(records::Tag<JamLaunchResult>);
records::Record describe_record(records::Tag<MidiIn>);

// Command results as compact text, keys in declared order.
std::string write_jam_bank_json(const JamBank& bank);
std::string write_jam_status_json(const JamStatus& status);
std::string write_jam_launch_result_json(const JamLaunchResult& result);

// The `lf://jam` payload: a JSON value whose objects keep their members sorted by key.
nlohmann::json serialize_jam_state_value(const JamState& state);

// The `messages` argument of the MIDI command: a JSON array whose elements are objects
// ({"data": [...], "ts": n}) or arrays of one (data) or two (data, ts) elements. Any bad element
// fails the whole list.
std::expected<std::vector<MidiIn>, records::ReadError> midi_in_from_value(const nlohmann::json& messages);

// The manifest's jam section from a JSON value: an object by key, an array by position.
std::expected<ManifestJam, records::ReadError> read_manifest_jam(const nlohmann::json& value);

}  // namespace live
