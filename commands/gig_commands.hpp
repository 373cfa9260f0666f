// The glue of the gig commands that edit and list the stored set lists and read or change the
// set-list safety section of gig.json. Sync: they run on the calling (UI) thread, each calling one
// operation of the gig part, which the Core reaches through its GigPart.
#pragma once

#include <expected>

#include "commands/command_args.hpp"
#include "commands/glue.hpp"
#include "core/app_error.hpp"
#include "gig/gig_settings.hpp"
#include "gig/setlist.hpp"
#include "gig/setlists_view.hpp"

namespace core {
class Core;
}

namespace commands {

struct SafetyArgs {
  gig::SetlistSafety safety;
};
struct SetListArgs {
  gig::SetList set;
};
inline records::Record describe_record(records::Tag<SafetyArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SafetyArgs::safety>("safety")};
  return {"SafetyArgs", kFields};
}
inline records::Record describe_record(records::Tag<SetListArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SetListArgs::set>("set")};
  return {"SetListArgs", kFields};
}

}  // namespace commands

namespace commands::glue {

gig::SetlistSafety setlist_safety_get(core::Core& core, const NoArgs& args);
std::expected<gig::SetlistSafety, core::AppError> setlist_safety_set(core::Core& core,
                                                                     const SafetyArgs& args);
// Saves (normalised) and sends lf://setlists.
std::expected<gig::SetList, core::AppError> setlist_save(core::Core& core, const SetListArgs& args);
gig::SetlistsView setlists_get(core::Core& core, const NoArgs& args);
// Answers null whether or not a set list was removed; sends lf://setlists either way.
std::expected<void, core::AppError> setlist_delete(core::Core& core, const IdArgs& args);

}  // namespace commands::glue
