/*
 * Answers the page's `plugin:` commands on the desktop. A command name is split into plugin and
 * command, looked up in a fixed list of permitted pairs, and then carried out by
 * PluginHost::call(), which tries one plugin after another and rejects what none of them handled.
 * Path commands work on the text of paths, while window and dialog commands go to the window in
 * env_. The save dialog and `fs.write_file` share save_target_: the dialog sets it, and a
 * successful write clears it.
 */
#include "shell/plugins.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <memory>

namespace shell {

namespace {

using nlohmann::json;

struct Grant {
  std::string_view plugin;
  std::string_view command;
};

// Being listed only lets a pair through; it does not mean the desktop carries it out.
// `menu.popup`, for one, is listed but has no branch in PluginHost::call() and ends in its final
// rejection.
constexpr std::array kGrants = {
    Grant{"app", "version"},
    Grant{"app", "tauri_version"},
    Grant{"app", "identifier"},
    Grant{"app", "bundle_type"},
    Grant{"app", "register_listener"},
    Grant{"app", "remove_listener"},
    Grant{"app", "supports_multiple_windows"},
    Grant{"event", "listen"},
    Grant{"event", "unlisten"},
    Grant{"event", "emit"},
    Grant{"event", "emit_to"},
    Grant{"path", "resolve_directory"},
    Grant{"path", "resolve"},
    Grant{"path", "normalize"},
    Grant{"path", "join"},
    Grant{"path", "dirname"},
    Grant{"path", "extname"},
    Grant{"path", "basename"},
    Grant{"path", "is_absolute"},
    Grant{"image", "new"},
    Grant{"image", "from_bytes"},
    Grant{"image", "from_path"},
    Grant{"image", "rgba"},
    Grant{"image", "size"},
    Grant{"resources", "close"},
    Grant{"menu", "append"},
    Grant{"menu", "create_default"},
    Grant{"menu", "insert"},
    Grant{"menu", "is_checked"},
    Grant{"menu", "is_enabled"},
    Grant{"menu", "items"},
    Grant{"menu", "popup"},
    Grant{"menu", "prepend"},
    Grant{"menu", "remove"},
    Grant{"menu", "remove_at"},
    Grant{"menu", "set_accelerator"},
    Grant{"menu", "set_as_app_menu"},
    Grant{"menu", "set_as_help_menu_for_nsapp"},
    Grant{"menu", "set_as_window_menu"},
    Grant{"menu", "set_as_windows_menu_for_nsapp"},
    Grant{"menu", "set_checked"},
    Grant{"menu", "set_enabled"},
    Grant{"menu", "set_icon"},
    Grant{"menu", "set_text"},
    Grant{"menu", "text"},
    Grant{"tray", "get_by_id"},
    Grant{"tray", "remove_by_id"},
    Grant{"tray", "set_icon"},
    Grant{"tray", "set_icon_as_template"},
    Grant{"tray", "set_icon_with_as_template"},
    Grant{"tray", "set_menu"},
    Grant{"tray", "set_show_menu_on_left_click"},
    Grant{"tray", "set_temp_dir_path"},
    Grant{"tray", "set_title"},
    Grant{"tray", "set_tooltip"},
    Grant{"tray", "set_visible"},
    Grant{"webview", "get_all_webviews"},
    Grant{"webview", "internal_toggle_devtools"},
    Grant{"webview", "webview_position"},
    Grant{"webview", "webview_size"},
    Grant{"window", "activity_name"},
    Grant{"window", "available_monitors"},
    Grant{"window", "current_monitor"},
    Grant{"window", "cursor_position"},
    Grant{"window", "get_all_windows"},
    Grant{"window", "inner_position"},
    Grant{"window", "inner_size"},
    Grant{"window", "internal_toggle_maximize"},
    Grant{"window", "is_always_on_top"},
    Grant{"window", "is_closable"},
    Grant{"window", "is_decorated"},
    Grant{"window", "is_enabled"},
    Grant{"window", "is_focused"},
    Grant{"window", "is_fullscreen"},
    Grant{"window", "is_maximizable"},
    Grant{"window", "is_maximized"},
    Grant{"window", "is_minimizable"},
    Grant{"window", "is_minimized"},
    Grant{"window", "is_resizable"},
    Grant{"window", "is_visible"},
    Grant{"window", "monitor_from_point"},
    Grant{"window", "outer_position"},
    Grant{"window", "outer_size"},
    Grant{"window", "primary_monitor"},
    Grant{"window", "scale_factor"},
    Grant{"window", "scene_identifier"},
    Grant{"window", "theme"},
    Grant{"window", "title"},
    Grant{"window", "set_fullscreen"},
    Grant{"dialog", "open"},
    Grant{"dialog", "save"},
    Grant{"dialog", "message"},
    Grant{"fs", "write_file"},
    Grant{"deep-link", "get_current"},
};

json path_error(std::string_view text) {
  return json(std::string(text));
}

// Gives nullopt alike for a raw-bytes body, a JSON body that is not an object, an absent key and a
// value that is not a string, so callers need only one fallback.
std::optional<std::string> string_arg(const commands::Call& call, std::string_view key) {
  const json* body = std::get_if<json>(&call.body);
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find(key);
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Only the first bar splits: `plugin:window|title` gives {window, title}, and `plugin:a|b|c` gives
// {a, b|c}. Without a bar the command is empty, which matches no grant. A name without the prefix
// gives nullopt, meaning it is no plugin command at all.
std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(name), {}};
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

// Both parts must match exactly, including case.
bool plugin_command_allowed(const PluginCommand& command) {
  for (const Grant& g : kGrants) {
    if (g.plugin == command.plugin && g.command == command.command) return true;
  }
  return false;
}

std::string plugin_refusal_text(const PluginCommand& command) {
  return fmt::format("{}.{} not allowed for the window `main`", command.plugin, command.command);
}

std::string unknown_plugin_text(std::string_view plugin) {
  return fmt::format("plugin {} not found", plugin);
}

// Does not consult kGrants, so the caller has to ask plugin_command_allowed() first. A branch that
// cannot serve the command falls through to the rejection at the end, so each path must either
// answer or hand the answer to a dialog callback.
void PluginHost::call(const PluginCommand& pc, const commands::Call& call) {
  auto& answer = *call.answer;
  const std::string_view p = pc.plugin;
  const std::string_view c = pc.command;
  if (p == "app") {
    if (c == "version") return answer.resolve(env_.version);
    if (c == "tauri_version") return answer.resolve(env_.shell_version);
    if (c == "identifier") return answer.resolve(env_.identifier);
    if (c == "supports_multiple_windows") return answer.resolve(false);
  }
  if (p == "deep-link" && c == "get_current") {
    // The page gets null when there is no link, otherwise an array holding the one link.
    if (!env_.deep_link) return answer.resolve(nullptr);
    return answer.resolve(json::array({*env_.deep_link}));
  }
  if (p == "path") {
    if (c == "resolve_directory") {
      auto which = string_arg(call, "directory").value_or("data");
      // An unset directory lookup and a name it does not know end in the same rejection.
      auto dir = env_.directory ? env_.directory(which) : std::nullopt;
      if (!dir) return answer.reject(path_error("unknown path"));
      return answer.resolve(dir->string());
    }
    auto path = string_arg(call, "path");
    // These two read the `paths` array, so they are handled before the check that demands a single
    // `path`.
    if (c == "join" || c == "resolve") {
      const json* body = std::get_if<json>(&call.body);
      std::filesystem::path joined;
      if (body && body->contains("paths") && (*body)["paths"].is_array()) {
        for (const json& part : (*body)["paths"]) {
          // Appending an absolute part discards what was joined before it: on POSIX, `a`, `/b`,
          // `c` give `/b/c`. Parts that are not strings are skipped.
          if (part.is_string()) joined /= part.get<std::string>();
        }
      }
      if (c == "resolve") joined = std::filesystem::absolute(joined);
      // Normalising is purely textual: `/a/b/../c` becomes `/a/c` without looking at the disk, so
      // symbolic links are not followed.
      return answer.resolve(joined.lexically_normal().string());
    }
    if (!path) return answer.reject(path_error("missing path"));
    const std::filesystem::path fp(*path);
    if (c == "normalize") return answer.resolve(fp.lexically_normal().string());
    if (c == "dirname") return answer.resolve(fp.parent_path().string());
    if (c == "basename") return answer.resolve(fp.filename().string());
    if (c == "extname") {
      auto ext = fp.extension().string();
      // extension() includes the dot, so `show.tar.gz` yields `.gz` and the page gets `gz`. The
      // empty case is kept apart because substr(1) on an empty string throws.
      return answer.resolve(ext.empty() ? ext : ext.substr(1));
    }
    if (c == "is_absolute") return answer.resolve(fp.is_absolute());
  }
  if (p == "window" && env_.window) {
    if (c == "set_fullscreen") {
      const json* body = std::get_if<json>(&call.body);
      // A missing `value`, or a body that is not an object, means leaving full screen.
      const bool on = body && body->is_object() && body->value("value", false);
      env_.window->set_fullscreen(on);
      return answer.resolve(nullptr);
    }
    json value = env_.window->query(c);
    // A null from the window means it has no answer for this query, and the command falls through
    // to the final rejection.
    if (!value.is_null()) return answer.resolve(std::move(value));
  }
  if (p == "dialog" && env_.window) {
    const json* body = std::get_if<json>(&call.body);
    json options = body && body->is_object() ? body->value("options", json::object()) : json::object();
    // The dialog callbacks hold their own share of the answer, since `call` is only a reference
    // and may be gone by the time the user responds. The save callback also uses this host, which
    // must still exist then.
    auto keep = call.answer;
    if (c == "open")
      return env_.window->open_dialog(options, [keep](json v) { keep->resolve(std::move(v)); });
    if (c == "message")
      return env_.window->message_dialog(options, [keep](json v) { keep->resolve(std::move(v)); });
    if (c == "save") {
      return env_.window->save_dialog(options, [this, keep](json v) {
        // The page may write exactly the file the user has just chosen, and no other.
        save_target_ =
            v.is_string() ? std::optional<std::filesystem::path>(v.get<std::string>()) : std::nullopt;
        // Resolved only after save_target_ is set, so a page that writes as soon as it has the
        // answer finds its target in place. A result that is not a string clears any earlier
        // choice.
        keep->resolve(std::move(v));
      });
    }
  }
  if (p == "fs" && c == "write_file") {
    auto target = call.header("path");
    // Paths are compared element by element without normalising, so `/a/./b` does not match a
    // chosen `/a/b`. The page should send back the path as the dialog gave it.
    if (!target || !save_target_ || std::filesystem::path(*target) != *save_target_) {
      return answer.reject(json("writing is allowed only to the file chosen in the save dialog"));
    }
    const auto* bytes = std::get_if<commands::Bytes>(&call.body);
    if (!bytes) return answer.reject(json("write_file needs the file's bytes as the body"));
    std::ofstream out(*save_target_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Closing flushes the buffered bytes, so the check below also catches errors that appear only
    // then, such as a full disk.
    out.close();
    if (!out) return answer.reject(json("cannot write " + save_target_->string()));
    // One choice permits one successful write. After a failed write the target stays, so the page
    // can try again without another dialog.
    save_target_.reset();
    return answer.resolve(nullptr);
  }
  // Allowed, but nothing on this desktop does it (menus, tray, images, listeners).
  answer.reject(json(fmt::format("{}.{} is not available on this desktop", pc.plugin, pc.command)));
}

}  // namespace shell
