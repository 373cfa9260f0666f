/*
 * Supplies the names under which an open show's summary is written and fills the slot rows as far
 * as a loaded bundle can. The descriptions nest: the `audio` and `slots` fields of ShowSummary
 * lead to ShowAudio and SlotRow, and a row's `verify` leads to SlotVerify. The name tables are
 * static, so a returned description can refer to them after the call ends. Changing one of the
 * strings changes what the front end receives.
 */
#include "library/show_summary.hpp"

#include <algorithm>

namespace library {

records::Enumeration describe_enum(records::Tag<MappingMode>) {
  // The table carries no enumerator values, so a name belongs to its enumerator by position and
  // must follow the order of MappingMode: `name` is the fourth enumerator and the fourth string.
  // Reordering one side alone would write wrong reasons.
  static constexpr std::string_view kNames[] = {"manual",  "assignedMac", "previous",  "name",
                                                "profile", "pixelCount",  "unassigned"};
  return {kNames};
}

records::Enumeration describe_enum(records::Tag<VerifyStatus>) {
  // Matched to VerifyStatus by position as well, `missing` first.
  static constexpr std::string_view kNames[] = {"missing", "mismatch", "ok", "error"};
  return {kNames};
}

records::Record describe_record(records::Tag<ShowAudio>) {
  using R = ShowAudio;
  static constexpr records::Field kFields[] = {
      records::field<&R::hasAudio>("hasAudio"), records::field<&R::silent>("silent"),
      records::field<&R::device>("device"),     records::field<&R::sampleRate>("sampleRate"),
      records::field<&R::channels>("channels"), records::field<&R::outputLatencyMs>("outputLatencyMs"),
      records::field<&R::offsetMs>("offsetMs"), records::field<&R::error>("error"),
  };
  return {"ShowAudio", kFields};
}

records::Record describe_record(records::Tag<SlotVerify>) {
  using R = SlotVerify;
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::status>("status"),
      records::field<&R::deviceSha256>("deviceSha256"),
      records::field<&R::message>("message"),
  };
  return {"SlotVerify", kFields};
}

records::Record describe_record(records::Tag<SlotRow>) {
  using R = SlotRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::slot>("slot"),
      records::field<&R::name>("name"),
      records::field<&R::deviceId>("deviceId"),
      records::field<&R::profileId>("profileId"),
      records::field<&R::pixelCount>("pixelCount"),
      records::field<&R::buildId, records::Hex32>("buildId"),
      records::field<&R::sha256>("sha256"),
      records::field<&R::sizeBytes>("sizeBytes"),
      records::field<&R::hand>("hand"),
      records::field<&R::performer>("performer"),
      records::field<&R::assignedMac>("assignedMac"),
      records::field<&R::mac>("mac"),
      records::field<&R::reason>("reason"),
      records::field<&R::loaded>("loaded"),
      records::field<&R::verify>("verify"),
  };
  return {"SlotRow", kFields};
}

records::Record describe_record(records::Tag<ShowSummary>) {
  using R = ShowSummary;
  static constexpr records::Field kFields[] = {
      records::field<&R::entry>("entry"), records::field<&R::showId, records::Hex32>("showId"),
      records::field<&R::name>("name"),   records::field<&R::durationMs>("durationMs"),
      records::field<&R::meta>("meta"),   records::field<&R::audio>("audio"),
      records::field<&R::slots>("slots"),
  };
  return {"ShowSummary", kFields};
}

std::vector<SlotRow> summary_slot_rows(const LoadedShow& show) {
  std::vector<SlotRow> rows;
  rows.reserve(show.bundle.devices.size());
  for (const auto& [slot, device] : show.bundle.devices) {
    SlotRow row;
    row.slot = slot;
    row.name = device.entry.name;
    row.deviceId = device.entry.deviceId;
    row.profileId = device.entry.profileId;
    row.pixelCount = device.header.pixel_count;
    row.buildId = device.header.build_id;
    row.sha256 = device.entry.sha256;
    // The blob is dereferenced here, so a device of a loaded show must hold one.
    row.sizeBytes = device.blob->size();
    row.assignedMac = device.entry.assignedMac;
    // slotExtra is in manifest order, not slot order, so the search runs from the front and stops
    // at the first match: with slot 3 listed as "left" and later as "right", the row gets "left".
    // The capture copies the structured binding into a variable of the lambda's own.
    const auto extra = std::find_if(show.meta.slotExtra.begin(), show.meta.slotExtra.end(),
                                    [slot = slot](const SlotExtra& e) { return e.slot == slot; });
    // A slot without extra metadata keeps hand and performer empty.
    if (extra != show.meta.slotExtra.end()) {
      row.hand = extra->hand;
      row.performer = extra->performer;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace library
