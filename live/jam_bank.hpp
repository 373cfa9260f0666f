// The scene bank of the open show: from the manifest's jam section when it has scenes, else one
// scene per cue marker, else 8-bar sections; and the jam engine's configuration from a bank.
// The builder takes plain inputs (the show's metadata, its duration and the session's slot
// assignments) and keeps no state, so the caller may hold its own lock around it. Errors are
// JamBankError values carrying the exact texts; the core turns them into its application errors.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/show_meta.hpp"
#include "live/jam_engine.hpp"
#include "live/jam_records.hpp"

namespace live {

// Scene colours by position, modulo 8.
inline constexpr std::string_view kJamScenePalette[] = {"#e5484d", "#f76b15", "#ffc53d", "#46a758",
                                                        "#12a594", "#0090ff", "#6e56cf", "#d6409f"};
inline constexpr std::uint32_t kMaxJamDipMs = 2000;
inline constexpr std::string_view kJamShowTooShort =
    "this show is too short for jam scenes (less than half a bar)";

struct JamBankError {
  // invalid_show: `text` is the detail ("manifest.jam: ..."); other: `text` is the whole message.
  enum class Kind : std::uint8_t { invalid_show, other };
  Kind kind = Kind::other;
  std::string text{};
  friend bool operator==(const JamBankError&, const JamBankError&) = default;
};

// One slot of the open show and the MAC text of the prop the session assigns to it, if any.
struct JamSlotAssignment {
  std::uint32_t slot = 0;
  std::optional<std::string> mac{};
};

// "none", "off", "0"; "beat", "1/4"; "bar", "1"; "2bars", "2"; "4bars", "4"; anything else none.
std::optional<Quantize> parse_quantize(std::string_view text);

std::expected<JamBank, JamBankError> build_jam_scene_bank(const library::ShowMeta& meta,
                                                          std::uint64_t show_duration_ms,
                                                          std::span<const JamSlotAssignment> slots);

// The validated engine configuration (strobe rate 4, seed 0); lanes without MAC texts are left
// out, MAC texts that do not parse are dropped. Fails with "invalid jam bank: {validation text}".
std::expected<JamConfig, JamBankError> jam_config_from_bank(const JamBank& bank, std::uint32_t show_id,
                                                            std::uint32_t show_duration_ms);

// The error of kind other whose text is the engine error's display text.
JamBankError jam_bank_error_text(const JamError& error);

}  // namespace live
