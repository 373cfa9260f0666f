// A show bundle's zip archive, read from bytes in memory, with the size limits that keep a
// crafted archive from exhausting memory: every member read is held whole in memory, so the
// inflated size of each member and of all members read together is bounded. The limits are
// checked against the sizes the archive's directory states before a member is inflated, and
// again against the bytes actually produced while it is inflated, since the directory can lie.
// No two entries may point into the same stored bytes, so what the members inflate to is bounded
// by the archive's own size times the compression's greatest ratio.
//
// A BundleArchive is used by one thread at a time; it does not copy the bytes it was opened on,
// which must stay alive and unchanged for its lifetime.
#pragma once

#include "bundle/bundle_error.hpp"
#include "bundle/manifest.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The largest show bundle the program takes in, from a web link or from a file.
inline constexpr std::uint64_t kMaxBundleFileBytes = 512 * kMiB;

struct BundleLimits {
  // Largest inflated size of one member. A blob must fit a prop's flash (tens of MiB at most),
  // and the largest audio file of a long song (25 minutes of 48 kHz 24-bit stereo WAV, 50 minutes
  // of CD-quality WAV) stays below it. It equals the largest bundle the program downloads.
  std::uint64_t member_bytes = 512 * kMiB;
  // Largest inflated size of all members read from one bundle together (the show reader reads a
  // member named by several entries once, so it counts once).
  std::uint64_t total_bytes = 2048 * kMiB;
  // Largest manifest.json. A manifest holds names, markers and DMX curves, a few MiB at most;
  // parsing holds about 14 times its size in memory at worst.
  std::uint64_t manifest_bytes = 16 * kMiB;
  // Most device entries in one manifest.
  std::size_t device_entries = kMaxDeviceEntries;
};

// The name a manifest gives, as it is looked up in the archive: every leading "./" removed
// (repeatedly), then every backslash replaced by a slash.
std::string normalise_member_name(std::string_view name);

class BundleArchive {
 public:
  // Opens `bytes` as a zip archive; failure is a Zip error with the archive reader's text. Fewer
  // than 22 bytes (no room for an end-of-central-directory record) are no archive: "Not a zip
  // archive", also for an empty input, which the archive reader alone would open as empty. An
  // archive in which two entries' data share bytes is refused before anything is inflated ("the
  // data of member <b> overlaps member <a>"): each member then costs its own stored bytes.
  static std::expected<BundleArchive, BundleError> open(std::span<const std::uint8_t> bytes,
                                                        const BundleLimits& limits = {});

  BundleArchive(BundleArchive&&) noexcept;
  BundleArchive& operator=(BundleArchive&&) noexcept;
  ~BundleArchive();

  // Reads the member `name` (normalised first, then compared exactly and case-sensitively) whole.
  // MissingFile when there is no such member; Zip when it cannot be opened (a method other than
  // stored or deflate, encryption, a damaged directory), is larger than `max_bytes`, the member
  // limit or what is left of the total limit, or its buffer cannot be had ("not enough memory for
  // member <name> (<n> bytes)"); Io when its data cannot be read (damaged data, CRC-32 mismatch,
  // more or less data than the directory states). The buffer is reserved at the stated size.
  std::expected<std::vector<std::uint8_t>, BundleError> read_member(std::string_view name);
  std::expected<std::vector<std::uint8_t>, BundleError> read_member(std::string_view name,
                                                                    std::uint64_t max_bytes);

  // The names of all entries in archive order, as the archive stores them.
  std::vector<std::string> member_names() const;
  // The inflated size the directory states for the member `name` (normalised as above).
  std::optional<std::uint64_t> stated_size(std::string_view name) const;
  // The total limit's error when members whose directory entries state `bytes` in all would not
  // fit what is left of it, so that a bundle can be refused before any of them is inflated.
  std::optional<BundleError> refuse_over_total(std::uint64_t bytes) const;
  // Inflated bytes read so far through this archive, counted against `total_bytes`.
  std::uint64_t bytes_read() const;

 private:
  struct Impl;
  explicit BundleArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bundle
