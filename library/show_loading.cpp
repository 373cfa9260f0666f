/*
 * Turns bundle bytes into a LoadedShow, or into a LibraryError that says why it could not.
 * read_show_file leads: it opens the archive, parses manifest.json, takes the metadata from it and
 * prepares a repaired manifest, then hands the untouched bytes to the bundle reader. Only when
 * that reader refuses the manifest's JSON and a repair exists is a second archive built in memory
 * and read instead. Profiles come last, from the original bytes, and a faulty one costs a warning,
 * not the show.
 */
#include "library/show_loading.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "bundle/archive.hpp"
#include "records/record.hpp"

#include <zip.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace library {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The view borrows the bytes, so the buffer must stay alive while the text is being parsed.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The archive reader's own text, without the kind prefix the bundle reader's display adds.
std::string archive_text(const bundle::BundleError& e) {
  if (e.is<bundle::BundleError::Zip>()) return e.as<bundle::BundleError::Zip>().message;
  if (e.is<bundle::BundleError::Io>()) return e.as<bundle::BundleError::Io>().message;
  return e.text();
}

// A build id text as older compilers wrote it: blanks around it, "0x" prefixes, a "+", then hex
// digits (none at all is 0). None when anything else stands there or the value needs more than
// 64 bits.
std::optional<std::uint32_t> repaired_build_id(std::string_view text) {
  // The prefix is removed in a loop because it may be repeated: " 0x0x1F " is trimmed, loses both
  // prefixes and gives 31. An upper-case "0X" is not removed, and its X then fails as a digit.
  std::string_view rest = base::trim_unicode_whitespace(text);
  while (rest.starts_with("0x")) rest.remove_prefix(2);
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    // Empty text without a sign goes on and ends as 0; a sign needs at least one digit after it.
    if (rest.empty()) return std::nullopt;  // a lone sign
  }
  std::uint64_t value = 0;
  for (const char c : rest) {
    const int d = base::hex_digit(c);
    // Tested before the shift: a value above UINT64_MAX >> 4 has one of its top four bits set and
    // would lose it. Because the value is tested and not the digit count, leading zeros may run to
    // any length.
    if (d < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  // Keeps the low 32 bits, so "123456789" gives 0x23456789.
  return static_cast<std::uint32_t>(value);
}

// A show id of exactly 8 hexadecimal digits, or "+" and 7 of them, as its value.
std::optional<std::uint32_t> hex_show_id(std::string_view text) {
  // Eight digits of four bits fill a u32 exactly, so the loop below cannot overflow. Text made
  // only of decimal digits is read as hexadecimal too: "00000010" gives 16.
  if (text.size() != 8) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  for (const char c : text) {
    const int d = base::hex_digit(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return value;
}

// A copy of the archive with manifest.json replaced, every member stored uncompressed under its
// own name, folders left out. Members whose stored name is not in the form the reader looks names
// up by ("./" prefixes, backslashes) can never be read by it and are left out too.
std::expected<Bytes, std::string> rebuild_archive(std::span<const std::uint8_t> bytes,
                                                  const std::string& manifest) {
  auto archive = bundle::BundleArchive::open(bytes);
  if (!archive) return std::unexpected(archive_text(archive.error()));

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> out(
      zip_source_buffer_create(nullptr, 0, 0, &error), &zip_source_free);
  // Only for failures before the zip handle exists. The text is built before zip_error_fini, which
  // releases what zip_error_strerror may point to.
  auto fail = [&error](std::string_view what) {
    std::string text = std::string(what) + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  };
  if (!out) return fail("rebuilding the archive");
  // A successful zip_open_from_source takes over one reference, and zip_close or zip_discard
  // releases it. This extra reference keeps the buffer alive for `out`, so the finished archive
  // can still be read after the close.
  zip_source_keep(out.get());
  zip_t* zip = zip_open_from_source(out.get(), ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_source_free(out.get());  // the reference zip_open_from_source did not take
    return fail("rebuilding the archive");
  }

  // libzip reads the member data at zip_close, so every buffer lives until then.
  std::vector<Bytes> contents;
  std::string failure;
  for (const std::string& name : archive->member_names()) {
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (bundle::normalise_member_name(name) != name) continue;
    if (name == "manifest.json") {
      contents.emplace_back(manifest.begin(), manifest.end());
    } else {
      auto data = archive->read_member(name);
      if (!data) {
        failure = archive_text(data.error());
        break;
      }
      contents.push_back(std::move(*data));
    }
    // libzip is given a pointer into this buffer. Later growth of `contents` moves the inner
    // vectors but not their heap storage, so the pointer stays valid.
    const Bytes& data = contents.back();
    // The final 0 tells libzip not to free the data, which `contents` owns.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes ownership of the source only on success; after a failure it must be
      // freed here.
      if (source) zip_source_free(source);
      failure = name + ": " + zip_strerror(zip);
      break;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // Discarding drops the half-built archive without writing it and must come before `contents`
  // goes out of scope.
  if (!failure.empty()) {
    zip_discard(zip);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  // A failed zip_close leaves the handle open, so it still has to be discarded, and its error text
  // must be fetched before that.
  if (zip_close(zip) != 0) {
    failure = std::string("rebuilding the archive: ") + zip_strerror(zip);
    zip_discard(zip);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);

  zip_stat_t stat;
  zip_stat_init(&stat);
  // After the close the buffer source holds the complete archive. Its stated size sets the length
  // of the result, and the read below must deliver exactly that many bytes.
  if (zip_source_stat(out.get(), &stat) != 0 || zip_source_open(out.get()) != 0) {
    return std::unexpected(std::string("rebuilding the archive: ") +
                           zip_error_strerror(zip_source_error(out.get())));
  }
  Bytes rebuilt(static_cast<std::size_t>(stat.size));
  const zip_int64_t n = zip_source_read(out.get(), rebuilt.data(), rebuilt.size());
  zip_source_close(out.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) {
    return std::unexpected(std::string("rebuilding the archive: short read"));
  }
  return rebuilt;
}

}  // namespace

std::uint64_t max_blob_duration(const bundle::ShowBundle& bundle) {
  std::uint64_t longest = 0;
  for (const auto& [slot, device] : bundle.devices)
    longest = std::max<std::uint64_t>(longest, device.header.duration_ms);
  return longest;
}

// Edits a copy and notes whether anything was replaced, so the caller's manifest stays as it was.
// Values that cannot be repaired remain in place, leaving the bundle reader to refuse them with
// its own error.
std::optional<nlohmann::json> normalize_manifest_build_ids(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  nlohmann::json copy = manifest;
  bool changed = false;
  if (auto devices = copy.find("devices"); devices != copy.end() && devices->is_array()) {
    for (nlohmann::json& device : *devices) {
      if (!device.is_object()) continue;
      // A missing key is not added. Text such as "0x1F" becomes the number 31, null becomes 0, and
      // numbers are left alone.
      if (auto build = device.find("buildId"); build != device.end()) {
        if (build->is_string()) {
          if (auto value = repaired_build_id(build->get_ref<const std::string&>())) {
            *build = *value;
            changed = true;
          }
        } else if (build->is_null()) {
          *build = 0;
          changed = true;
        }
      }
      if (auto pixels = device.find("pixelCount"); pixels != device.end() && pixels->is_null()) {
        *pixels = 0;
        changed = true;
      }
    }
  }
  if (auto show_id = copy.find("showId"); show_id != copy.end() && show_id->is_string()) {
    // The id stays a text and only its notation changes: "0000002A" becomes "42". Text of another
    // length, such as "42" itself, is not touched.
    if (auto value = hex_show_id(show_id->get_ref<const std::string&>())) {
      *show_id = std::to_string(*value);
      changed = true;
    }
  }
  // None tells read_show_file that a second attempt would see the same manifest, so it does not
  // rebuild the archive.
  if (!changed) return std::nullopt;
  return copy;
}

BundleProfiles load_bundle_profiles(std::span<const std::uint8_t> bytes, const nlohmann::json& manifest,
                                    const Warn& warn) {
  BundleProfiles profiles;
  if (!manifest.is_object()) return profiles;
  const auto listed = manifest.find("profiles");
  if (listed == manifest.end() || !listed->is_object()) return profiles;
  auto archive = bundle::BundleArchive::open(bytes);
  if (!archive) return profiles;

  for (const auto& [id, value] : listed->items()) {
    if (!value.is_string()) continue;
    const std::string& path = value.get_ref<const std::string&>();
    // Each step returns its reason as text, so a single warning below covers all the ways a
    // profile can fail.
    auto load = [&]() -> std::expected<std::string, std::string> {
      const auto size = archive->stated_size(path);
      if (!size) {
        return std::unexpected(bundle::BundleError{
            bundle::BundleError::MissingFile{bundle::normalise_member_name(
                path)}}.text());
      }
      // The recorded size is checked before the member is read, so an oversized profile is refused
      // without unpacking it. 65536 passes; 65537 gives the warning text "65537 bytes".
      if (*size > kMaxBundleProfileBytes) return std::unexpected(std::to_string(*size) + " bytes");
      auto data = archive->read_member(path, kMaxBundleProfileBytes);
      if (!data) return std::unexpected(data.error().text());
      auto parsed = records::parse_json(as_text(*data));
      if (!parsed) return std::unexpected(parsed.error().message());
      if (!parsed->is_object()) return std::unexpected(std::string("not a JSON object"));
      return records::dump_compact(*parsed);
    };
    if (auto document = load()) {
      // Only this profile is affected by the outcome; the loop goes on with the next one either
      // way.
      profiles[id] = std::move(*document);
    } else {
      log_warn(warn, "bundle profile " + id + " (" + path + "): " + document.error());
    }
  }
  return profiles;
}

std::expected<LoadedShow, LibraryError> read_show_file(std::span<const std::uint8_t> bytes,
                                                       const Warn& warn) {
  const bundle::BundleLimits limits;
  auto archive = bundle::BundleArchive::open(bytes, limits);
  if (!archive)
    return std::unexpected(
        LibraryError::invalid_show("not a .lfshow (zip): " + archive_text(archive.error())));
  auto manifest_bytes = archive->read_member("manifest.json", limits.manifest_bytes);
  if (!manifest_bytes) {
    // A missing manifest means the file is no show at all, hence invalid_show; other read failures
    // are reported as io.
    if (manifest_bytes.error().is<bundle::BundleError::MissingFile>()) {
      return std::unexpected(LibraryError::invalid_show("not a .lfshow: manifest.json missing"));
    }
    return std::unexpected(LibraryError::io(archive_text(manifest_bytes.error())));
  }
  auto doc = records::TextDoc::parse(as_text(*manifest_bytes));
  if (!doc) return std::unexpected(LibraryError::invalid_show("manifest.json: " + doc.error().message()));

  LoadedShow show;
  // Metadata comes from the manifest as written, not from the repaired copy, which differs only in
  // build ids, pixel counts and the show id.
  show.meta = parse_show_manifest_meta(doc->root());
  const nlohmann::json manifest = doc->root().to_json();
  const std::optional<nlohmann::json> normalized = normalize_manifest_build_ids(manifest);

  auto read = bundle::read_show_bundle(bytes, limits);
  // All three conditions matter: a bundle that reads is never rebuilt, faults outside the
  // manifest's JSON are returned as they are, and without a repair the first error stands. An
  // error from the second read replaces the first.
  if (!read && read.error().is<bundle::BundleError::ManifestJson>() && normalized) {
    auto rebuilt = rebuild_archive(bytes, records::dump_compact(*normalized));
    if (!rebuilt) return std::unexpected(LibraryError::invalid_show(rebuilt.error()));
    read = bundle::read_show_bundle(*rebuilt, limits);
  }
  if (!read) return std::unexpected(LibraryError::invalid_show(read.error().text()));
  if (read->devices.empty())
    return std::unexpected(LibraryError::invalid_show("the show has no device files"));
  show.bundle = std::move(*read);
  // The original bytes and manifest serve here even after a rebuild, since the repair does not
  // touch `profiles`.
  show.profiles = load_bundle_profiles(bytes, manifest, warn);
  return show;
}

}  // namespace library
