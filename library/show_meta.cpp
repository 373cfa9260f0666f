/*
 * Extracts a show's optional metadata from its manifest and finds the cue for a playing position.
 * parse_show_manifest_meta passes the manifest's sections to small readers that share the lookup
 * helpers; a section or value of the wrong kind is skipped, so it leaves its field unset and does
 * not fail the show. The describe_record tables give the record layer the JSON key of each listed
 * field, and the timecode section is read through its table. cue_at_position works separately, on
 * the ShowInfo of a show.
 */
#include "library/show_meta.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace library {

namespace {

using records::Cursor;
using Kind = records::Cursor::Kind;

bool is_number(const Cursor& c) {
  return c.kind() == Kind::unsigned_integer || c.kind() == Kind::negative_integer ||
         c.kind() == Kind::floating;
}

// A non-negative integer written without fraction or exponent.
bool is_whole(const Cursor& c) {
  return c.kind() == Kind::unsigned_integer;
}

// The member `key` of an object (the last one when text repeats it, as a JSON value would keep).
std::optional<Cursor> member(const Cursor& object, std::string_view key) {
  // Scans to the end without stopping at the first match, which is what makes the last duplicate
  // win. A cursor that is no object yields none, so callers may pass elements of unchecked kind.
  std::optional<Cursor> found;
  if (object.kind() != Kind::object) return found;
  for (const auto& [k, v] : object.members()) {
    if (k == key) found = v;
  }
  return found;
}

// A missing member and one that is not a string look the same to the caller: none.
std::optional<std::string> text_member(const Cursor& object, std::string_view key) {
  auto m = member(object, key);
  if (m && m->kind() == Kind::string) return std::string(m->string());
  return std::nullopt;
}

// Clamped to at least 0, fraction dropped, saturating at the largest u64.
std::uint64_t to_ms(const Cursor& number) {
  if (number.kind() == Kind::unsigned_integer) return number.unsigned_integer();
  if (number.kind() == Kind::negative_integer) return 0;
  const double v = number.number();
  // Written as a negated comparison so that NaN also ends as 0.
  if (!(v > 0)) return 0;
  // The constant is 2^64, the first double beyond u64; casting it or anything larger would be
  // undefined. Below it the cast drops the fraction: 1500.9 gives 1500.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Fraction dropped, saturating at both ends of i64.
std::int64_t to_i64(const Cursor& number) {
  if (number.kind() == Kind::unsigned_integer) {
    const std::uint64_t u = number.unsigned_integer();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (number.kind() == Kind::negative_integer) return number.negative_integer();
  const double v = std::trunc(number.number());
  // 2^63 is one more than the largest i64, so the upper test includes equality. The lower one does
  // not, because -2^63 itself fits. -12.7 gives -12.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void read_markers(const Cursor& list, std::vector<Marker>& out) {
  if (list.kind() != Kind::array) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Cursor element = list.element(i);
    if (element.kind() != Kind::object) continue;
    auto time = member(element, "t");
    // "tMs" is consulted only when "t" is absent. A "t" that is present but not a number drops the
    // marker, even if "tMs" would be usable.
    if (!time) time = member(element, "tMs");
    if (!time || !is_number(*time)) continue;
    Marker m;
    m.tMs = to_ms(*time);
    // An empty id counts as no id, so the field stays unset.
    if (auto id = text_member(element, "id"); id && !id->empty()) m.id = std::move(id);
    auto end = member(element, "endT");
    // The same precedence as for the start, but an unusable end only leaves endMs unset and the
    // marker is kept.
    if (!end) end = member(element, "endMs");
    if (end && is_number(*end)) m.endMs = to_ms(*end);
    if (auto label = text_member(element, "label")) m.label = std::move(*label);
    if (auto color = text_member(element, "color")) m.color = std::move(*color);
    out.push_back(std::move(m));
  }
  // The manifest may list markers in any order. The stable sort puts them in time order and keeps
  // markers with equal times as they were listed.
  std::stable_sort(out.begin(), out.end(), [](const Marker& a, const Marker& b) { return a.tMs < b.tMs; });
}

void read_tempo(const Cursor& tempo, ShowMeta& meta) {
  if (tempo.kind() != Kind::object) return;
  // Zero and negative tempos are ignored, leaving bpm as it was.
  if (auto bpm = member(tempo, "bpm"); bpm && is_number(*bpm) && bpm->number() > 0) meta.bpm = bpm->number();
  if (auto bars = member(tempo, "beatsPerBar"); bars && is_whole(*bars)) {
    meta.beatsPerBar = static_cast<std::uint32_t>(bars->unsigned_integer());
  }
  if (auto offset = member(tempo, "offsetMs"); offset && is_number(*offset))
    meta.tempoOffsetMs = offset->number();
}

void read_audio(const Cursor& audio, ShowMeta& meta) {
  if (audio.kind() != Kind::object) return;
  // Signed and in whole milliseconds: -250.8 becomes -250. The tempo offset, by contrast, keeps
  // its fraction.
  if (auto offset = member(audio, "offsetMs"); offset && is_number(*offset))
    meta.audioOffsetMs = to_i64(*offset);
  if (auto gain = member(audio, "gainDb"); gain && is_number(*gain)) meta.audioGainDb = gain->number();
}

void read_slot_extra(const Cursor& devices, std::vector<SlotExtra>& out) {
  if (devices.kind() != Kind::array) return;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Cursor element = devices.element(i);
    // The slot is the one required value; an element without a whole-number slot is skipped. Hand
    // and performer are each optional, and entries stay in manifest order.
    auto slot = member(element, "slot");
    if (!slot || !is_whole(*slot)) continue;
    out.push_back({static_cast<std::uint32_t>(slot->unsigned_integer()), text_member(element, "hand"),
                   text_member(element, "performer")});
  }
}

// Any JSON value, kept as it is: the DMX setup and the jam bank read an array in their positional
// form and refuse the other kinds with their own texts.
std::optional<std::string> value_text(const Cursor& root, std::string_view key) {
  // A member that is present but null gives the text "null"; only a missing member gives none.
  auto m = member(root, key);
  if (!m) return std::nullopt;
  return records::dump_compact(m->to_json());
}

}  // namespace

// Only the id is marked as omitted when none. Manifest markers do not pass through this table:
// read_markers reads them by hand because it also accepts the keys "t" and "endT".
records::Record describe_record(records::Tag<Marker>) {
  using R = Marker;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id").omitted_when_none(),
      records::field<&R::tMs>("tMs"),
      records::field<&R::endMs>("endMs"),
      records::field<&R::label>("label"),
      records::field<&R::color>("color"),
  };
  return {"Marker", kFields};
}

records::Record describe_record(records::Tag<SlotExtra>) {
  using R = SlotExtra;
  static constexpr records::Field kFields[] = {
      records::field<&R::slot>("slot"),
      records::field<&R::hand>("hand"),
      records::field<&R::performer>("performer"),
  };
  return {"SlotExtra", kFields};
}

// parse_show_manifest_meta reads the manifest's timecode object through this table, so changing a
// key here changes which manifests are understood.
records::Record describe_record(records::Tag<ShowTimecode>) {
  using R = ShowTimecode;
  static constexpr records::Field kFields[] = {
      records::field<&R::artnetOut>("artnetOut"),
      records::field<&R::fps>("fps"),
      records::field<&R::startOffsetMs>("startOffsetMs"),
      records::field<&R::chase>("chase"),
  };
  return {"ShowTimecode", kFields};
}

// The dmx and jam texts that parse_show_manifest_meta also fills are not listed here.
records::Record describe_record(records::Tag<ShowMeta>) {
  using R = ShowMeta;
  static constexpr records::Field kFields[] = {
      records::field<&R::markers>("markers"),
      records::field<&R::bpm>("bpm"),
      records::field<&R::beatsPerBar>("beatsPerBar"),
      records::field<&R::tempoOffsetMs>("tempoOffsetMs"),
      records::field<&R::audioOffsetMs>("audioOffsetMs"),
      records::field<&R::audioGainDb>("audioGainDb"),
      records::field<&R::slotExtra>("slotExtra"),
      records::field<&R::createdWith>("createdWith"),
      records::field<&R::timecode>("timecode"),
  };
  return {"ShowMeta", kFields};
}

ShowMeta parse_show_manifest_meta(const Cursor& manifest) {
  ShowMeta meta;
  if (manifest.kind() != Kind::object) return meta;
  if (auto m = member(manifest, "markers")) read_markers(*m, meta.markers);
  if (auto m = member(manifest, "tempo")) read_tempo(*m, meta);
  if (auto m = member(manifest, "audio")) read_audio(*m, meta);
  if (auto m = member(manifest, "devices")) read_slot_extra(*m, meta.slotExtra);
  meta.createdWith = text_member(manifest, "createdWith");
  if (auto m = member(manifest, "timecode"); m && m->kind() == Kind::object) {
    // The timecode is taken whole or not at all: if the record cannot be read, the field stays
    // unset and no error is reported.
    if (auto timecode = records::read_cursor<ShowTimecode>(*m)) meta.timecode = *timecode;
  }
  meta.dmx = value_text(manifest, "dmx");
  meta.jam = value_text(manifest, "jam");
  return meta;
}

ShowMeta parse_show_manifest_meta(const nlohmann::json& manifest) {
  return parse_show_manifest_meta(Cursor(manifest));
}

CuePosition cue_at_position(const ShowInfo& info, double position_ms) {
  if (!info.markers.empty()) {
    const std::size_t count = info.markers.size();
    // Walks backwards so that the first hit is the last marker already started, which needs
    // markers in ascending start order. The condition tests i before lowering it, so the unsigned
    // index ends cleanly at 0.
    for (std::size_t i = count; i-- > 0;) {
      // A marker counts as reached up to 1 ms early: with starts at 0 and 10000, position 9999
      // already gives cue 2. The returned number counts from 1.
      if (info.markers[i].startMs <= position_ms + 1.0) return {info.markers[i].label, i + 1, count};
    }
    // Before the first marker the cue number is 0 with an empty label, while the count is still
    // reported.
    return {"", 0, count};
  }
  if (info.setList) {
    const RunningSetList& run = *info.setList;
    // Reached only for a show without markers; the position plays no part. An index past the names
    // gives an empty name instead of reading out of bounds.
    std::string name = run.current < run.names.size() ? run.names[run.current] : std::string();
    return {std::move(name), run.current + 1, run.names.size()};
  }
  return {};
}

}  // namespace library
