/*
 * Loads the gig part from disk, ties it to the Core and changes its settings while it runs.
 * load_gig_settings gathers files and warnings into a GigState; gig_start then fills the set-once
 * slots, stores the state in the Core and starts the background work. Until that has happened,
 * gig_state ends the program and a show change is ignored. Later settings changes go to disk first
 * and to memory second.
 */
#include "gig/gig_state.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/file.hpp"
#include "core/exit_steps.hpp"
#include "core/session.hpp"
#include "core/show_control_steps.hpp"
#include "gig/controller_id.hpp"
#include "gig/damaged_file.hpp"
#include "gig/setlist_runner.hpp"
#include "live/dmx_output.hpp"
#include "records/record.hpp"

namespace gig {

// `dir` is copied into data_dir, not moved, because the set-list store needs it too. Only the
// sending half of the watch channel is kept; receivers come from subscribe_state_change.
GigState::GigState(std::filesystem::path dir, std::string id, const core::GigOptions& opts, GigSettings s,
                   std::vector<SetList> lists, GigEnv e, std::vector<std::string> warnings)
    : data_dir(dir),
      controller_id(std::move(id)),
      options(opts),
      env(e),
      load_warnings(std::move(warnings)),
      setlists(dir, std::move(lists), StoreEnv{e.file_ops, e.wall_clock}),
      settings(std::move(s)),
      state_changed_(runtime::watch_channel<std::uint64_t>(0).first) {}

runtime::TimerClock& GigState::clock() const {
  return env.timer_clock != nullptr ? *env.timer_clock : runtime::system_timer_clock();
}

void GigState::signal_state_change() {
  // fetch_add returns the old count, so the first call sends 1 and the second 2, never the initial
  // 0.
  state_changed_.send(state_changes_.fetch_add(1) + 1);
}

void GigState::gig_refresh_after_show_change() {
  const auto* rt = show_control.try_get();
  const auto* weak = core.try_get();
  // Before gig_start has filled both slots there is nothing to refresh.
  if (rt == nullptr || weak == nullptr) return;
  const auto c = weak->lock();
  if (!c) return;
  // Stays false without a session, without DMX data in the show, or when that data does not parse,
  // so output from a previous show does not remain armed.
  bool armed = false;
  {
    std::lock_guard lock(c->session_mutex);
    if (c->session && c->session->show->meta.dmx) {
      const auto value = records::parse_json(*c->session->show->meta.dmx);
      const auto config = value ? live::deserialize_dmx_config_value(*value) : std::nullopt;
      armed = config && config->armed;
    }
  }
  // The session lock is released by now; it covers only the reading of the show's DMX data.
  live::set_dmx_armed(**rt, armed);
  apply_showctl_settings(*c);
  if (env.chase.start_timecode_chase) env.chase.start_timecode_chase(c);
}

namespace {

GigSettings read_gig_file(const std::filesystem::path& data_dir, std::vector<std::string>& warnings,
                          records::FileOps* ops) {
  const std::filesystem::path path = data_dir / kGigFileName;
  records::remove_leftover_temporaries(path);
  auto text = base::read_file(path);
  if (!text) {
    // A missing file is normal on a first start and gives the defaults without a warning. Any
    // other read failure is reported, with nullopt because no text was obtained.
    if (!text.error().not_found())
      keep_damaged_file(path, std::nullopt, "gig settings", text.error().message(), warnings, ops);
    return {};
  }
  auto settings = read_gig_file_text(*text);
  if (!settings) {
    // Here the text was read but did not parse, so it is handed over along with the error.
    keep_damaged_file(path, *text, "gig settings", settings.error().message(), warnings, ops);
    return {};
  }
  return std::move(*settings);
}

}  // namespace

std::shared_ptr<GigState> load_gig_settings(const std::filesystem::path& data_dir,
                                            const core::GigOptions& options, GigEnv env) {
  std::string id = load_controller_id(data_dir, env.file_ops);
  // Both readers append to this one list, so gig.json's warnings come before those of the set
  // lists.
  std::vector<std::string> warnings;
  GigSettings settings = read_gig_file(data_dir, warnings, env.file_ops);
  std::vector<SetList> lists = read_setlists_file(data_dir, warnings, env.file_ops);
  return std::make_shared<GigState>(data_dir, std::move(id), options, std::move(settings), std::move(lists),
                                    env, std::move(warnings));
}

void gig_start(const std::shared_ptr<GigState>& state, const std::shared_ptr<core::Core>& core) {
  // Setting the weak Core doubles as the guard against a second start.
  if (!state->core.set(core)) return;
  // The handle holds the Core weakly. The Core will own the state and the state owns this handle,
  // so a strong pointer would form a cycle and neither would be freed.
  auto host = std::make_shared<GigHostHandle>(core);
  state->host.set(host);
  auto show_control = live::new_show_control(host, state->options.service_bind_ip, core->loop_runtime,
                                             state->env.timer_clock);
  state->show_control.set(show_control);
  core::add_show_control_steps(*core->exit_steps, show_control);
  if (state->env.remote.create_host) state->env.remote.create_host(core, *state);
  if (state->env.start_remote_client) state->env.start_remote_client(*state, core);
  // From here on gig_state(*core) works. The remote hooks above run earlier, which is why they are
  // handed the state directly.
  core->gig = state;
  for (const std::string& warning : state->load_warnings) core::log_to_ui(*core, "warn", warning);
  apply_showctl_settings(*core);
  if (state->env.chase.start_timecode_chase) state->env.chase.start_timecode_chase(core);
  // Without a task runtime the monitor, the remote server and the shutdown step are all left out.
  if (core->loop_runtime == nullptr) return;
  {
    // Guards the task handle, which the shutdown step below also uses.
    std::lock_guard lock(state->monitor_mutex);
    state->monitor_task = core->loop_runtime->spawn(setlist_monitor_task(core));
  }
  if (state->env.remote.start_server && gig_settings_snapshot(*state).remote.enabled)
    state->env.remote.start_server(core);
  // The step is stored in the Core's exit steps, so it holds the state weakly and does nothing
  // once the state is gone.
  std::weak_ptr<GigState> weak = state;
  core->exit_steps->add_shutdown_step(core::ShutdownStage::setlist_monitor, "set-list monitor", [weak] {
    const auto gig = weak.lock();
    if (!gig) return;
    std::lock_guard lock(gig->monitor_mutex);
    gig->monitor_task.abort();
  });
}

GigState& gig_state(core::Core& core) {
  if (!core.gig) gig_start_not_called();
  // The cast is unchecked and relies on the Core's gig part being a GigState, as gig_start stores
  // it.
  return static_cast<GigState&>(*core.gig);
}

GigSettings gig_settings_snapshot(const GigState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings;
}

std::expected<GigSettings, core::AppError> change_gig_settings(
    GigState& state, const std::function<void(GigSettings&)>& change) {
  // Held until return, so `change` must not call change_gig_settings itself: the mutex is not
  // recursive and would deadlock.
  std::lock_guard writing(state.settings_write_mutex);
  GigSettings next = gig_settings_snapshot(state);
  change(next);
  // Returning before the swap keeps memory in step with the file when the write fails.
  if (auto written = write_gig_file_json(state.data_dir, next, state.env.file_ops); !written)
    return std::unexpected(std::move(written.error()));
  // Taken only after the write, so readers never wait for the disk.
  std::lock_guard lock(state.settings_mutex);
  state.settings = next;
  return next;
}

std::expected<SetlistSafety, core::AppError> setlist_safety_set_body(GigState& state,
                                                                     bool hold_on_failed_prepare) {
  // Only this one flag is altered; the showctl and remote sections are written back as the
  // snapshot had them.
  auto changed = change_gig_settings(
      state, [&](GigSettings& s) { s.setlist.hold_on_failed_prepare = hold_on_failed_prepare; });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return changed->setlist;
}

void emit_setlists(core::Core& core) {
  // Needs gig_start to have run, since gig_state ends the program otherwise.
  const auto lists = gig_state(core).setlists.setlists_snapshot();
  core.events->emit("lf://setlists", records::to_value(lists));
}

}  // namespace gig
