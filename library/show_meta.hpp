// ShowMeta: the show metadata a bundle's manifest carries beside what the bundle reader checks
// (cue markers, tempo, audio alignment, per-slot hand and performer, the compiling tool, timecode
// output settings, the raw DMX section and the raw jam value for show control and jam mode), read
// leniently; and cue_at_position, the cue a show is in at a position. The records are declared to
// the records toolkit for the open-show summary (dmx and jam are kept but never written).
// Pure functions on plain values; any thread.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

inline constexpr std::string_view kDefaultMarkerColor = "#ffe119";

struct Marker {
  std::optional<std::string> id{};  // none when the manifest gives no id or an empty one
  std::uint64_t tMs = 0;
  std::optional<std::uint64_t> endMs{};
  std::string label{};
  std::string color{kDefaultMarkerColor};
  friend bool operator==(const Marker&, const Marker&) = default;
};

struct SlotExtra {
  std::uint32_t slot = 0;
  std::optional<std::string> hand{};
  std::optional<std::string> performer{};
  friend bool operator==(const SlotExtra&, const SlotExtra&) = default;
};

// The show's timecode output settings (the manifest's `timecode` object).
struct ShowTimecode {
  bool artnetOut = false;
  double fps = 25;
  std::int64_t startOffsetMs = 0;
  std::string chase = "off";
  friend bool operator==(const ShowTimecode&, const ShowTimecode&) = default;
};

struct ShowMeta {
  std::vector<Marker> markers{};  // by tMs, equal times in manifest order
  std::optional<double> bpm{};    // only when above 0
  std::optional<std::uint32_t> beatsPerBar{};
  std::optional<double> tempoOffsetMs{};
  std::int64_t audioOffsetMs = 0;
  double audioGainDb = 0;
  std::vector<SlotExtra> slotExtra{};  // manifest order
  std::optional<std::string> createdWith{};
  std::optional<ShowTimecode> timecode{};
  std::optional<std::string> dmx{};  // compact JSON text of the manifest's `dmx` value, any kind
  std::optional<std::string> jam{};  // compact JSON text of the manifest's `jam` value, any kind
  friend bool operator==(const ShowMeta&, const ShowMeta&) = default;
};

records::Record describe_record(records::Tag<Marker>);
records::Record describe_record(records::Tag<SlotExtra>);
records::Record describe_record(records::Tag<ShowTimecode>);
records::Record describe_record(records::Tag<ShowMeta>);

// The metadata of a manifest (a JSON value, or a view into parsed text, where a key given twice
// inside `timecode` is noticed). Never fails: what is absent or unusable takes its absent value.
ShowMeta parse_show_manifest_meta(const records::Cursor& manifest);
ShowMeta parse_show_manifest_meta(const nlohmann::json& manifest);

// What show control knows of the open show for its cue feedback: the markers (label and start
// in ms, in time order) and, while a set list runs, its current item and the names of all items.
struct CueMarker {
  std::string label{};
  double startMs = 0;
};
struct RunningSetList {
  std::size_t current = 0;
  std::vector<std::string> names{};
};
struct ShowInfo {
  std::vector<CueMarker> markers{};
  std::optional<RunningSetList> setList{};
};

struct CuePosition {
  std::string label{};
  std::size_t number = 0;  // from 1; 0 = no cue
  std::size_t count = 0;
  friend bool operator==(const CuePosition&, const CuePosition&) = default;
};

// The last marker that starts at most 1 ms after `position_ms`; without markers, the running set
// list's current item; otherwise no cue.
CuePosition cue_at_position(const ShowInfo& info, double position_ms);

}  // namespace library
