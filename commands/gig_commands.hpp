// The glue of the gig commands: those that edit and list the stored set lists, end the running
// one and read or change the set-list safety section of gig.json are sync (they run on the
// calling, UI, thread); those that start and step through a set list are tasks. Each calls one
// operation of the gig part, which the Core reaches through its GigPart.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_args.hpp"
#include "commands/glue.hpp"
#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "gig/gig_settings.hpp"
#include "gig/setlist.hpp"
#include "gig/setlist_preflight.hpp"
#include "gig/setlist_run.hpp"
#include "gig/setlists_view.hpp"
#include "gig/showctl_ops.hpp"
#include "live/showctl_settings.hpp"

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
struct SetStartArgs {
  std::string id;
  std::optional<std::uint64_t> index;  // none: the first item
};
struct SetIndexArgs {
  std::uint64_t index = 0;
};
struct DmxArmArgs {
  bool on = false;
};
struct ShowCtlSetArgs {
  live::ShowCtlSettings settings;
};
inline records::Record describe_record(records::Tag<DmxArmArgs>) {
  static constexpr records::Field kFields[] = {records::required<&DmxArmArgs::on>("on")};
  return {"DmxArmArgs", kFields};
}
inline records::Record describe_record(records::Tag<ShowCtlSetArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ShowCtlSetArgs::settings>("settings")};
  return {"ShowCtlSetArgs", kFields};
}
inline records::Record describe_record(records::Tag<SetStartArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SetStartArgs::id>("id"),
                                               records::field<&SetStartArgs::index>("index")};
  return {"SetStartArgs", kFields};
}
inline records::Record describe_record(records::Tag<SetIndexArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SetIndexArgs::index>("index")};
  return {"SetIndexArgs", kFields};
}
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
// Saves (normalised); the running set list follows the edit. Sends lf://setlists, lf://setrun.
std::expected<gig::SetList, core::AppError> setlist_save(core::Core& core, const SetListArgs& args);
gig::SetlistsView setlists_get(core::Core& core, const NoArgs& args);
// Answers null whether or not a set list was removed; sends lf://setlists either way.
std::expected<void, core::AppError> setlist_delete(core::Core& core, const IdArgs& args);
std::nullptr_t setlist_end(core::Core& core, const NoArgs& args);

// The running of a set list: tasks.
using RunAnswer = boost::asio::awaitable<std::expected<gig::SetListRun, core::AppError>>;
RunAnswer setlist_start(std::shared_ptr<core::Core> core, const SetStartArgs& args);
RunAnswer setlist_handoff(std::shared_ptr<core::Core> core, const SetStartArgs& args);
RunAnswer setlist_next(std::shared_ptr<core::Core> core, const NoArgs& args);
RunAnswer setlist_prev(std::shared_ptr<core::Core> core, const NoArgs& args);
RunAnswer setlist_jump(std::shared_ptr<core::Core> core, const SetIndexArgs& args);
boost::asio::awaitable<std::expected<controller::PlaybackState, core::AppError>> setlist_go(
    std::shared_ptr<core::Core> core, const NoArgs& args);

// Opens and prepares every item's show, last to first; sends lf://setlist-preflight.
boost::asio::awaitable<std::expected<gig::PreflightResult, core::AppError>> setlist_preflight(
    std::shared_ptr<core::Core> core, const IdArgs& args);

// Show control: the view, DMX armed or latched safe first (each sends lf://showctl), and the
// settings (a task).
gig::GigStatusView showctl_get(core::Core& core, const NoArgs& args);
gig::GigStatusView showctl_dmx_arm(core::Core& core, const DmxArmArgs& args);
gig::GigStatusView showctl_dmx_safe(core::Core& core, const NoArgs& args);
boost::asio::awaitable<std::expected<gig::GigStatusView, core::AppError>> showctl_set(
    std::shared_ptr<core::Core> core, const ShowCtlSetArgs& args);

}  // namespace commands::glue
