/*
 * Supplies the tables that the records toolkit reads and writes jam data by: a name list for each
 * enumeration and a field list for each record, picked by overload on the Tag type. The functions
 * at the end pass whole values to the toolkit, which reaches nested records such as the lanes and
 * scenes of a bank through their own tables. Table order is part of the data format, since array
 * input is matched by position and compact text follows declared order. The tables are constant
 * and no other state is kept.
 */
#include "live/jam_records.hpp"

#include <nlohmann/json.hpp>

namespace live {

// Only names are handed over, so position is the sole link to the enumerator: FollowAction::random
// has value 4 and kNames[4] is "random". Reordering either side alone would silently change
// meanings.
records::Enumeration describe_enum(records::Tag<FollowAction>) {
  static constexpr std::string_view kNames[] = {"none", "next", "previous", "first", "random", "stop"};
  return {kNames};
}

// The last two names differ from their enumerators because an identifier cannot start with a
// digit: two_bars has value 3 and kNames[3] is "2bars".
records::Enumeration describe_enum(records::Tag<Quantize>) {
  static constexpr std::string_view kNames[] = {"none", "beat", "bar", "2bars", "4bars"};
  return {kNames};
}

records::Enumeration describe_enum(records::Tag<TempoSource>) {
  static constexpr std::string_view kNames[] = {"internal", "midi_clock", "link"};
  return {kNames};
}

records::Enumeration describe_enum(records::Tag<LaneMode>) {
  static constexpr std::string_view kNames[] = {"follow", "stopped", "playing"};
  return {kNames};
}

records::Enumeration describe_enum(records::Tag<JamBankSource>) {
  static constexpr std::string_view kNames[] = {"manifest", "markers", "sections"};
  return {kNames};
}

// Handles null here and leaves every other form to the plain FollowAction reader. On failure out
// keeps its earlier value and only error is set.
bool FollowOrNone::read(const records::Cursor& value, FollowAction& out, records::ReadError& error) {
  if (value.is_null()) {
    out = FollowAction::none;
    return true;
  }
  auto read = records::read_cursor<FollowAction>(value);
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  out = *read;
  return true;
}

// Writes none by its name, not as null, so a scene read with a null follow is written back as
// "none".
void FollowOrNone::write(records::Writer& out, FollowAction value) {
  records::write_to(out, value);
}

records::Type FollowOrNone::type() {
  return records::type_of<FollowAction>();
}

// In array form a lane is id, name, color, slots, as in ["a", "Front", "red", [1, 2]]. Inserting a
// field before slots would make such input fail or land in the wrong member.
records::Record describe_record(records::Tag<ManifestLane>) {
  using R = ManifestLane;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::color>("color"),
      records::field<&R::slots>("slots"),
  };
  return {"ManifestLane", kFields};
}

// The follow entry goes through FollowOrNone, so null is accepted there. In array form it is
// element 6 counted from 0, and lanes is element 8.
records::Record describe_record(records::Tag<ManifestScene>) {
  using R = ManifestScene;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::color>("color"),
      records::field<&R::startMs>("startMs"),
      records::field<&R::endMs>("endMs"),
      records::field<&R::bars>("bars"),
      records::field<&R::follow, FollowOrNone>("follow"),
      records::field<&R::followAfter>("followAfter"),
      records::field<&R::lanes>("lanes"),
      records::field<&R::energy>("energy"),
  };
  return {"ManifestScene", kFields};
}

// Here quantize is a plain string, so an unknown word does not fail the read. The optional members
// let later code tell a value that was not given from one that was.
records::Record describe_record(records::Tag<ManifestJam>) {
  using R = ManifestJam;
  static constexpr records::Field kFields[] = {
      records::field<&R::bpm>("bpm"),
      records::field<&R::beatsPerBar>("beatsPerBar"),
      records::field<&R::quantize>("quantize"),
      records::field<&R::dipMs>("dipMs"),
      records::field<&R::resyncLoops>("resyncLoops"),
      records::field<&R::lanes>("lanes"),
      records::field<&R::scenes>("scenes"),
  };
  return {"ManifestJam", kFields};
}

// Has the four fields of ManifestLane in the same order, with macs added at the end.
records::Record describe_record(records::Tag<JamBankLane>) {
  using R = JamBankLane;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),       records::field<&R::name>("name"),
      records::field<&R::color>("color"), records::field<&R::slots>("slots"),
      records::field<&R::macs>("macs"),
  };
  return {"JamBankLane", kFields};
}

// Differs from ManifestJam by the leading source and by holding settled values in place of
// optional ones; quantize is an enumeration here and is written by name. Scenes reuse the
// ManifestScene table, so a change there alters both the manifest and the bank.
records::Record describe_record(records::Tag<JamBank>) {
  using R = JamBank;
  static constexpr records::Field kFields[] = {
      records::field<&R::source>("source"),
      records::field<&R::bpm>("bpm"),
      records::field<&R::beatsPerBar>("beatsPerBar"),
      records::field<&R::quantize>("quantize"),
      records::field<&R::dipMs>("dipMs"),
      records::field<&R::resyncLoops>("resyncLoops"),
      records::field<&R::lanes>("lanes"),
      records::field<&R::scenes>("scenes"),
  };
  return {"JamBank", kFields};
}

records::Record describe_record(records::Tag<JamSceneChange>) {
  using R = JamSceneChange;
  static constexpr records::Field kFields[] = {
      records::field<&R::scene>("scene"),
      records::field<&R::atUs>("atUs"),
      records::field<&R::inMs>("inMs"),
      records::field<&R::follow>("follow"),
  };
  return {"JamSceneChange", kFields};
}

// One table serves the base and the lanes: lane is empty for the base. The next field nests a
// JamSceneChange.
records::Record describe_record(records::Tag<JamLaneStatus>) {
  using R = JamLaneStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::lane>("lane"),         records::field<&R::state>("state"),
      records::field<&R::scene>("scene"),       records::field<&R::effectiveScene>("effectiveScene"),
      records::field<&R::progress>("progress"), records::field<&R::loops>("loops"),
      records::field<&R::next>("next"),
  };
  return {"JamLaneStatus", kFields};
}

// One table yields two orders: inside the jam status text the keys start with nowUs, while the
// event value is sorted and starts with bar, then base.
records::Record describe_record(records::Tag<JamState>) {
  using R = JamState;
  static constexpr records::Field kFields[] = {
      records::field<&R::nowUs>("nowUs"),
      records::field<&R::bpm>("bpm"),
      records::field<&R::beatsPerBar>("beatsPerBar"),
      records::field<&R::beat>("beat"),
      records::field<&R::bar>("bar"),
      records::field<&R::beatInBar>("beatInBar"),
      records::field<&R::master>("master"),
      records::field<&R::blackoutHold>("blackoutHold"),
      records::field<&R::strobeHold>("strobeHold"),
      records::field<&R::dipMs>("dipMs"),
      records::field<&R::taps>("taps"),
      records::field<&R::base>("base"),
      records::field<&R::lanes>("lanes"),
  };
  return {"JamState", kFields};
}

records::Record describe_record(records::Tag<JamStatus>) {
  using R = JamStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::running>("running"),
      records::field<&R::bank>("bank"),
      records::field<&R::status>("status"),
      records::field<&R::tempoSource>("tempoSource"),
  };
  return {"JamStatus", kFields};
}

records::Record describe_record(records::Tag<JamLaunchResult>) {
  using R = JamLaunchResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::atUs>("atUs"),
      records::field<&R::inMs>("inMs"),
  };
  return {"JamLaunchResult", kFields};
}

// A message without data is an error, while ts may be left out. Data must stay first, because the
// array form may consist of data alone.
records::Record describe_record(records::Tag<MidiIn>) {
  using R = MidiIn;
  static constexpr records::Field kFields[] = {
      records::required<&R::data>("data"),
      records::field<&R::ts>("ts"),
  };
  return {"MidiIn", kFields};
}

std::string write_jam_bank_json(const JamBank& bank) {
  return records::to_compact(bank);
}

std::string write_jam_status_json(const JamStatus& status) {
  return records::to_compact(status);
}

std::string write_jam_launch_result_json(const JamLaunchResult& result) {
  return records::to_compact(result);
}

// Returns a JSON value, not text; nlohmann::json keeps object members in a sorted map, which is
// where the key order of events comes from.
nlohmann::json serialize_jam_state_value(const JamState& state) {
  return records::to_value(state);
}

// The list is read as one value: a bad third message gives an error and the first two are not
// returned.
std::expected<std::vector<MidiIn>, records::ReadError> midi_in_from_value(const nlohmann::json& messages) {
  return records::read_value<std::vector<MidiIn>>(messages);
}

std::expected<ManifestJam, records::ReadError> read_manifest_jam(const nlohmann::json& value) {
  return records::read_value<ManifestJam>(value);
}

}  // namespace live
