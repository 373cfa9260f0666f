// Show loading: the bytes of a `.lfshow` bundle in, the LoadedShow the library keeps an entry for
// and the core opens out. Reads the manifest's metadata, lets the bundle reader check every blob,
// repairs manifests whose build ids older show compilers wrote as text (the archive is rebuilt in
// memory with the repaired manifest; the caller keeps the original bytes), and loads the device
// profiles the bundle carries. Keeps no state and takes no lock: any thread, blocking work
// proportional to the bundle's size.
#pragma once

#include "bundle/show_bundle.hpp"
#include "library/library_error.hpp"
#include "library/show_meta.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace library {

// Largest profile document inside a bundle, as the archive records its size.
inline constexpr std::uint64_t kMaxBundleProfileBytes = 65536;

// A profile id mapped to its document, a JSON object kept as compact JSON text.
using BundleProfiles = std::map<std::string, std::string>;

// Everything the open show needs; holds its own copies, so the bytes it came from can go.
struct LoadedShow {
  ShowMeta meta;
  bundle::ShowBundle bundle;
  BundleProfiles profiles;
};

// Reads and checks a bundle. Errors: invalid_show for every fault of the content ("not a .lfshow
// (zip): ...", "not a .lfshow: manifest.json missing", "manifest.json: ... at line L column C",
// the bundle reader's text, "the show has no device files"); io when manifest.json cannot be read
// out of the archive. Profiles that cannot be loaded are left out with a warning on `warn`.
std::expected<LoadedShow, LibraryError> read_show_file(std::span<const std::uint8_t> bytes,
                                                       const Warn& warn = {});

// The manifest with the values older compilers wrote in forms the reader refuses made readable:
// text build ids become numbers, null build ids and pixel counts 0, an 8-hex-digit show id text
// its decimal text. None when nothing had to change (or the manifest is not an object).
std::optional<nlohmann::json> normalize_manifest_build_ids(const nlohmann::json& manifest);

// The documents named by the manifest's `profiles` object. Never fails: a member that is missing,
// larger than kMaxBundleProfileBytes or not a JSON object is left out with the warning
// "bundle profile <id> (<path>): <why>".
BundleProfiles load_bundle_profiles(std::span<const std::uint8_t> bytes, const nlohmann::json& manifest,
                                    const Warn& warn = {});

// The largest blob duration of the bundle's devices, in ms (0 without devices).
std::uint64_t max_blob_duration(const bundle::ShowBundle& bundle);

}  // namespace library
