/*
 * Works out from the show-control settings and the open show's bundle what the timecode, DMX and
 * OSC sides should run with, and starts them. Copies of the settings and the bundle, together with
 * the chase state, go into a planning function that touches no shared state; the apply step hands
 * its plan to the runtime and turns failures into warnings. The command stores new settings first,
 * then restarts the chase, then applies, because each step reads what the one before it left. The
 * locks taken here guard short copies or assignments and are not nested in one another.
 */
#include "gig/showctl_ops.hpp"

#include <mutex>
#include <utility>

#include "core/session.hpp"
#include "gig/gig_state.hpp"
#include "gig/spawn_job.hpp"
#include "live/osc_server.hpp"
#include "live/showctl_timecode.hpp"
#include "live/timecode_output.hpp"

namespace gig {

records::Record describe_record(records::Tag<GigStatusView>) {
  using R = GigStatusView;
  static constexpr records::Field kFields[] = {
      records::field<&R::settings>("settings"),    records::field<&R::status>("status"),
      records::field<&R::chase>("chase"),          records::field<&R::bundle_timecode>("bundleTimecode"),
      records::field<&R::bundle_dmx>("bundleDmx"),
  };
  return {"GigStatusView", kFields};
}

namespace {

// The manifest carries the DMX configuration as JSON text. Text that does not parse gives none, so
// callers cannot tell it from a show without DMX.
std::optional<live::DmxConfig> dmx_of(const library::ShowMeta& meta) {
  if (!meta.dmx) return std::nullopt;
  const auto value = records::parse_json(*meta.dmx);
  if (!value) return std::nullopt;
  return live::deserialize_dmx_config_value(*value);
}

// Null while the runtime slot is unfilled, so callers can skip show control where show_control()
// would end the program.
std::shared_ptr<live::ShowCtlRuntime> runtime_of(GigState& gig) {
  const auto* slot = gig.show_control.try_get();
  return slot != nullptr ? *slot : nullptr;
}

void warn(core::Core& core, const std::string& text) {
  core::log_to_ui(core, "warn", text);
}

// Without a timecode output plugged in: the settings recorded for the status, nothing sent.
std::expected<void, std::string> record_timecode_settings(const std::shared_ptr<live::ShowCtlRuntime>& rt,
                                                          const live::TimecodeOutStatus& settings) {
  {
    // The lock ends with this block, so the status is sent without holding it.
    std::lock_guard lock(rt->timecode_settings_mutex);
    rt->timecode_settings = settings;
  }
  live::emit_showctl_status(*rt);
  return {};
}

// Holds the Core only weakly, so a pending listener start does not keep it alive; if it is gone by
// then, the failure is dropped. The runtime and the configuration are taken by value because the
// coroutine outlives the call that spawned it.
boost::asio::awaitable<void> start_osc_task(std::weak_ptr<core::Core> weak,
                                            std::shared_ptr<live::ShowCtlRuntime> rt, live::OscConfig osc) {
  auto started = co_await live::start_osc_listener(std::move(rt), std::move(osc));
  if (started) co_return;
  if (const auto core = weak.lock()) warn(*core, "OSC: " + started.error().text);
}

}  // namespace

BundleShowCtl bundle_showctl(core::Core& core) {
  BundleShowCtl out;
  std::lock_guard lock(core.session_mutex);
  if (!core.session) return out;
  out.show_open = true;
  out.timecode = core.session->show->meta.timecode;
  out.dmx = dmx_of(core.session->show->meta);
  return out;
}

ShowCtlPlan plan_showctl_outputs(const live::ShowCtlSettings& settings, const BundleShowCtl& bundle,
                                 bool following) {
  ShowCtlPlan plan;
  live::TimecodeOutStatus& tc = plan.timecode;
  switch (settings.timecode_out) {
    case live::Source::bundle:
      // Needs both a timecode section in the bundle and its flag; `on` below needs only an open
      // show, with or without such a section.
      tc.enabled = bundle.timecode && bundle.timecode->artnetOut;
      break;
    case live::Source::on:
      tc.enabled = bundle.show_open;
      break;
    case live::Source::off:
      tc.enabled = false;
      break;
  }
  // Comes after the switch so that an active follower also overrides `on`.
  if (following) tc.enabled = false;
  // The rate is chosen first and checked afterwards: a setting that timecode_rate refuses becomes
  // 25, and the bundle's rate is not tried instead.
  tc.fps = settings.timecode_fps ? *settings.timecode_fps : bundle.timecode ? bundle.timecode->fps : 25.0;
  if (!live::timecode_rate(tc.fps)) tc.fps = 25.0;
  tc.target = settings.timecode_target.empty() ? "255.255.255.255" : settings.timecode_target;
  // A setting of 0 counts as set: with 0 in the settings and 1500 in the bundle the offset is 0;
  // only an absent setting lets the 1500 through.
  tc.start_offset_ms = settings.timecode_offset_ms ? *settings.timecode_offset_ms
                       : bundle.timecode           ? bundle.timecode->startOffsetMs
                                                   : 0;
  // The bundle is the only source of a configuration, so without one the plan has no DMX even when
  // the settings turn it on.
  if (settings.dmx != live::Source::off && bundle.dmx)
    plan.dmx = live::effective_dmx_config(bundle.dmx, settings.dmx_host);
  return plan;
}

live::ShowCtlRuntime& show_control(core::Core& core) {
  return *gig_state(core).show_control.get();
}

// More than a read: each call also overwrites the active and last-lost values in core.chase. The
// hook runs before chase_mutex is taken, so it is free to use that lock itself.
ChaseStatus chase_status(core::Core& core) {
  GigState& gig = gig_state(core);
  ChaseStatus status = gig.env.chase.chase_status ? gig.env.chase.chase_status(core) : ChaseStatus{};
  std::lock_guard lock(core.chase_mutex);
  core.chase.active = status.active;
  core.chase.last_lost = status.timecode_lost;
  return status;
}

ChaseHooks program_chase_hooks() {
  ChaseHooks hooks;
  hooks.start_timecode_output =
      [](const std::shared_ptr<live::ShowCtlRuntime>& rt,
         const live::TimecodeOutStatus& timecode) -> std::expected<void, std::string> {
    auto started = live::start_timecode_output(*rt, timecode);
    if (!started) return std::unexpected(started.error().text);
    return {};
  };
  // The settings are read when the hook is called, not when it is built, so a change must be
  // stored before the chase is restarted.
  hooks.start_timecode_chase = [](const std::shared_ptr<core::Core>& core) {
    core::start_timecode_chase(core, gig_settings_snapshot(gig_state(*core)).showctl);
  };
  hooks.chase_status = [](core::Core& core) { return core::chase_status_snapshot(core); };
  return hooks;
}

void apply_showctl_settings(core::Core& core) {
  GigState& gig = gig_state(core);
  const std::shared_ptr<live::ShowCtlRuntime> rt = runtime_of(gig);
  if (!rt) return;
  const live::ShowCtlSettings settings = gig_settings_snapshot(gig).showctl;
  const BundleShowCtl bundle = bundle_showctl(core);
  const ShowCtlPlan plan = plan_showctl_outputs(settings, bundle, chase_status(core).active);

  const auto& start_timecode = gig.env.chase.start_timecode_output;
  auto timecode =
      start_timecode ? start_timecode(rt, plan.timecode) : record_timecode_settings(rt, plan.timecode);
  // A failure here does not return: DMX and OSC are still started, each with a warning of its own.
  if (!timecode) warn(core, "timecode out: " + timecode.error());
  if (auto dmx = live::start_dmx_output(rt, plan.dmx); !dmx) warn(core, "DMX: " + dmx.error().text);
  // The task needs a handle to the Core for its warning; until that slot is filled the listener is
  // not started from here.
  if (!gig.core.filled()) return;
  spawn_gig_job(core, start_osc_task(gig.core.get(), rt, settings.osc));
}

// The bundle, the settings, the runtime status and the chase are read one after another, each
// under its own protection, so a change in between can show in one part and not in another.
GigStatusView showctl_view(core::Core& core) {
  GigState& gig = gig_state(core);
  GigStatusView view;
  {
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      if (const auto dmx = dmx_of(core.session->show->meta)) view.bundle_dmx = live::bundle_dmx_summary(*dmx);
      view.bundle_timecode = core.session->show->meta.timecode;
    }
  }
  view.settings = gig_settings_snapshot(gig).showctl;
  if (const auto rt = runtime_of(gig)) view.status = live::showctl_status_snapshot(*rt);
  view.chase = chase_status(core);
  return view;
}

std::expected<void, core::AppError> check_feedback_targets(const live::OscConfig& osc) {
  for (const std::string& entry : osc.feedback)
    if (!live::read_feedback_target(entry))
      return std::unexpected(core::AppError::other("bad OSC feedback target " + entry + " (ip:port)"));
  return {};
}

boost::asio::awaitable<std::expected<GigStatusView, core::AppError>> showctl_set(
    std::shared_ptr<core::Core> core, live::ShowCtlSettings settings) {
  GigState& gig = gig_state(*core);
  auto normalized = live::normalize_showctl_settings(std::move(settings));
  if (!normalized) co_return std::unexpected(core::AppError::other(normalized.error().text));
  // Checked before anything is written, so a refused target leaves the stored settings and the
  // running outputs as they were.
  if (auto checked = check_feedback_targets(normalized->osc); !checked)
    co_return std::unexpected(std::move(checked.error()));
  auto changed = change_gig_settings(gig, [&](GigSettings& s) { s.showctl = *normalized; });
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // Has to precede the apply step, whose plan asks whether a follower is active; the other way
  // round, the timecode output would be decided from the old follower.
  if (gig.env.chase.start_timecode_chase) gig.env.chase.start_timecode_chase(core);
  apply_showctl_settings(*core);
  // The apply step reports a listener failure only as a warning from its own task. This start is
  // awaited so that the caller gets the failure as the answer.
  if (const auto rt = runtime_of(gig)) {
    auto started = co_await live::start_osc_listener(rt, normalized->osc);
    if (!started) co_return std::unexpected(core::AppError::other(started.error().text));
  }
  co_return showctl_view(*core);
}

}  // namespace gig
