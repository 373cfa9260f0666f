/*
 * Reads the settings record from JSON text, holds its values to their ranges and writes it back.
 * Loading starts from a full set of defaults and overwrites them key by key, so a bad value costs
 * only its own key and the problems gather as warning texts instead of errors. Range checks are a
 * separate step: load_settings accepts any value of the right type, and the caller runs
 * sanitize_settings before relying on the limits. The functions share no mutable state.
 */
#include "core/settings.hpp"

#include <cmath>
#include <map>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "records/atomic_file.hpp"

namespace core {

records::Record describe_record(records::Tag<Settings>) {
  using R = Settings;
  // The order here is part of the file format: read_document matches the array form by position,
  // so element 0 is `language` and element 9 is `volume`. A key inserted in the middle would shift
  // the meaning of the elements after it in such files.
  static constexpr records::Field kFields[] = {
      records::field<&R::language>("language"),
      records::field<&R::interface_ip>("interfaceIp"),
      records::field<&R::broadcast>("broadcast"),
      records::field<&R::mdns>("mdns"),
      records::field<&R::latency_offset_ms>("latencyOffsetMs"),
      records::field<&R::keep_screen_on>("keepScreenOn"),
      records::field<&R::countdown_s>("countdownS"),
      records::field<&R::audio_output>("audioOutput"),
      records::field<&R::play_audio>("playAudio"),
      records::field<&R::volume>("volume"),
      records::field<&R::legacy_bridge>("legacyBridge"),
      records::field<&R::upload_concurrency>("uploadConcurrency"),
      records::field<&R::show_network>("showNetwork"),
  };
  return {"Settings", kFields};
}

Settings default_settings() {
  return Settings{};
}

namespace {

// Reads one key into `settings`; on failure the key keeps its default and a warning says why.
void read_key(const records::Field& field, const records::Cursor& value, Settings& settings,
              std::vector<std::string>& warnings) {
  // The value is read into a copy, so whatever a failed read leaves behind is dropped and
  // `settings` stays as it was.
  Settings candidate = settings;
  records::ReadError error;
  if (field.read(&candidate, value, error)) {
    settings = std::move(candidate);
    return;
  }
  warnings.push_back("settings: `" + std::string(field.key) + "` is not valid (" + error.message() +
                     "); using its default");
}

// Keys of the object form in text order (unknown keys skipped, a key given twice keeps its first
// value), or elements of the array form in key order.
std::vector<std::string> read_document(const records::Cursor& root, Settings& settings) {
  std::vector<std::string> warnings;
  const records::Record record = describe_record(records::Tag<Settings>{});
  if (root.kind() == records::Cursor::Kind::object) {
    std::map<std::string_view, bool> seen;
    for (const auto& [key, value] : root.members()) {
      for (const auto& field : record.fields) {
        if (field.key != key) continue;
        // A key counts as seen even when its first value was rejected. With `volume` given as "x"
        // and then 0.5, the second is still ignored: the default 1 stays and there are two
        // warnings.
        if (seen[field.key]) {
          warnings.push_back("settings: `" + std::string(key) + "` is given twice; keeping the first");
        } else {
          seen[field.key] = true;
          read_key(field, value, settings, warnings);
        }
        break;
      }
    }
  } else {
    const std::size_t n = root.size();
    // A shorter array is no error: with 5 elements, the keys from `keepScreenOn` on keep their
    // defaults without a warning.
    for (std::size_t i = 0; i < n && i < record.fields.size(); ++i) {
      read_key(record.fields[i], root.element(i), settings, warnings);
    }
    if (n > record.fields.size()) {
      warnings.push_back("settings: " + std::to_string(n - record.fields.size()) +
                         " elements past the last key are ignored");
    }
  }
  return warnings;
}

}  // namespace

LoadedSettings load_settings(const std::filesystem::path& path) {
  LoadedSettings loaded{default_settings(), {}};
  auto text = base::read_file(path);
  if (!text) {
    // Returns before the copy aside below, since without the text there is nothing to copy.
    if (!text.error().not_found()) {
      loaded.warnings.push_back("settings: cannot read " + text.error().message() + "; using the defaults");
    }
    return loaded;
  }
  auto doc = records::TextDoc::parse(*text);
  if (!doc) {
    loaded.warnings.push_back("settings: " + path.filename().string() + " is not valid JSON (" +
                              doc.error().message() + "); using the defaults");
  } else {
    const records::Cursor root = doc->root();
    const auto kind = root.kind();
    if (kind != records::Cursor::Kind::object && kind != records::Cursor::Kind::array) {
      loaded.warnings.push_back("settings: " + path.filename().string() + " holds " + root.unexpected() +
                                ", not an object; using the defaults");
    } else {
      loaded.warnings = read_document(root, loaded.settings);
    }
  }
  // Any warning leads to the copy, including a key given twice or surplus array elements; an
  // unknown key adds no warning and so causes none. The warnings go along because a failed copy is
  // reported in the same list.
  if (!loaded.warnings.empty())
    records::keep_damaged_file(path, std::string_view(*text), "settings", loaded.warnings);
  return loaded;
}

Settings sanitize_settings(Settings s) {
  if (s.latency_offset_ms < -2000) s.latency_offset_ms = -2000;
  if (s.latency_offset_ms > 2000) s.latency_offset_ms = 2000;
  if (s.countdown_s > 10) s.countdown_s = 10;
  // NaN compares false with both bounds, so it would pass the two range tests below and needs its
  // own.
  if (std::isnan(s.volume)) {
    s.volume = 0.0F;
  } else if (s.volume < 0.0F) {
    s.volume = 0.0F;
  } else if (s.volume > 1.0F) {
    s.volume = 1.0F;
  }
  if (s.upload_concurrency == 0) s.upload_concurrency = 1;
  if (s.upload_concurrency > 32) s.upload_concurrency = 32;

  const std::string_view name = base::trimmed_prefix(s.show_network, kMaxShowNetworkBytes);
  // The new string is complete before the assignment replaces the old one, so `name` may still
  // point into s.show_network while it is copied.
  s.show_network = name.empty() ? std::string("default") : std::string(name);
  if (s.language != "en") s.language = "cs";
  return s;
}

std::string settings_file_text(const Settings& settings) {
  return records::to_pretty(settings);
}

// Writes the record as given, without sanitising it; the caller does that first.
std::expected<void, AppError> save_settings(const Settings& settings, const std::filesystem::path& path) {
  auto written = records::write_json_atomic(path, settings_file_text(settings));
  if (!written) return std::unexpected(AppError::io(written.error().os_text()));
  return {};
}

}  // namespace core
