#include "commands/gig_commands.hpp"

#include "gig/gig_state.hpp"

namespace commands::glue {

gig::SetlistSafety setlist_safety_get(core::Core& core, const NoArgs&) {
  return gig::gig_settings_snapshot(gig::gig_state(core)).setlist;
}

std::expected<gig::SetlistSafety, core::AppError> setlist_safety_set(core::Core& core,
                                                                     const SafetyArgs& args) {
  return gig::setlist_safety_set_body(gig::gig_state(core), args.safety.hold_on_failed_prepare);
}

std::expected<gig::SetList, core::AppError> setlist_save(core::Core& core, const SetListArgs& args) {
  auto stored = gig::gig_state(core).setlists.upsert_setlist(args.set);
  if (stored) gig::emit_setlists(core);
  return stored;
}

gig::SetlistsView setlists_get(core::Core& core, const NoArgs&) {
  const gig::SetListStore& store = gig::gig_state(core).setlists;
  gig::SetlistsView view;
  view.sets = store.setlists_snapshot();
  view.resume = store.read_setlist_run();
  return view;
}

std::expected<void, core::AppError> setlist_delete(core::Core& core, const IdArgs& args) {
  auto removed = gig::gig_state(core).setlists.delete_setlist(args.id);
  if (!removed) return std::unexpected(std::move(removed.error()));
  gig::emit_setlists(core);
  return {};
}

}  // namespace commands::glue
