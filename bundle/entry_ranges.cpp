#include "bundle/entry_ranges.hpp"

#include "base/endian.hpp"

#include <algorithm>

namespace bundle {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Bounds-checked little-endian reads over the archive's bytes.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool has(std::uint64_t at, std::uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  template <class T>
  T at(std::uint64_t offset) const {
    return base::load_le<T>(bytes_, static_cast<std::size_t>(offset));
  }
  std::span<const std::uint8_t> span(std::uint64_t offset, std::uint64_t count) const {
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The directory an end record at `end` describes, with the zip64 end record when a locator
// stands right before it.
std::optional<Directory> directory_at(const Reader& r, std::uint64_t end) {
  Directory d{r.at<std::uint16_t>(end + 10), r.at<std::uint32_t>(end + 16), r.at<std::uint32_t>(end + 12)};
  if (end >= kZip64LocatorBytes && r.at<std::uint32_t>(end - kZip64LocatorBytes) == kZip64LocatorSignature) {
    const auto record = r.at<std::uint64_t>(end - kZip64LocatorBytes + 8);
    if (!r.has(record, kZip64EndBytes) || r.at<std::uint32_t>(record) != kZip64EndSignature)
      return std::nullopt;
    d = Directory{r.at<std::uint64_t>(record + 32), r.at<std::uint64_t>(record + 48),
                  r.at<std::uint64_t>(record + 40)};
  }
  if (!r.has(d.offset, d.size)) return std::nullopt;
  return d;
}

// The 64-bit values of a zip64 extra field that stand in for the record's fields marked as such.
struct Zip64Fields {
  std::uint64_t size;
  std::uint64_t compressed;
  std::uint64_t local;
};

bool read_zip64_extra(const Reader& r, std::uint64_t extra, std::uint64_t extra_end, Zip64Fields& f,
                      bool size_marked, bool compressed_marked, bool local_marked) {
  while (extra + 4 <= extra_end) {
    const auto id = r.at<std::uint16_t>(extra);
    const auto length = r.at<std::uint16_t>(extra + 2);
    const std::uint64_t data = extra + 4;
    if (data + length > extra_end) return false;
    if (id == kZip64ExtraId) {
      std::uint64_t at = data;
      for (auto [marked, field] :
           {std::pair{size_marked, &f.size}, std::pair{compressed_marked, &f.compressed},
            std::pair{local_marked, &f.local}}) {
        if (!marked) continue;
        if (at + 8 > data + length) return false;
        *field = r.at<std::uint64_t>(at);
        at += 8;
      }
      return true;
    }
    extra = data + length;
  }
  return !size_marked && !compressed_marked && !local_marked;
}

// The entries of `d`, or none when any record does not read.
std::optional<std::vector<EntryRange>> entries_of(const Reader& r, const Directory& d) {
  if (d.entries > d.size / kCentralBytes) return std::nullopt;
  std::vector<EntryRange> out;
  out.reserve(static_cast<std::size_t>(d.entries));
  std::uint64_t at = d.offset;
  const std::uint64_t end = d.offset + d.size;
  for (std::uint64_t i = 0; i < d.entries; ++i) {
    if (at + kCentralBytes > end || r.at<std::uint32_t>(at) != kCentralSignature) return std::nullopt;
    Zip64Fields f{r.at<std::uint32_t>(at + 24), r.at<std::uint32_t>(at + 20), r.at<std::uint32_t>(at + 42)};
    const std::uint64_t name_bytes = r.at<std::uint16_t>(at + 28);
    const std::uint64_t extra_bytes = r.at<std::uint16_t>(at + 30);
    const std::uint64_t comment_bytes = r.at<std::uint16_t>(at + 32);
    const std::uint64_t name = at + kCentralBytes;
    const std::uint64_t extra = name + name_bytes;
    const std::uint64_t next = extra + extra_bytes + comment_bytes;
    if (next > end) return std::nullopt;
    if (!read_zip64_extra(r, extra, extra + extra_bytes, f, f.size == kZip64Marker,
                          f.compressed == kZip64Marker, f.local == kZip64Marker)) {
      return std::nullopt;
    }
    at = next;
    // An entry that points past the archive cannot be read at all, so it shares no bytes.
    if (f.local >= r.size()) continue;
    // The data follows the local header's own name and extra field. A local header that is not
    // there leaves the entry unreadable to the archive reader too; its record alone counts.
    std::uint64_t header_bytes = kLocalBytes;
    if (r.has(f.local, kLocalBytes) && r.at<std::uint32_t>(f.local) == kLocalSignature) {
      header_bytes += std::uint64_t{r.at<std::uint16_t>(f.local + 26)} + r.at<std::uint16_t>(f.local + 28);
    }
    const auto stored = r.span(name, name_bytes);
    const std::uint64_t data_end = f.local + header_bytes + std::min(f.compressed, r.size());
    out.push_back(EntryRange{std::string(stored.begin(), stored.end()), f.local, data_end});
  }
  return out;
}

}  // namespace

std::vector<std::vector<EntryRange>> read_entry_ranges(std::span<const std::uint8_t> bytes) {
  const Reader r(bytes);
  std::vector<std::vector<EntryRange>> found;
  if (bytes.size() < kEndBytes) return found;
  const std::uint64_t last = bytes.size() - kEndBytes;
  const std::uint64_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
  for (std::uint64_t end = last + 1; end-- > first;) {
    if (r.at<std::uint32_t>(end) != kEndSignature) continue;
    const auto directory = directory_at(r, end);
    if (!directory) continue;
    if (auto entries = entries_of(r, *directory)) found.push_back(std::move(*entries));
  }
  return found;
}

std::optional<EntryOverlap> find_overlap(std::vector<EntryRange> entries) {
  std::ranges::stable_sort(entries, {}, &EntryRange::begin);
  // After sorting by start, an entry overlaps an earlier one exactly when it starts before the
  // furthest end seen so far.
  const EntryRange* furthest = nullptr;
  for (const EntryRange& e : entries) {
    if (furthest != nullptr && e.begin < furthest->end) return EntryOverlap{furthest->name, e.name};
    if (furthest == nullptr || e.end > furthest->end) furthest = &e;
  }
  return std::nullopt;
}

}  // namespace bundle
