#include "commands/app_commands.hpp"

#include <atomic>

#include "base/utf8.hpp"

namespace commands {

namespace {
std::atomic<bool> g_exit_confirmed{false};

std::string lossy(std::string_view text) {
  std::string out;
  base::append_utf8_lossy(out, text);
  return out;
}
}  // namespace

std::string app_info_body(const AppHandle& app, const CoreApi& core) {
  std::string data_dir;
  if (auto dir = app.data_dir()) data_dir = dir->string();
  const FirmwareSummary firmware = core.firmware();
  nlohmann::ordered_json info;
  info["version"] = app.version();
  // The front end's platform switch knows "windows" as the desktop build.
  info["platform"] = "windows";
  info["mobile"] = false;
  // Paths on Linux are bytes; what does not decode as UTF-8 becomes U+FFFD.
  info["dataDir"] = lossy(data_dir);
  info["nativeBle"] = true;
  info["firmwareVersion"] = lossy(firmware.version);
  info["firmwareBoards"] = nlohmann::ordered_json::array();
  for (const std::string& board : firmware.boards) info["firmwareBoards"].push_back(lossy(board));
  info["selftestGolden"] = kSelftestGolden;
  return info.dump();
}

std::expected<void, std::string> app_exit_body(AppHandle& app, CoreApi& core, std::string_view mode) {
  bool keep = false;
  if (mode == "keep") {
    keep = true;
  } else if (mode != "stop") {
    return std::unexpected("unknown exit mode " + base::quote_text(mode) + " (keep | stop)");
  }
  core.exit_core(keep);
  g_exit_confirmed.store(true);
  app.request_exit(0);
  return {};
}

bool exit_confirmed() {
  return g_exit_confirmed.load();
}
void reset_exit_confirmed_for_test() {
  g_exit_confirmed.store(false);
}

bool on_window_close_requested(AppHandle& app, const ManagedState& state) {
  if (exit_confirmed()) return true;
  auto core = state.core();
  if (!core || !core->is_show_running()) return true;
  app.emit("lf://close-requested", nullptr);
  return false;
}

}  // namespace commands
