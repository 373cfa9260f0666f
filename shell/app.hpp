// Start-up and exit of the desktop program: the log output, the application data and firmware
// folders, the Core in the shell's managed state, the main window (or the loopback door), the
// GTK main loop, and the Core's shutdown at the exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "shell/companion.hpp"

namespace shell {

// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined with the
// application identifier; none when no home folder is known.
std::optional<std::filesystem::path> app_data_dir();

// The folder that holds the program's resource files: the executable's folder in a build tree,
// <prefix>/share/org.lumaforge.stagehand when installed.
std::optional<std::filesystem::path> resource_dir();

// The firmware folder for the Core: resources/firmware of the resource folder when its
// manifest.json is a file; otherwise a hash-checked copy in <data>/firmware; otherwise none.
std::optional<std::filesystem::path> resolve_firmware_folder(
    const std::optional<std::filesystem::path>& resources, const std::filesystem::path& data_dir);

// The command line of the program.
struct Options {
  bool loopback = false;                 // --loopback: no window; serve the page on 127.0.0.1
  std::uint16_t loopback_port = 0;       // --loopback-port N
  std::optional<std::string> deep_link;  // a lumaforge: link among the arguments
};
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// Runs the program; returns its exit code once the main loop has ended. `companion` sets up the
// companion plugin over the shell before the Core starts (see companion.hpp); empty: none.
int run_app(int argc, char** argv, const CompanionSetup& companion = {});

}  // namespace shell
