// Settings: the user's application settings, kept in `settings.json` in the data folder. Read
// once at start-up (load_settings, then sanitize_settings; the sanitised record is not written
// back), held by the Core under its settings mutex, replaced as a whole by the settings command,
// which sanitises and saves it.
//
// Reading keeps what it can: a key whose value is of the wrong type or width falls back to its own
// default and is reported as a warning, while every other key keeps its value; a file that is no
// JSON object or array at all gives the defaults. In both cases the file as it was is copied aside
// to `settings.json.bad` first, so that the next save does not lose what the user wrote.
//
// Plain values and pure functions, except load_settings and save_settings, which block on the
// disk. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "records/record.hpp"

namespace core {

inline constexpr const char* kSettingsFileName = "settings.json";
// The longest show-network name, in bytes.
inline constexpr std::size_t kMaxShowNetworkBytes = 64;

// The thirteen keys in written order; the member initialisers are the defaults.
struct Settings {
  std::string language = "cs";              // "en" or "cs"
  std::optional<std::string> interface_ip;  // none: all interfaces
  bool broadcast = true;
  bool mdns = true;
  std::int32_t latency_offset_ms = 0;  // -2000..2000 once sanitised
  bool keep_screen_on = true;
  std::uint32_t countdown_s = 3;            // at most 10 once sanitised
  std::optional<std::string> audio_output;  // none: the system's default output
  bool play_audio = true;
  float volume = 1.0F;  // 0..1 once sanitised
  bool legacy_bridge = false;
  std::uint32_t upload_concurrency = 8;  // 1..32 once sanitised
  std::string show_network = "default";  // trimmed, 1..64 bytes once sanitised
  friend bool operator==(const Settings&, const Settings&) = default;
};

records::Record describe_record(records::Tag<Settings>);

Settings default_settings();

// What load_settings found: the record (not yet sanitised) and one warning text per key that
// fell back, or for a file that fell back as a whole, or for the copy aside that failed.
struct LoadedSettings {
  Settings settings;
  std::vector<std::string> warnings;
};

// Never fails. A missing file gives the defaults without a warning.
LoadedSettings load_settings(const std::filesystem::path& path);

// The record with its values held to their ranges (see the member comments); language other than
// exactly "en" becomes "cs"; the show network trimmed, cut on a character boundary, and "default"
// when empty; a volume that is not a number becomes 0.
Settings sanitize_settings(Settings settings);

// The file form: pretty, two-space indent, keys in order, no line break after the last brace.
std::string settings_file_text(const Settings& settings);

// Writes the file form through the atomic writer; an `io` AppError when it cannot be written.
std::expected<void, AppError> save_settings(const Settings& settings, const std::filesystem::path& path);

}  // namespace core
