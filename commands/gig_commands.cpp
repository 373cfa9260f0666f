/*
 * Carries the set-list and show-control commands to the gig operations and hands back their value
 * or error. The plain functions borrow the Core and answer before they return. The coroutines hold
 * a share of it, make their own copies of the arguments they pass on, then move the Core into the
 * operation and wait for its result. Nothing is kept here between calls; the state is reached
 * through the Core.
 */
#include "commands/gig_commands.hpp"

#include "gig/gig_state.hpp"
#include "gig/setlist_runner.hpp"
#include "live/dmx_output.hpp"

namespace commands::glue {

gig::SetlistSafety setlist_safety_get(core::Core& core, const NoArgs&) {
  return gig::gig_settings_snapshot(gig::gig_state(core)).setlist;
}

std::expected<gig::SetlistSafety, core::AppError> setlist_safety_set(core::Core& core,
                                                                     const SafetyArgs& args) {
  // Only this flag is passed on, so a field added to the safety section has to be passed here too
  // before a command can change it.
  return gig::setlist_safety_set_body(gig::gig_state(core), args.safety.hold_on_failed_prepare);
}

std::expected<gig::SetList, core::AppError> setlist_save(core::Core& core, const SetListArgs& args) {
  return gig::setlist_save_body(core, args.set);
}

gig::SetlistsView setlists_get(core::Core& core, const NoArgs&) {
  // Held by reference: the sets and the run to resume come from the same store. The three parts
  // are read one after another, with no lock held here across them.
  const gig::SetListStore& store = gig::gig_state(core).setlists;
  gig::SetlistsView view;
  view.sets = store.setlists_snapshot();
  view.run = gig::setlist_run_view(core);
  view.resume = store.read_setlist_run();
  return view;
}

std::expected<void, core::AppError> setlist_delete(core::Core& core, const IdArgs& args) {
  auto removed = gig::setlist_delete_body(core, args.id);
  // The success value is dropped; an empty std::expected<void> is answered as null.
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

std::nullptr_t setlist_end(core::Core& core, const NoArgs&) {
  gig::setlist_end_body(core);
  return nullptr;
}

RunAnswer setlist_start(std::shared_ptr<core::Core> core, const SetStartArgs& args) {
  std::string id = args.id;
  // A missing index becomes 0 here, while setlist_handoff keeps it missing, so its operation can
  // tell "no index" from an explicit 0.
  const auto index = static_cast<std::size_t>(args.index.value_or(0));
  auto run = co_await gig::setlist_start(std::move(core), std::move(id), index);
  co_return run;
}
RunAnswer setlist_handoff(std::shared_ptr<core::Core> core, const SetStartArgs& args) {
  std::string id = args.id;
  std::optional<std::size_t> index;
  if (args.index) index = static_cast<std::size_t>(*args.index);
  auto run = co_await gig::setlist_handoff(std::move(core), std::move(id), index);
  co_return run;
}
RunAnswer setlist_next(std::shared_ptr<core::Core> core, const NoArgs&) {
  auto run = co_await gig::setlist_next(std::move(core));
  co_return run;
}
RunAnswer setlist_prev(std::shared_ptr<core::Core> core, const NoArgs&) {
  auto run = co_await gig::setlist_prev(std::move(core));
  co_return run;
}
RunAnswer setlist_jump(std::shared_ptr<core::Core> core, const SetIndexArgs& args) {
  const auto index = static_cast<std::size_t>(args.index);
  auto run = co_await gig::setlist_goto_index(std::move(core), index);
  co_return run;
}
boost::asio::awaitable<std::expected<controller::PlaybackState, core::AppError>> setlist_go(
    std::shared_ptr<core::Core> core, const NoArgs&) {
  auto state = co_await gig::setlist_go(std::move(core));
  co_return state;
}

boost::asio::awaitable<std::expected<gig::PreflightResult, core::AppError>> setlist_preflight(
    std::shared_ptr<core::Core> core, const IdArgs& args) {
  std::string id = args.id;
  auto result = co_await gig::setlist_preflight(std::move(core), std::move(id));
  co_return result;
}

gig::GigStatusView showctl_get(core::Core& core, const NoArgs&) {
  return gig::showctl_view(core);
}
gig::GigStatusView showctl_dmx_arm(core::Core& core, const DmxArmArgs& args) {
  // Arming comes before the view is built, so the answer is read after the change.
  live::set_dmx_armed(gig::show_control(core), args.on);
  return gig::showctl_view(core);
}
gig::GigStatusView showctl_dmx_safe(core::Core& core, const NoArgs&) {
  live::latch_dmx_safe(gig::show_control(core));
  return gig::showctl_view(core);
}
boost::asio::awaitable<std::expected<gig::GigStatusView, core::AppError>> showctl_set(
    std::shared_ptr<core::Core> core, const ShowCtlSetArgs& args) {
  // The record is const, so the settings are copied to have something to move into the task.
  live::ShowCtlSettings settings = args.settings;
  auto view = co_await gig::showctl_set(std::move(core), std::move(settings));
  co_return view;
}

}  // namespace commands::glue
