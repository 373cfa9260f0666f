/*
 * Builds the list of scenes a jam can launch and turns it into the engine's configuration.
 * build_jam_scene_bank first settles a tempo from the show's metadata, then takes the manifest's
 * own scenes, or cuts the show into rows at its markers or in equal stretches and snaps each row
 * to the bar grid. jam_config_from_bank copies a bank into a JamConfig and returns it only if
 * validate_jam_config accepts it. Times are in milliseconds.
 */
#include "live/jam_bank.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace live {

namespace {

constexpr double kDefaultBankBpm = 120;
constexpr std::uint32_t kDefaultBankBeatsPerBar = 4;
// With 8 bars to a section, sections reach at most 128 bars past the start of the first one.
constexpr std::size_t kMaxSections = 16;
constexpr double kSectionBars = 8;
constexpr double kMaxSceneBars = 16;

struct ShowTempo {
  double bpm = kDefaultBankBpm;
  std::uint32_t beatsPerBar = kDefaultBankBeatsPerBar;
  double offset_ms = 0;
};

// Each field falls back on its own. A missing, non-positive or non-finite bpm becomes 120, so the
// bar length can be divided by it.
ShowTempo show_tempo(const library::ShowMeta& meta) {
  ShowTempo tempo;
  if (meta.bpm && *meta.bpm > 0 && std::isfinite(*meta.bpm)) tempo.bpm = *meta.bpm;
  if (meta.beatsPerBar && *meta.beatsPerBar != 0) tempo.beatsPerBar = *meta.beatsPerBar;
  if (meta.tempoOffsetMs) tempo.offset_ms = *meta.tempoOffsetMs;
  return tempo;
}

// The first entry for the slot decides: if it has no MAC, the result is empty even when a later
// entry has one.
std::optional<std::string> mac_of_slot(std::span<const JamSlotAssignment> slots, std::uint32_t slot) {
  for (const JamSlotAssignment& a : slots) {
    if (a.slot == slot) return a.mac;
  }
  return std::nullopt;
}

JamBank manifest_bank(ManifestJam jam, const ShowTempo& tempo, std::span<const JamSlotAssignment> slots) {
  JamBank bank;
  bank.source = JamBankSource::manifest;
  bank.bpm = jam.bpm && *jam.bpm > 0 ? *jam.bpm : tempo.bpm;
  bank.beatsPerBar = jam.beatsPerBar && *jam.beatsPerBar != 0 ? *jam.beatsPerBar : tempo.beatsPerBar;
  bank.quantize = parse_quantize(jam.quantize.value_or("")).value_or(Quantize::bar);
  bank.dipMs = std::min(jam.dipMs, kMaxJamDipMs);
  bank.resyncLoops = jam.resyncLoops.value_or(true);
  for (ManifestLane& lane : jam.lanes) {
    if (lane.id.empty()) continue;
    JamBankLane out{
        std::move(lane.id), std::move(lane.name), std::move(lane.color), std::move(lane.slots), {}};
    // Reads out.slots because lane.slots has just been moved from. Slots without a prop are
    // skipped, so macs can be shorter than slots.
    for (std::uint32_t slot : out.slots) {
      if (auto mac = mac_of_slot(slots, slot)) out.macs.push_back(std::move(*mac));
    }
    bank.lanes.push_back(std::move(out));
  }
  bank.scenes = std::move(jam.scenes);
  return bank;
}

// A region of the show that may become a scene, in ms.
struct Row {
  double start = 0;
  double end = 0;
  std::string label{};
  std::optional<std::string> color{};
};

// A row runs to the marker's own end, else to the next marker, else to the end of the show. Of two
// markers at the same time without ends, the first gets a row of zero length, which scene_of_row
// drops.
std::vector<Row> marker_rows(const library::ShowMeta& meta, double duration) {
  std::vector<library::Marker> markers = meta.markers;
  std::stable_sort(markers.begin(), markers.end(),
                   [](const library::Marker& a, const library::Marker& b) { return a.tMs < b.tMs; });
  std::vector<Row> rows;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const library::Marker& m = markers[i];
    double end = duration;
    if (m.endMs) {
      end = static_cast<double>(*m.endMs);
    } else if (i + 1 < markers.size()) {
      end = static_cast<double>(markers[i + 1].tMs);
    }
    rows.push_back({static_cast<double>(m.tMs), end, m.label, m.color});
  }
  return rows;
}

// With a 2000 ms bar, no offset and a 50000 ms show, rows start at 0, 16000, 32000 and 48000, the
// last one 2000 ms long. A rest shorter than half a bar gets no row.
std::vector<Row> section_rows(double bar, double offset_ms, double duration) {
  std::vector<Row> rows;
  double start = std::max(offset_ms, 0.0);
  while (duration >= start + bar / 2 && rows.size() < kMaxSections) {
    const double end = std::min(start + kSectionBars * bar, duration);
    rows.push_back({start, end, std::to_string(rows.size() + 1), std::nullopt});
    start = end;
  }
  return rows;
}

std::uint32_t to_u32_ms(double ms) {
  // The negated test also sends NaN to 0; converting NaN or an out-of-range double to an integer
  // is undefined.
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(ms);
}

// Snaps a row to whole bars counted from the tempo offset. With a 2000 ms bar and no offset, 4900
// to 13100 starts at round(2.45) = 2 bars and lasts round(4.1) = 4, giving 4000 to 12000.
std::optional<ManifestScene> scene_of_row(const Row& row, std::size_t n, double bar, double offset_ms,
                                          double duration) {
  const double length = row.end - row.start;
  if (std::isnan(length) || length < bar / 2) return std::nullopt;
  double s = std::round(std::round((row.start - offset_ms) / bar) * bar + offset_ms);
  const double bars = std::clamp(std::round(length / bar), 1.0, kMaxSceneBars);
  // The nearest grid line can lie before the show: start 0, offset 1500 and a 2000 ms bar give
  // -500. The end is counted from the corrected start.
  s = s > 0 ? s : 0;
  double e = std::round(s + bars * bar);
  // Only the end is cut to the show; the bar count stays as computed. A duration of 0 cuts
  // nothing.
  if (duration != 0) e = std::min(e, duration);
  if (!(s < e)) return std::nullopt;
  ManifestScene scene;
  // n is the row's index, so a dropped row leaves a gap in the ids, such as m0 followed by m2.
  scene.id = "m" + std::to_string(n);
  scene.name = row.label.empty() ? "Scene " + std::to_string(n + 1) : row.label;
  scene.color = row.color && row.color->starts_with("#") ? *row.color : std::string(kJamScenePalette[n % 8]);
  scene.startMs = to_u32_ms(s);
  scene.endMs = to_u32_ms(e);
  scene.bars = static_cast<std::uint32_t>(bars);
  return scene;
}

std::expected<JamBank, JamBankError> derived_bank(const library::ShowMeta& meta, const ShowTempo& tempo,
                                                  std::uint64_t show_duration_ms) {
  const double bar = static_cast<double>(std::max<std::uint32_t>(tempo.beatsPerBar, 1)) * 60000.0 / tempo.bpm;
  const double duration = static_cast<double>(show_duration_ms);
  JamBank bank;
  bank.bpm = tempo.bpm;
  bank.beatsPerBar = tempo.beatsPerBar;
  bank.quantize = Quantize::bar;
  bank.dipMs = 0;
  bank.resyncLoops = true;
  std::vector<Row> rows;
  if (!meta.markers.empty()) {
    bank.source = JamBankSource::markers;
    rows = marker_rows(meta, duration);
  } else {
    bank.source = JamBankSource::sections;
    rows = section_rows(bar, tempo.offset_ms, duration);
  }
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (auto scene = scene_of_row(rows[n], n, bar, tempo.offset_ms, duration)) {
      bank.scenes.push_back(std::move(*scene));
    }
  }
  // Markers that all give no scene end here too; sections are not tried after them.
  if (bank.scenes.empty())
    return std::unexpected(JamBankError{JamBankError::Kind::other, std::string(kJamShowTooShort)});
  return bank;
}

JamBankError invalid_section(const std::string& reason) {
  return {JamBankError::Kind::invalid_show, "manifest.jam: " + reason};
}

}  // namespace

std::optional<Quantize> parse_quantize(std::string_view text) {
  struct Spelling {
    std::string_view text;
    Quantize value;
  };
  static constexpr Spelling kSpellings[] = {
      {"none", Quantize::none},       {"off", Quantize::none},       {"0", Quantize::none},
      {"beat", Quantize::beat},       {"1/4", Quantize::beat},       {"bar", Quantize::bar},
      {"1", Quantize::bar},           {"2bars", Quantize::two_bars}, {"2", Quantize::two_bars},
      {"4bars", Quantize::four_bars}, {"4", Quantize::four_bars},
  };
  for (const Spelling& s : kSpellings) {
    if (s.text == text) return s.value;
  }
  return std::nullopt;
}

std::expected<JamBank, JamBankError> build_jam_scene_bank(const library::ShowMeta& meta,
                                                          std::uint64_t show_duration_ms,
                                                          std::span<const JamSlotAssignment> slots) {
  const ShowTempo tempo = show_tempo(meta);
  if (meta.jam) {
    auto value = records::parse_json(*meta.jam);
    if (!value) return std::unexpected(invalid_section(value.error().message()));
    auto jam = read_manifest_jam(*value);
    if (!jam) return std::unexpected(invalid_section(jam.error().message()));
    // A section without scenes is passed over whole: derived_bank gets the show's tempo, not the
    // section's lanes, tempo or dip. A section that cannot be read is an error and does not lead
    // to a derived bank.
    if (!jam->scenes.empty()) return manifest_bank(std::move(*jam), tempo, slots);
  }
  return derived_bank(meta, tempo, show_duration_ms);
}

// A bank derived from markers or sections has no lanes, so its configuration has none either.
std::expected<JamConfig, JamBankError> jam_config_from_bank(const JamBank& bank, std::uint32_t show_id,
                                                            std::uint32_t show_duration_ms) {
  JamConfig config;
  for (const JamBankLane& lane : bank.lanes) {
    if (lane.macs.empty()) continue;
    JamLane out{lane.id, lane.name, {}};
    for (const std::string& text : lane.macs) {
      if (auto mac = proto::parse_mac(text)) out.devices.push_back(*mac);
    }
    config.lanes.push_back(std::move(out));
  }
  for (const ManifestScene& scene : bank.scenes) {
    config.scenes.push_back({scene.id, scene.name, scene.lanes, scene.startMs, scene.endMs, scene.bars,
                             scene.followAfter, scene.follow});
  }
  config.bpm = bank.bpm;
  config.beatsPerBar = bank.beatsPerBar;
  config.dipMs = bank.dipMs;
  config.resyncLoops = bank.resyncLoops;
  config.strobe_rate = 4.0;
  config.seed = 0;
  config.show_id = show_id;
  config.show_duration_ms = show_duration_ms;
  if (auto valid = validate_jam_config(config); !valid) {
    return std::unexpected(JamBankError{JamBankError::Kind::other, "invalid jam bank: " + valid.error()});
  }
  return config;
}

JamBankError jam_bank_error_text(const JamError& error) {
  return {JamBankError::Kind::other, error.display()};
}

}  // namespace live
