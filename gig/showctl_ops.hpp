// Gig mode's show-control settings (the `showctl` section of gig.json) carried out on the
// show-control runtime: what the settings and the open show's bundle ask of the timecode output,
// the DMX output and the OSC listener; re-applying them when the open show changes; the command
// showctl_set; and the view the show-control commands answer.
//
// The timecode output and the timecode chase are reached through ChaseHooks (GigEnv), so gig mode
// does not depend on how they are built. The session lock is taken only to copy the bundle's
// settings and released before any show-control call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/timecode_chase.hpp"
#include "library/show_meta.hpp"
#include "live/dmx_output.hpp"
#include "live/showctl_dmx_config.hpp"
#include "live/showctl_runtime.hpp"
#include "live/showctl_settings.hpp"
#include "records/record.hpp"

namespace gig {

// The chase record of the show-control view and of lf://chase.
// What the chase reports (core/timecode_chase.hpp): whether a follower exists and drives the
// transport, its status, the last error and event.
using ChaseStatus = core::ChaseStatusView;

struct GigStatusView {
  live::ShowCtlSettings settings;
  live::ShowCtlStatus status;
  ChaseStatus chase;
  std::optional<library::ShowTimecode> bundle_timecode;
  std::optional<live::BundleDmxSummary> bundle_dmx;
};
records::Record describe_record(records::Tag<GigStatusView>);

// Where the timecode output and the timecode chase plug in. Empty slots: the output only records
// its settings in the runtime (what the status shows), no chase runs and its status is inactive.
struct ChaseHooks {
  std::function<std::expected<void, std::string>(const std::shared_ptr<live::ShowCtlRuntime>&,
                                                 const live::TimecodeOutStatus&)>
      start_timecode_output;
  // (Re)starts or stops the follower from the settings and the open show.
  std::function<void(const std::shared_ptr<core::Core>&)> start_timecode_chase;
  std::function<ChaseStatus(core::Core&)> chase_status;
};

// The program's: live's timecode output, the core's timecode chase (given the gig's show-control
// settings) and its status.
ChaseHooks program_chase_hooks();

// What the open show's bundle says, copied under the session lock.
struct BundleShowCtl {
  bool show_open = false;
  std::optional<library::ShowTimecode> timecode;
  std::optional<live::DmxConfig> dmx;
};
BundleShowCtl bundle_showctl(core::Core& core);

// What the outputs are given: timecode on by source (off while a follower exists), the rate
// (setting, else bundle, else 25; an unsupported one 25), the target (empty: broadcast), the
// offset; the DMX configuration (none when off or the show has none, `dmxHost` replacing the host).
struct ShowCtlPlan {
  live::TimecodeOutStatus timecode;
  std::optional<live::DmxConfig> dmx;
};
ShowCtlPlan plan_showctl_outputs(const live::ShowCtlSettings& settings, const BundleShowCtl& bundle,
                                 bool following);

// Applies the settings and the open show's bundle to show control; failures are warnings ("timecode
// out: ", "DMX: ", "OSC: "). The OSC listener starts in a task of its own.
void apply_showctl_settings(core::Core& core);
// The chase status (inactive without a chase); also keeps Core::chase, which health reads, in step.
ChaseStatus chase_status(core::Core& core);
GigStatusView showctl_view(core::Core& core);

// The first feedback entry (trimmed) that is not "ip:port", refused as "bad OSC feedback target
// <entry> (ip:port)".
std::expected<void, core::AppError> check_feedback_targets(const live::OscConfig& osc);

// Normalises, checks the feedback targets, writes gig.json, swaps, restarts the chase, applies,
// then starts the OSC listener and waits for it (its failure is the answer; the settings stay).
boost::asio::awaitable<std::expected<GigStatusView, core::AppError>> showctl_set(
    std::shared_ptr<core::Core> core, live::ShowCtlSettings settings);

// The show-control runtime of the gig part; ends the program with "gig_start not called" when
// there is none.
live::ShowCtlRuntime& show_control(core::Core& core);

}  // namespace gig
