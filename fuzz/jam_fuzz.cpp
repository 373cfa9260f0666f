// A show manifest (above all its jam section) through the scene bank and the engine
// configuration, for three show durations, then, for the first configuration that validates,
// minutes of engine time: launches, stops, tempo changes and taps chosen from the input's hash,
// with every frame, status and next instant checked for the engine's invariants. The bank's text
// must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/hash.hpp"
#include "library/show_meta.hpp"
#include "live/jam_bank.hpp"
#include "live/jam_clock.hpp"
#include "live/jam_engine.hpp"
#include "live/jam_records.hpp"

namespace {

using namespace live;

// 180,000,000 microseconds, three minutes of engine time; steps in play average about 125 ms, so a
// run takes roughly 1,440 of them.
constexpr std::int64_t kRunUs = 3LL * 60 * 1000 * 1000;

void require(bool ok) {
  if (!ok) std::abort();
}

// Takes the engine as const and works from its state at t, so play must advance the engine to t
// first.
void check(const JamEngine& engine, std::int64_t t) {
  const std::size_t scenes = engine.config.scenes.size();
  require(engine.base.mode != LaneMode::follow);
  require(engine.lanes.size() == engine.config.lanes.size());
  require(engine.base.scene < scenes && (!engine.base.pending || engine.base.pending->scene < scenes));
  for (const LaneState& lane : engine.lanes) {
    require(lane.scene < scenes && (!lane.pending || lane.pending->scene < scenes));
  }
  // Written as range tests that must hold, so a NaN tempo would fail too.
  require(engine.bpm >= 20 && engine.bpm <= 300 && engine.beatsPerBar >= 1 && engine.beatsPerBar <= 32);
  const JamFrame frame = jam_compute_device_states(engine, t);
  for (std::size_t i = 0; i < frame.devices.size(); ++i) {
    // A device is listed only if its state differs from the base, and strictly ascending keys rule
    // out duplicates as well as disorder.
    require(!(frame.devices[i].second == frame.base));
    if (i > 0) require(frame.devices[i - 1].first < frame.devices[i].first);
  }
  // No next instant is fine, but one at or before t would leave a caller that waits for it stuck
  // in place.
  if (auto next = jam_next_event_time(engine, t)) require(*next > t);
  if (auto next = jam_next_output_change(engine, t)) require(*next > t);
  const JamState state = build_jam_state(engine, t);
  require(state.beatInBar < state.beatsPerBar);
  (void)records::dump_compact(serialize_jam_state_value(state));
}

// Works on its own copy of the engine, and draws every choice from the seed, so the same input
// replays the same run. The engine needs at least one scene, since the scene count is used as a
// modulus.
void play(JamEngine engine, std::uint64_t seed) {
  base::SplitMix64 rng(seed);
  std::int64_t t = static_cast<std::int64_t>(rng.next() % 1000000000);
  const std::int64_t end = t + kRunUs;
  const std::size_t scenes = engine.config.scenes.size();
  while (t < end) {
    // The step can be 0, so several commands may land on the same instant.
    t += static_cast<std::int64_t>(rng.next() % 250000);
    const std::uint64_t roll = rng.next();
    const std::size_t lanes = engine.lanes.size();
    // One roll supplies all choices from different bit positions. Testing lanes first avoids a
    // modulo by zero; with lanes present, about two rolls in three pick one.
    const JamTarget target =
        lanes > 0 && roll % 3 != 0 ? JamTarget::of_lane((roll >> 8) % lanes) : JamTarget::base();
    // Draws 0 to 4; a Quantize value above 4 is not reached unless the modulus grows.
    const auto quantize = static_cast<Quantize>((roll >> 16) % 5);
    switch ((roll >> 24) % 16) {
      case 0:
      case 1:
        require(schedule_lane_change(engine, target, ChangeKind::launch, (roll >> 32) % scenes, quantize, t)
                    .has_value());
        break;
      case 2:
        require(schedule_lane_change(engine, target, ChangeKind::stop, 0, quantize, t).has_value());
        break;
      case 3:
        // Asks for 0 to 399 bpm, so requests outside the 20 to 300 that check demands are tried
        // too.
        jam_set_tempo(engine, static_cast<double>((roll >> 32) % 400), t - 1000,
                      static_cast<std::int64_t>(roll % 7), (roll & 1) != 0, t);
        break;
      case 4:
        if (auto bpm = estimate_tap_tempo(engine.taps, t)) jam_set_tempo(engine, *bpm, t, 0, false, t);
        break;
      case 5:
        engine.strobe_hold = !engine.strobe_hold;
        break;
      // Ten of the sixteen outcomes land here, and advance the engine twice at the same t.
      default:
        advance_jam_engine(engine, t);
        break;
    }
    // Changes due by t have to be applied before check, which accepts only next instants later
    // than t.
    advance_jam_engine(engine, t);
    check(engine, t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = records::TextDoc::parse(text);
  if (!doc) return 0;
  const library::ShowMeta meta = library::parse_show_manifest_meta(doc->root());
  const std::uint64_t seed = base::mix64(base::fnv1a32(text));
  // Deliberately uneven: slot 1 appears twice, one address is shared by slots 1 and 5, and others
  // are missing, dashed or malformed.
  static const JamSlotAssignment kSlots[] = {
      {0, "02:00:00:00:00:00"}, {1, "02:00:00:00:00:01"}, {2, std::nullopt},       {3, "02-00-00-00-00-03"},
      {4, "not a mac"},         {1, "02:00:00:00:00:09"}, {5, "02:00:00:00:00:01"}};
  bool played = false;
  for (const std::uint64_t duration : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{180000}}) {
    const auto bank = build_jam_scene_bank(meta, duration, kSlots);
    if (!bank) {
      const JamBankError& e = bank.error();
      require(e.kind == JamBankError::Kind::invalid_show ? e.text.starts_with("manifest.jam: ")
                                                         : e.text == kJamShowTooShort);
      continue;
    }
    require(!bank->scenes.empty());
    const std::string written = write_jam_bank_json(*bank);
    if (auto again = records::read_text<JamBank>(written)) require(write_jam_bank_json(*again) == written);
    const auto config = jam_config_from_bank(*bank, 1, static_cast<std::uint32_t>(duration));
    // Only the first valid configuration is played, but later durations still go through the bank
    // and configuration steps.
    if (!config || played) continue;
    played = true;
    JamConfig seeded = *config;
    // Setting the lowest bit keeps the engine's seed from being zero: 0 becomes 1, 6 becomes 7.
    seeded.seed = seed | 1;
    auto engine = new_jam_engine(seeded, 0);
    require(engine.has_value());
    play(*engine, seed);
  }
  return 0;
}
