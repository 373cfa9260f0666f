/*
 * Turns an archive's bytes into a ShowBundle in one pass: the manifest, its format and version,
 * the total of the stated sizes, the device entries in file order, then the audio. Each step
 * returns its error at once, so this order decides which fault is reported when a bundle has
 * several. read_show_bundle wraps the pass and turns allocation failures into errors, and the file
 * variant loads the bytes first. The functions at the end answer questions about a finished
 * ShowBundle and need no archive.
 */
#include "bundle/show_bundle.hpp"

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/hex.hpp"
#include "crypto/sha256.hpp"

#include <algorithm>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>

namespace bundle {

namespace {

// The computed hash text of `bytes`, or the mismatch naming `name` as the manifest wrote it.
std::expected<std::string, BundleError> check_sha256(const std::string& name, std::string_view expected,
                                                     std::span<const std::uint8_t> bytes) {
  std::string actual = sha256_hex(bytes);
  // An empty `expected` skips the comparison; the computed hash is returned all the same.
  if (!expected.empty() && !base::hex_text_equal(expected, actual)) {
    return std::unexpected(BundleError{BundleError::Sha256Mismatch{name, std::string(expected), actual}});
  }
  return actual;
}

// A view of the same memory, not a copy: it is valid only while the bytes behind `bytes` are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return crypto::sha256_hex(bytes);
}

namespace {

// One member as read for device entries: its bytes, their hash text and the parsed header (or the
// header's error), made once however many entries name it.
struct CheckedMember {
  // Shared with each BundleDevice made from this member, so the bytes outlive the reader's local
  // map.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::string sha256;
  // Kept as a result, not reported when it is made, so that an entry's hash mismatch is reported
  // before a bad header.
  std::expected<LfsbHeader, LfsbError> header;
};

std::expected<ShowBundle, BundleError> read_bundle(std::span<const std::uint8_t> bytes,
                                                   const BundleLimits& limits) {
  auto archive = BundleArchive::open(bytes, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));

  auto manifest_bytes = archive->read_member("manifest.json", limits.manifest_bytes);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto manifest = parse_manifest(as_text(*manifest_bytes), limits.device_entries);
  if (!manifest) {
    const auto& e = manifest.error();
    return std::unexpected(BundleError{BundleError::ManifestJson{e.message(), e.line, e.column}});
  }
  // The text is no longer needed once parsed. clear() alone keeps the capacity; shrink_to_fit()
  // asks for the memory back before any blob is inflated.
  manifest_bytes->clear();
  manifest_bytes->shrink_to_fit();

  ShowBundle show;
  show.manifest = std::move(*manifest);
  const Manifest& m = show.manifest;
  if (m.format != "lfshow") return std::unexpected(BundleError{BundleError::NotAShow{m.format}});
  if (m.version != 1) return std::unexpected(BundleError{BundleError::UnsupportedManifestVersion{m.version}});

  // The members the show reads, each once, must fit the total limit by their stated sizes: a
  // bundle that states more is refused before any of them is inflated. (A member stated above
  // the member limit counts at that limit; it meets its own error when it is read.)
  {
    std::set<std::string, std::less<>> named;
    // The set holds normalised names, so entries that spell one member differently add its size
    // once.
    for (const DeviceEntry& entry : m.devices) named.insert(normalise_member_name(entry.file));
    if (m.audio && !m.audio->file.empty()) named.insert(normalise_member_name(m.audio->file));
    std::uint64_t stated = 0;
    for (const std::string& name : named) {
      // A name without a stated size adds nothing. With a member limit of 100, stated sizes of 30
      // and 5000 add up to 130.
      if (const auto size = archive->stated_size(name)) stated += std::min(*size, limits.member_bytes);
    }
    if (auto refused = archive->refuse_over_total(stated)) return std::unexpected(std::move(*refused));
  }

  // By normalised member name.
  std::map<std::string, CheckedMember, std::less<>> members;
  for (const DeviceEntry& entry : m.devices) {
    // The key only finds the shared member; the read and the errors below use the name as this
    // entry wrote it.
    const std::string key = normalise_member_name(entry.file);
    auto found = members.find(key);
    if (found == members.end()) {
      auto blob = archive->read_member(entry.file);
      if (!blob) return std::unexpected(std::move(blob.error()));
      auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*blob));
      // Hash and header are made before `shared` is moved into the map, which leaves it null.
      std::string hash = sha256_hex(*shared);
      auto header = parse_lfsb_header(*shared, true);
      found =
          members.emplace(key, CheckedMember{std::move(shared), std::move(hash), std::move(header)}).first;
    }
    const CheckedMember& member = found->second;
    // Compared against the stored hash, not through check_sha256, which would hash the bytes again
    // for each entry. Every entry is still held to its own `sha256`.
    if (!entry.sha256.empty() && !base::hex_text_equal(entry.sha256, member.sha256)) {
      return std::unexpected(
          BundleError{BundleError::Sha256Mismatch{entry.file, entry.sha256, member.sha256}});
    }
    if (!member.header)
      return std::unexpected(BundleError{BundleError::InvalidBlob{entry.file, member.header.error()}});
    const LfsbHeader& header = *member.header;
    if (entry.buildId != 0 && entry.buildId != header.build_id) {
      return std::unexpected(
          BundleError{BundleError::HeaderMismatch{entry.file, "buildId", entry.buildId, header.build_id}});
    }
    if (entry.pixelCount != 0 && entry.pixelCount != header.pixel_count) {
      return std::unexpected(BundleError{
          BundleError::HeaderMismatch{entry.file, "pixelCount", entry.pixelCount, header.pixel_count}});
    }
    // try_emplace changes nothing when the slot is taken, so a second entry for slot 3 fails the
    // whole read and does not replace the first.
    const auto [it, inserted] =
        show.devices.try_emplace(entry.slot, BundleDevice{entry, header, member.bytes, member.sha256});
    if (!inserted) return std::unexpected(BundleError{BundleError::DuplicateSlot{entry.slot}});
  }

  if (m.audio && !m.audio->file.empty()) {
    auto audio = archive->read_member(m.audio->file);
    if (!audio) return std::unexpected(std::move(audio.error()));
    // Only the verdict matters here: the computed text is dropped, as ShowBundle has no field for
    // it.
    auto hash = check_sha256(m.audio->file, m.audio->sha256, *audio);
    if (!hash) return std::unexpected(std::move(hash.error()));
    show.audio = std::move(*audio);
  }
  return show;
}

}  // namespace

std::expected<ShowBundle, BundleError> read_show_bundle(std::span<const std::uint8_t> bytes,
                                                        const BundleLimits& limits) {
  try {
    return read_bundle(bytes, limits);
  } catch (const std::bad_alloc&) {
    return std::unexpected(BundleError{BundleError::Zip{"not enough memory to read the bundle"}});
  } catch (const std::length_error&) {
    // Containers throw length_error, not bad_alloc, when asked for more than their max_size(), so
    // it needs a handler of its own.
    return std::unexpected(BundleError{BundleError::Zip{"not enough memory to read the bundle"}});
  }
}

std::expected<ShowBundle, BundleError> read_show_bundle_file(const std::filesystem::path& path,
                                                             const BundleLimits& limits) {
  auto bytes = base::read_regular_file(path, kMaxBundleFileBytes);
  if (!bytes) return std::unexpected(BundleError{BundleError::Io{std::move(bytes.error())}});
  return read_show_bundle(*bytes, limits);
}

std::uint32_t bundle_show_id(const ShowBundle& bundle) {
  if (bundle.devices.empty()) return parse_numeric_id(bundle.manifest.showId);
  // The map is sorted by slot, so its first element is the lowest one: with slots 7 and 2 this is
  // slot 2's header, whatever the manifest's order.
  return bundle.devices.begin()->second.header.show_id;
}

std::optional<std::string> bundle_audio_extension(const ShowBundle& bundle) {
  if (!bundle.manifest.audio) return std::nullopt;
  const std::string_view path = bundle.manifest.audio->file;
  // The last component that names something: empty and "." components are passed over, as
  // trailing separators and current-folder steps are; a final ".." names nothing.
  std::string_view last;
  std::size_t start = 0;
  // When no separator is left, `end` is clamped to the size and `start` then passes it, which ends
  // the loop. For "audio/a.MP3", 11 characters long, `start` goes 0, 6, 12 and `last` ends as
  // "a.MP3".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  // The last dot counts: "mix.v2.MP3" gives "mp3", while ".mp3" has its only dot at 0 and gives
  // none.
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return base::ascii_lower(last.substr(dot + 1));
}

}  // namespace bundle
