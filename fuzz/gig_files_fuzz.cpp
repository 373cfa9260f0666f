// The gig part's file readers on arbitrary text: gig.json, setlists.json and setlist-run.json.
// Whatever reads must write back to text that reads as the same record, and a set list read from
// any file must come out of the save-time normalisation within every bound.
#include "gig/controller_id.hpp"
#include "gig/gig_settings.hpp"
#include "gig/setlist.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace {

void check_normalised(const gig::SetList& given) {
  auto v = gig::validate_setlist(given);
  if (!v) return;
  if (v->name.empty() || v->name.size() > gig::kMaxSetListNameBytes) std::abort();
  // The name is the trimmed one, cut on a character boundary.
  const std::string_view trimmed = base::trim_unicode_whitespace(given.name);
  if (!trimmed.starts_with(v->name)) std::abort();
  if (v->name.size() < trimmed.size() &&
      (static_cast<unsigned char>(trimmed[v->name.size()]) & 0xC0U) == 0x80U)
    std::abort();
  if (v->notes.size() > gig::kMaxSetListNotesBytes || v->items.size() > gig::kMaxSetItems) std::abort();
  std::set<std::string> ids;
  for (const gig::SetItem& item : v->items) {
    if (!gig::is_valid_set_id(item.id) || !ids.insert(item.id).second) std::abort();
    if (item.notes.size() > gig::kMaxSetItemNotesBytes || item.gap_ms > gig::kMaxGapMs) std::abort();
    if (item.latency_adjust_ms < -gig::kMaxLatencyAdjustMs ||
        item.latency_adjust_ms > gig::kMaxLatencyAdjustMs)
      std::abort();
    if (item.brightness && !(*item.brightness >= 0.0 && *item.brightness <= 1.0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto settings = gig::read_gig_file_text(text)) {
    if (gig::read_gig_file_text(gig::gig_file_text(*settings)) != settings) std::abort();
  }
  if (auto lists = records::read_text<std::vector<gig::SetList>>(text)) {
    if (records::read_text<std::vector<gig::SetList>>(records::to_pretty(*lists)) != lists) std::abort();
    for (const gig::SetList& s : *lists) check_normalised(s);
  }
  if (auto one = records::read_text<gig::SetList>(text)) check_normalised(*one);
  if (auto hint = records::read_text<gig::ResumeHint>(text)) {
    if (records::read_text<gig::ResumeHint>(records::to_compact(*hint)) != hint) std::abort();
  }
  (void)gig::is_valid_controller_id(text);
  return 0;
}
