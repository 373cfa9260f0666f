// ShowSummary: what the front end is told about the show open in the current session (its library
// entry, its manifest metadata, the audio state and one row per device slot), declared to the
// records toolkit: command results write records::to_compact, `lf://session` records::to_value.
// The core fills the audio state and each slot's mapping and check; summary_slot_rows gives the
// part of the rows that comes from the bundle. Written only, never read. Plain values; any thread.
#pragma once

#include "library/show_entry.hpp"
#include "library/show_loading.hpp"
#include "library/show_meta.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace library {

struct ShowAudio {
  bool hasAudio = false;
  bool silent = false;                        // no sound for this show
  std::optional<std::string> device{};        // none while silent
  std::optional<std::uint32_t> sampleRate{};  // none while silent
  std::optional<std::uint64_t> channels{};    // none while silent
  double outputLatencyMs = 0;                 // 0 while silent
  double offsetMs = 0;
  std::optional<std::string> error{};
  friend bool operator==(const ShowAudio&, const ShowAudio&) = default;
};

// Why a slot has its prop.
enum class MappingMode { manual, assignedMac, previous, name, profile, pixelCount, unassigned };

enum class VerifyStatus { missing, mismatch, ok, error };

struct SlotVerify {
  std::string mac{};
  VerifyStatus status = VerifyStatus::missing;
  std::optional<std::string> deviceSha256{};
  std::optional<std::string> message{};
  friend bool operator==(const SlotVerify&, const SlotVerify&) = default;
};

struct SlotRow {
  std::uint32_t slot = 0;
  std::string name{};
  std::string deviceId{};
  std::string profileId{};
  std::uint32_t pixelCount = 0;  // of the slot's blob
  std::uint32_t buildId = 0;     // of the slot's blob; written as 8 hexadecimal digits
  std::string sha256{};          // as the manifest gives it
  std::uint64_t sizeBytes = 0;   // of the slot's blob
  std::optional<std::string> hand{};
  std::optional<std::string> performer{};
  std::optional<std::string> assignedMac{};
  std::optional<std::string> mac{};  // the prop mapped to the slot now
  MappingMode reason = MappingMode::unassigned;
  bool loaded = false;
  std::optional<SlotVerify> verify{};
  friend bool operator==(const SlotRow&, const SlotRow&) = default;
};

struct ShowSummary {
  ShowEntry entry;
  std::uint32_t showId = 0;  // written as 8 hexadecimal digits
  std::string name{};
  std::uint64_t durationMs = 0;
  ShowMeta meta;
  ShowAudio audio;
  std::vector<SlotRow> slots;
  friend bool operator==(const ShowSummary&, const ShowSummary&) = default;
};

records::Enumeration describe_enum(records::Tag<MappingMode>);
records::Enumeration describe_enum(records::Tag<VerifyStatus>);
records::Record describe_record(records::Tag<ShowAudio>);
records::Record describe_record(records::Tag<SlotVerify>);
records::Record describe_record(records::Tag<SlotRow>);
records::Record describe_record(records::Tag<ShowSummary>);

// One row per device slot of the show, in slot order, with what the bundle says of it: the
// manifest's names, the blob's pixel count, build id and size, and the first hand and performer
// the metadata gives for the slot. Unmapped: no mac, "unassigned", not loaded, no check.
std::vector<SlotRow> summary_slot_rows(const LoadedShow& show);

}  // namespace library
