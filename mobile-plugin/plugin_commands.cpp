/*
 * Runs the plugin's commands for the page on the desktop, where many have only a fixed answer.
 * Each handler is a plain function over the plugin state and one argument record, and templates
 * derive its table entry and its runner from the function's type. Dispatch looks the name up in
 * the table and moves the call into a coroutine on the runtime; there the arguments are read, the
 * handler runs, and its result or the text of its exception goes back through the call. Handlers
 * with blocking work return an awaitable that waits for the runtime's pool.
 */
#include "mobile-plugin/plugin_commands.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "commands/args.hpp"
#include "commands/glue.hpp"
#include "mobile-plugin/desktop_answers.hpp"
#include "mobile-plugin/mailto_share.hpp"
#include "mobile-plugin/open_files.hpp"
#include "mobile-plugin/plugin_records.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace mobile_plugin {

namespace {

using boost::asio::awaitable;
using commands::CommandInfo;
using commands::CommandKind;
using commands::NoArgs;

// ---- argument records ----

struct PermissionsArgs {
  std::optional<std::vector<std::string>> permissions;  // ignored on the desktop
};
struct PageArgs {
  std::string page;
};
struct HapticArgs {
  std::string kind;
};
struct KeepScreenOnArgs {
  bool value = false;
};
struct ScheduleArgs {
  std::vector<Reminder> reminders;
};
struct MidiOpenArgs {
  std::optional<std::int64_t> id;
};

// A key declared as required must be given, while an optional one may be absent. So haptic without
// `kind` is rejected although the handler ignores the value, and request_permissions runs without
// `permissions`.
records::Record describe_record(records::Tag<PermissionsArgs>) {
  static constexpr records::Field kFields[] = {records::field<&PermissionsArgs::permissions>("permissions")};
  return {"PermissionsRequest", kFields};
}
records::Record describe_record(records::Tag<PageArgs>) {
  static constexpr records::Field kFields[] = {records::required<&PageArgs::page>("page")};
  return {"PageArgs", kFields};
}
records::Record describe_record(records::Tag<HapticArgs>) {
  static constexpr records::Field kFields[] = {records::required<&HapticArgs::kind>("kind")};
  return {"HapticArgs", kFields};
}
records::Record describe_record(records::Tag<KeepScreenOnArgs>) {
  static constexpr records::Field kFields[] = {records::required<&KeepScreenOnArgs::value>("value")};
  return {"KeepScreenOnArgs", kFields};
}
records::Record describe_record(records::Tag<ScheduleArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ScheduleArgs::reminders>("reminders")};
  return {"ScheduleArgs", kFields};
}
records::Record describe_record(records::Tag<MidiOpenArgs>) {
  static constexpr records::Field kFields[] = {records::field<&MidiOpenArgs::id>("id")};
  return {"MidiOpenArgs", kFields};
}

// ---- the commands ----

// `work`'s answer, computed on the runtime's pool for blocking work. (The job is a named local:
// g++ 12 destroys a lambda temporary inside a co_await expression twice.)
template <class F>
awaitable<std::invoke_result_t<F&>> as_blocking_job(F work) {
  // The stop token is not passed on, so work that has begun runs to its own end even while the
  // program stops.
  auto job = [work = std::move(work)](std::stop_token) mutable { return work(); };
  auto answer = co_await runtime::run_blocking(std::move(job));
  // Thrown here, caught in run_command: the page sees a rejection with this text.
  if (!answer) throw std::runtime_error("the program is stopping");
  co_return std::move(*answer);
}

PermissionStatus check_permissions(LfMobile&, const NoArgs&) {
  return desktop_permission_states();
}
// Not a coroutine itself: it hands on the awaitable of as_blocking_job, which takes the job by
// value into its own frame. The local `job` may therefore go away when this function returns,
// before the work has started.
awaitable<PermissionStatus> request_permissions(LfMobile&, const PermissionsArgs&) {
  auto job = [] { return desktop_permission_states(); };
  return as_blocking_job(job);
}
awaitable<bool> request_battery_exemption(LfMobile&, const NoArgs&) {
  auto job = [] { return true; };
  return as_blocking_job(job);
}
std::nullptr_t do_nothing(LfMobile&, const NoArgs&) {
  return nullptr;
}
std::nullptr_t open_system_settings(LfMobile&, const PageArgs&) {
  return nullptr;
}
std::nullptr_t haptic(LfMobile&, const HapticArgs&) {
  return nullptr;
}
std::nullptr_t set_keep_screen_on(LfMobile& plugin, const KeepScreenOnArgs& args) {
  plugin.set_keep_screen_on(args.value);
  return nullptr;
}
// Taking empties the list, so a second call answers an empty array unless a path was recorded in
// between.
std::vector<std::string> take_pending(LfMobile& plugin, const NoArgs&) {
  return take_pending_open_files(plugin);
}
PlatformStatus platform_status(LfMobile& plugin, const NoArgs&) {
  return desktop_platform_status(plugin);
}
ReviewStatus request_review(LfMobile&, const NoArgs&) {
  return ReviewStatus{false};
}
// With the defaults only two keys are written, `supported` and `available`, both false; the four
// optional ones are none and left out.
AppUpdateStatus check_app_update(LfMobile&, const NoArgs&) {
  return AppUpdateStatus{};
}
SafeAreaInsets safe_area_insets(LfMobile&, const NoArgs&) {
  return SafeAreaInsets{};
}
awaitable<ShareResult> share(LfMobile& plugin, const ShareRequest& request) {
  // Starting the handler reads the MIME associations and spawns a process: blocking work.
  UriLauncher launch = plugin.env().launch ? plugin.env().launch : UriLauncher(&launch_with_default_handler);
  // The job owns copies of the request and the launcher, so it depends on neither the arguments
  // nor the plugin state if the waiting task unwinds first.
  auto job = [request, launch = std::move(launch)] { return desktop_share(request, launch); };
  return as_blocking_job(std::move(job));
}
NotifyStatus notify_status(LfMobile&, const NoArgs&) {
  return desktop_notify_status();
}
awaitable<NotifyStatus> notify_request(LfMobile&, const NoArgs&) {
  auto job = [] { return desktop_notify_status(); };
  return as_blocking_job(job);
}
ScheduleResult notify_schedule(LfMobile& plugin, const ScheduleArgs& args) {
  const base::WallClock& wall = plugin.env().wall ? *plugin.env().wall : base::system_wall_clock();
  // The desktop has nothing to hand the list to: it is normalised and dropped.
  (void)normalize_reminders(args.reminders, wall);
  // Nothing is kept, so the count is 0 even for a list of three valid reminders.
  return ScheduleResult{0};
}
ScheduleResult notify_cancel_all(LfMobile&, const NoArgs&) {
  return ScheduleResult{0};
}
MidiStatus midi_devices(LfMobile&, const NoArgs&) {
  return desktop_midi_status();
}
awaitable<MidiStatus> midi_open(LfMobile&, const MidiOpenArgs&) {
  auto job = [] { return desktop_midi_status(); };
  return as_blocking_job(job);
}

// ---- the table ----

template <class T>
inline constexpr bool kIsAwaitable = false;
template <class T>
inline constexpr bool kIsAwaitable<awaitable<T>> = true;

template <class T>
struct Unwrapped {
  using Type = T;
};
template <class T>
struct Unwrapped<awaitable<T>> {
  using Type = T;
};

// Splits a handler's type into its argument record and its answer with any awaitable removed:
// midi_open gives MidiOpenArgs and MidiStatus. The general template has no body, so a handler of
// another shape does not compile.
template <class F>
struct PluginGlue;
template <class R, class A>
struct PluginGlue<R (*)(LfMobile&, const A&)> {
  using Args = A;
  using Answer = typename Unwrapped<R>::Type;
};

using PluginRun = awaitable<void> (*)(std::shared_ptr<LfMobile> plugin, commands::Call call);

// Takes the plugin and the call by value: they live in the coroutine's frame, as `args` does, so
// the references given to the handler hold across the co_await.
template <auto Fn>
awaitable<void> run_command(std::shared_ptr<LfMobile> plugin, commands::Call call) {
  using G = PluginGlue<decltype(Fn)>;
  auto args = commands::read_args<typename G::Args>(call);
  if (!args) {
    commands::reject_arg(call, args.error());
    co_return;
  }
  // The system_error handler must stay ahead of the one for std::exception, its base class;
  // otherwise a cancelled task would be answered with a rejection instead of unwinding.
  try {
    if constexpr (kIsAwaitable<decltype(Fn(*plugin, *args))>) {
      commands::detail::answer_result(*call.answer, co_await Fn(*plugin, *args));
    } else {
      commands::detail::answer_result(*call.answer, Fn(*plugin, *args));
    }
  } catch (const boost::system::system_error& e) {
    // The runtime is stopping: the task unwinds without an answer, as the shell is going too.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    call.answer->reject(std::string(e.what()));
  } catch (const std::exception& e) {
    call.answer->reject(std::string(e.what()));
  }
}

struct PluginEntry {
  CommandInfo info;
  PluginRun run = nullptr;
};

// Builds the description and the runner from the same function, so the declared argument and
// answer types cannot drift from what really runs.
template <auto Fn>
PluginEntry command(std::string_view name) {
  using G = PluginGlue<decltype(Fn)>;
  return {commands::detail::entry<typename G::Args, typename G::Answer>(name, CommandKind::async, true,
                                                                        nullptr, nullptr),
          &run_command<Fn>};
}

// Every command of the plugin, declared once.
const std::vector<PluginEntry>& entries() {
  // Built once, on first use. Three names share do_nothing; they differ only in their table
  // entries, as the runner never looks at the name.
  static const std::vector<PluginEntry> kEntries = {
      command<&check_permissions>("check_permissions"),
      command<&request_permissions>("request_permissions"),
      command<&request_battery_exemption>("request_battery_exemption"),
      command<&do_nothing>("open_app_settings"),
      command<&open_system_settings>("open_system_settings"),
      command<&set_keep_screen_on>("set_keep_screen_on"),
      command<&take_pending>("take_pending_open_files"),
      command<&do_nothing>("move_to_background"),
      command<&do_nothing>("open_store_page"),
      command<&haptic>("haptic"),
      command<&platform_status>("platform_status"),
      command<&request_review>("request_review"),
      command<&check_app_update>("check_app_update"),
      command<&safe_area_insets>("safe_area_insets"),
      command<&share>("share"),
      command<&notify_status>("notify_status"),
      command<&notify_request>("notify_request"),
      command<&notify_schedule>("notify_schedule"),
      command<&notify_cancel_all>("notify_cancel_all"),
      command<&midi_devices>("midi_devices"),
      command<&midi_open>("midi_open"),
  };
  return kEntries;
}

// The descriptions are copied out of the wider entries because the public table is a span and
// needs them side by side. Being static, the vector keeps that span valid after the call.
const std::vector<CommandInfo>& infos() {
  static const std::vector<CommandInfo> kInfos = [] {
    std::vector<CommandInfo> out;
    for (const PluginEntry& e : entries()) out.push_back(e.info);
    return out;
  }();
  return kInfos;
}

}  // namespace

std::span<const CommandInfo> plugin_command_table() {
  return infos();
}

bool dispatch_mobile_plugin_command(const std::shared_ptr<LfMobile>& plugin, runtime::Runtime& rt,
                                    commands::Call& call, std::string_view command) {
  for (const PluginEntry& e : entries()) {
    if (e.info.name != command) continue;
    // The shell's argument texts name the command as the plugin knows it.
    call.command = std::string(command);
    // Building the awaitable runs nothing yet, since Asio coroutines start suspended: even the
    // arguments are read only when the runtime resumes the task. The call is moved from here on,
    // so the loop must not go on.
    rt.spawn(e.run(plugin, std::move(call)));
    return true;
  }
  return false;
}

}  // namespace mobile_plugin
