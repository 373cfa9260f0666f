/*
 * Takes the program from its command line to its exit code. run_app installs the fault hook and
 * logging, parses the options, builds the Shell over the Runtime and then runs one of two main
 * loops: a plain GLib loop behind the loopback server, or a GtkApplication whose activate and open
 * handlers create the window. Both routes go through setup_app, which prepares the folders, starts
 * the Core and stores it in the shell's state as its last step. A start-up failure travels back as
 * text and is printed only after the loop has ended and the Core, the shell and the runtime have
 * been taken down in that order.
 */
#include "shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/hex.hpp"
#include "ble/bluez_central.hpp"
#include "commands/app_commands.hpp"
#include "commands/core_adapter.hpp"
#include "core/app_error.hpp"
#include "core/bootstrap.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/logging.hpp"
#include "core/panic_hook.hpp"
#include "crypto/sha256.hpp"
#include "fleet/firmware_manifest.hpp"
#include "gig/gig_state.hpp"
#include "remote/core_link.hpp"
#include "remote/remote_gig.hpp"
#include "runtime/runtime.hpp"
#include "shell/loopback.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace shell {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<fs::path> app_data_dir() {
  const char* data = g_get_user_data_dir();  // honours XDG_DATA_HOME
  if (!data || !*data) return std::nullopt;
  return fs::path(data) / std::string(kIdentifier);
}

// The link /proc/self/exe names the real executable whatever the working directory or argv[0] is.
// A parent folder called "bin" counts as installed: /usr/bin/x gives /usr/share/<identifier>,
// while /work/build/x gives /work/build.
std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path dir = exe.parent_path();
  if (dir.filename() == "bin") return dir.parent_path() / "share" / std::string(kIdentifier);
  return dir;
}

namespace {

// The reason for a failed read is dropped, so callers treat a missing file and an unreadable one
// alike.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Replaces the whole file. The stream is closed before it is tested, because buffered bytes may
// reach the disk only then and a full disk would show up no earlier. A file that could not be
// opened also ends as false.
bool write_text(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// With a regular manifest.json on disk the source folder is used in place and nothing is copied.
// The rest is the fallback: copy what the manifest lists into the data folder and return that
// folder. Calling it again is cheap for images, as those whose hash still matches are not
// rewritten.
std::optional<fs::path> resolve_firmware_folder(const std::optional<fs::path>& resources,
                                                const fs::path& data_dir) {
  if (!resources) return std::nullopt;
  const fs::path source = *resources / "resources" / "firmware";
  std::error_code ec;
  if (fs::is_regular_file(source / "manifest.json", ec)) return source;
  auto manifest_text = read_text(source / "manifest.json");
  if (!manifest_text) return std::nullopt;
  auto manifest = fleet::read_firmware_manifest(source / "manifest.json");
  if (!manifest || !*manifest) return std::nullopt;
  const fs::path target = data_dir / "firmware";
  fs::create_directories(target, ec);
  if (ec) return std::nullopt;
  for (const fleet::FirmwareImage& image : (*manifest)->images) {
    const std::string& file = image.file;
    // The name is joined to both folders, so one that is not a plain file name, and could point
    // outside them, is skipped along with its signature file.
    if (!fleet::is_plain_file_name(file)) continue;
    auto have = read_text(target / file);
    // A missing copy and one with a different hash both count as not intact, so an interrupted
    // earlier copy is replaced at the next start.
    const bool intact =
        have && base::hex_text_equal(crypto::sha256_hex(std::span(
                                         reinterpret_cast<const std::uint8_t*>(have->data()), have->size())),
                                     image.sha256);
    if (!intact) {
      if (auto bytes = read_text(source / file)) write_text(target / file, *bytes);
    }
    // The code compares no hash for signature files, so they are copied again on every run.
    if (image.sig_file && fleet::is_plain_file_name(*image.sig_file)) {
      if (auto bytes = read_text(source / *image.sig_file)) write_text(target / *image.sig_file, *bytes);
    }
  }
  // The manifest goes last, after the files it lists, and it is the one write whose failure makes
  // the whole folder unusable.
  if (!write_text(target / "manifest.json", *manifest_text)) return std::nullopt;
  return target;
}

// On failure the result is empty and error holds the text for the user; on success error is left
// alone. Unknown arguments are passed over without complaint, and of several links the last one is
// kept.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--loopback") {
      options.loopback = true;
    } else if (a == "--loopback-port") {
      // This check is what lets the code below step to the next argument. That argument is taken
      // as the value whatever it looks like, so "--loopback-port --loopback" is refused as a bad
      // number.
      if (i + 1 >= args.size()) {
        error = "--loopback-port needs a port number";
        return std::nullopt;
      }
      const std::string& v = args[++i];
      char* end = nullptr;
      const unsigned long port = std::strtoul(v.c_str(), &end, 10);
      // The empty test is needed because an empty string also leaves end at its terminator and
      // would pass as port 0. "80x" stops at the x and "70000" is above 65535, so both are
      // refused; the range check also keeps the cast below from cutting off bits.
      if (v.empty() || *end != '\0' || port > 65535) {
        error = "--loopback-port needs a port number, not " + v;
        return std::nullopt;
      }
      options.loopback_port = static_cast<std::uint16_t>(port);
    } else if (base::ascii_lower(a).starts_with("lumaforge:")) {
      // The scheme is matched without regard to letter case, but the link is kept as it was typed.
      options.deep_link = a;
    }
    // Other arguments (show files) belong to the companion plugin's pending files.
  }
  return options;
}

namespace {

// The Core's events leave through the shell to every page.
class ShellEventSink final : public core::EventSink {
 public:
  explicit ShellEventSink(Shell& shell) : shell_(shell) {}
  void emit(std::string_view name, const nlohmann::json& payload) override { shell_.emit(name, payload); }

 private:
  // Not owned: the Shell has to outlive every event the Core sends through this sink.
  Shell& shell_;
};

// setup_app: the data folder, the firmware folder, the Core and its gig part in managed state. A failure is
// the text the program ends with.
std::expected<void, std::string> setup_app(Shell& shell, runtime::Runtime& rt) {
  auto data = app_data_dir();
  if (!data) return std::unexpected(std::string("no application data folder: the home folder is unknown"));
  std::error_code ec;
  fs::create_directories(*data, ec);
  // The second test covers a path that exists but is not a folder while ec reports nothing; the
  // message then uses the "not a directory" text in place of an empty error.
  if (ec || !fs::is_directory(*data)) {
    return std::unexpected("cannot create " + data->string() + ": " +
                           (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
  }
  core::CoreOptions options = core::default_core_options(*data);
  options.ble_central = ble::make_bluez_central();
  if (auto firmware = resolve_firmware_folder(resource_dir(), *data))
    options.firmware_manifest = *firmware / "manifest.json";
  core::CoreEnv env;
  env.runtime = &rt;
  // The Core switches show mode in the companion plugin's state.
  std::shared_ptr<core::ShowModeHook> hook;
  // There may be no plugin, and a plugin may return no hook. The fallback below covers both, so
  // the Core is always given a hook object.
  if (CompanionPlugin* plugin = shell.companion()) hook = plugin->show_mode_hook();
  if (!hook) hook = std::make_shared<core::NoShowModeHook>();
  // bootstrap_core blocks on the disk and the controller start; the main thread waits for it.
  auto started = core::bootstrap_core(std::move(options), std::make_shared<ShellEventSink>(shell),
                                      std::move(hook), std::move(env));
  if (!started)
    return std::unexpected("cannot start the Stagehand backend: " + core::fmt_app_error(started.error()));
  std::shared_ptr<core::Core> core = std::move(*started);
  // Applies the saved setting at start-up, through the shell.
  shell.set_keep_screen_on(core::snapshot_settings(*core).keep_screen_on);
  // The gig part sits above the core: it is loaded and tied to the Core here, before any command
  // can reach the Core.
  gig::GigEnv gig_env;
  gig_env.chase = gig::program_chase_hooks();
  gig_env.remote = remote::program_remote_hooks();
  gig_env.start_remote_client = remote::program_remote_client_start();
  gig::gig_start(
      gig::load_gig_settings(core->options.data_dir, core->options.gig_options, std::move(gig_env)), core);
  // Storing comes last: the commands find the Core through this state, so they see it only once
  // the gig part is running. It also moves the pointer away, so core must not be used after it.
  shell.state().store_core(commands::core_api(std::move(core)));
  return {};
}

// What the GTK handlers share, passed to them as user data. It lives on run_app's stack for as
// long as the application runs, and failure carries a set-up error out of the main loop.
struct AppState {
  Shell* shell = nullptr;
  runtime::Runtime* rt = nullptr;
  std::string key;
  std::unique_ptr<MainWindow> window;
  std::optional<std::string> failure;
  std::optional<std::string> deep_link;
};

// The first activation creates the window and then starts the Core; later ones only bring the
// existing window forward, so set-up runs once. If set-up fails, the text is kept and the
// application quits, leaving run_app to report it.
void on_activate(GtkApplication* app, gpointer data) {
  auto* st = static_cast<AppState*>(data);
  if (st->window) {
    gtk_window_present(GTK_WINDOW(st->window->widget()));
    return;
  }
  st->window = std::make_unique<MainWindow>(*st->shell, app, st->key);
  if (auto done = setup_app(*st->shell, *st->rt); !done) {
    st->failure = done.error();
    g_application_quit(G_APPLICATION(app));
  }
}

void on_open(GtkApplication* app, GFile** files, gint count, const gchar*, gpointer data) {
  auto* st = static_cast<AppState*>(data);
  json links = json::array();
  for (gint i = 0; i < count; ++i) {
    // GLib returns an allocated string, which the JSON array copies, so it is freed on every pass,
    // matching or not.
    char* uri = g_file_get_uri(files[i]);
    if (uri && g_str_has_prefix(uri, "lumaforge:")) links.push_back(uri);
    g_free(uri);
  }
  // GApplication sends open in place of activate when it is given links, so the window and the
  // Core may not exist yet. Activating first covers that case and raises the window in the other.
  on_activate(app, data);
  // A second start with a link hands it to the running program.
  if (!links.empty()) st->shell->emit("deep-link://new-url", links);
}

}  // namespace

int run_app(int argc, char** argv, const CompanionSetup& companion) {
  // First of all, before any thread, window or door: a fault from here on puts the stage outputs
  // into their safe state before the process ends with it (once per process).
  core::install_panic_hook();
  core::install_logging(core::log_setup_from_environment());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = parse_options(args, error);
  if (!options) {
    std::cerr << "lf-stagehand: " << error << "\n";
    return 2;
  }

  runtime::Runtime rt;
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  GtkApplication* app = nullptr;
  ShellConfig config;
  config.files = embedded_files();
  config.runtime = &rt;
  config.data_dir = [] { return app_data_dir(); };
  // Any name other than "cache" and "resource" gets the application data folder.
  config.directory = [](std::string_view which) -> std::optional<fs::path> {
    if (which == "cache") return fs::path(g_get_user_cache_dir()) / std::string(kIdentifier);
    if (which == "resource") return resource_dir();
    return app_data_dir();
  };
  config.deep_link = options->deep_link;
  // Called to end the program from either route. It captures run_app's locals by reference, so it
  // sees loop and app as they are at the time of the call; whichever is null is skipped.
  config.exit = [&](int code) {
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
    if (app) g_application_quit(G_APPLICATION(app));
  };
  Shell shell(std::move(config));
  // The plugin's set-up: show files on the command line become pending before the Core starts.
  if (companion) shell.set_companion(companion(shell, rt, std::vector<std::string>(argv, argv + argc)));
  std::optional<std::string> failure;
  // A terminating signal ends the program like the last window closing does.
  auto* exit_hook = new std::function<void()>([&shell] { shell.request_exit(0); });
  for (int sig : {SIGTERM, SIGINT}) {
    // GLib runs this callback from the main loop and not inside the signal handler, so it may do
    // ordinary work such as asking the shell to exit. Returning G_SOURCE_CONTINUE keeps it
    // installed for a repeated signal.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, sig,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        exit_hook, nullptr);
  }

  if (options->loopback) {
    loop = g_main_loop_new(nullptr, FALSE);
    // The Core is started before the server, so no page can connect before there is a Core to
    // answer it.
    if (auto done = setup_app(shell, rt); !done) {
      failure = done.error();
    } else {
      LoopbackOptions door;
      door.port = options->loopback_port;
      auto server = LoopbackServer::start(shell, rt, door);
      if (!server) {
        failure = server.error();
      } else {
        // std::endl flushes, so a program reading this output through a pipe gets the address
        // before the loop starts to block.
        std::cout << "loopback: " << (*server)->url() << std::endl;
        g_main_loop_run(loop);
        (*server)->stop();
      }
    }
    g_main_loop_unref(loop);
  } else {
    if (!gtk_init_check(&argc, &argv)) {
      std::cerr << "lf-stagehand: cannot open the display\n";
      return 1;
    }
    app = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_HANDLES_OPEN);
    AppState st{&shell, &rt, random_token(), nullptr, std::nullopt, options->deep_link};
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &st);
    g_signal_connect(app, "open", G_CALLBACK(on_open), &st);
    // GApplication reads only the program name and the links; our own flags stay ours.
    std::vector<char*> gargv{argv[0]};
    for (int i = 1; i < argc; ++i) {
      if (g_str_has_prefix(argv[i], "lumaforge:")) gargv.push_back(argv[i]);
    }
    // When another instance is already running, GApplication hands it the activation or the links
    // and returns here without calling the handlers. Then there is no window and no Core, which is
    // why the shutdown below tests for one.
    const int status = g_application_run(G_APPLICATION(app), static_cast<int>(gargv.size()), gargv.data());
    // A code set through config.exit takes precedence over GApplication's own status.
    if (status != 0 && exit_code == 0) exit_code = status;
    failure = st.failure;
    shell.close();
    st.window.reset();
    g_object_unref(app);
    // config.exit still refers to this variable; clearing it keeps a late exit request from
    // touching the released application.
    app = nullptr;
  }

  // The exit run event (the last window closed, app_exit, or a terminating signal): the Core's
  // orderly exit, once.
  if (auto core = shell.state().core()) core->shutdown_core();
  // On the window route this is the second call, so close has to bear being repeated. The runtime
  // is stopped only after the Core and the shell, which were both given it.
  shell.close();
  rt.stop();
  delete exit_hook;
  // A recorded failure outranks exit_code and gives 1; a bad command line has already returned 2.
  if (failure) {
    std::cerr << "lf-stagehand: " << *failure << "\n";
    return 1;
  }
  return exit_code;
}

}  // namespace shell
