#include "bundle/archive.hpp"

#include "base/buffer_pages.hpp"
#include "base/utf8.hpp"
#include "bundle/entry_ranges.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace bundle {

namespace {

constexpr std::size_t kEndOfDirectoryBytes = 22;
// How much of a member one read asks for: the part of the buffer it touches stays in the cache
// while the inflated bytes go in.
constexpr std::size_t kStepBytes = 256 * 1024;

BundleError zip_error(std::string message) {
  return BundleError{BundleError::Zip{std::move(message)}};
}
BundleError io_error(std::string message) {
  return BundleError{BundleError::Io{std::move(message)}};
}

BundleError member_too_large(const std::string& name, std::uint64_t limit) {
  return zip_error("member " + name + " is larger than " + std::to_string(limit) + " bytes");
}

BundleError bundle_too_large(std::uint64_t limit) {
  return zip_error("the members read from the bundle are larger than " + std::to_string(limit) +
                   " bytes in total");
}

// Refuses an archive in which two entries' data share bytes (one member standing for many), and
// one whose directory this check cannot read the way the archive reader did.
std::optional<BundleError> check_entries_apart(std::span<const std::uint8_t> bytes, zip_t* zip) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  bool seen = count == 0;
  for (const std::vector<EntryRange>& entries : read_entry_ranges(bytes)) {
    seen = seen || static_cast<zip_int64_t>(entries.size()) == count;
    if (const auto overlap = find_overlap(entries)) {
      return zip_error("the data of member " + base::text_excerpt(overlap->second) + " overlaps member " +
                       base::text_excerpt(overlap->first));
    }
  }
  if (!seen) return zip_error("the central directory does not read consistently");
  return std::nullopt;
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::string normalise_member_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

struct BundleArchive::Impl {
  zip_t* zip = nullptr;
  BundleLimits limits;
  std::uint64_t total_read = 0;

  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
  }

  // The index of the member `name` after normalising, or none. A name with a NUL byte cannot
  // name a member (the archive's lookup would see only the part before it).
  std::optional<zip_uint64_t> locate(const std::string& key) const {
    if (key.find('\0') != std::string::npos) return std::nullopt;
    const zip_int64_t index = zip_name_locate(zip, key.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }
};

BundleArchive::BundleArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BundleArchive::BundleArchive(BundleArchive&&) noexcept = default;
BundleArchive& BundleArchive::operator=(BundleArchive&&) noexcept = default;
BundleArchive::~BundleArchive() = default;

std::expected<BundleArchive, BundleError> BundleArchive::open(std::span<const std::uint8_t> bytes,
                                                              const BundleLimits& limits) {
  zip_error_t error;
  // Anything shorter than an end-of-central-directory record cannot be an archive; the archive
  // reader would open an empty input as an empty archive.
  if (bytes.size() < kEndOfDirectoryBytes) {
    zip_error_init_with_code(&error, ZIP_ER_NOZIP);
    BundleError e = zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    BundleError e = zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    BundleError e = zip_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    zip_source_free(source);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  if (auto refused = check_entries_apart(bytes, zip)) return std::unexpected(std::move(*refused));
  impl->limits = limits;
  return BundleArchive(std::move(impl));
}

std::expected<std::vector<std::uint8_t>, BundleError> BundleArchive::read_member(std::string_view name) {
  return read_member(name, impl_->limits.member_bytes);
}

std::expected<std::vector<std::uint8_t>, BundleError> BundleArchive::read_member(std::string_view name,
                                                                                 std::uint64_t max_bytes) {
  Impl& a = *impl_;
  const std::string key = normalise_member_name(name);
  const auto index = a.locate(key);
  if (!index) return std::unexpected(BundleError{BundleError::MissingFile{key}});

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(a.zip, *index, 0, &st) != 0) return std::unexpected(zip_error(zip_strerror(a.zip)));
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(zip_error("member " + key + " uses compression method " +
                                     std::to_string(st.comp_method) + "; only stored and deflate are read"));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(zip_error("member " + key + " is encrypted"));
  }

  const std::uint64_t limit = std::min(max_bytes, a.limits.member_bytes);
  const std::uint64_t total_left = a.limits.total_bytes - std::min(a.total_read, a.limits.total_bytes);
  const std::uint64_t stated = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  if (stated > limit) return std::unexpected(member_too_large(key, limit));
  if (stated > total_left) return std::unexpected(bundle_too_large(a.limits.total_bytes));

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(a.zip, *index, 0));
  if (!file) return std::unexpected(zip_error(zip_strerror(a.zip)));

  // Inflate straight into a buffer reserved at the stated size (within the limits, checked
  // above): no copies and no regrowth. The buffer's pages are only touched as data arrives, so a
  // directory that overstates a size claims address space, not memory. Data past the stated size
  // is counted but not kept: the member is refused either way, and counting on lets an
  // understated size still meet the limit's error.
  std::vector<std::uint8_t> out;
  try {
    out.reserve(static_cast<std::size_t>(stated));
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        zip_error("not enough memory for member " + key + " (" + std::to_string(stated) + " bytes)"));
  }
  base::BufferPages pages(out.data(), out.capacity());
  std::uint64_t produced = 0;
  while (produced < stated) {
    // The buffer's size runs a step ahead of the bytes in it (a read may return less than asked).
    if (produced == out.size()) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(kStepBytes, stated - produced));
      pages.prepare(out.size() + step);
      out.resize(out.size() + step);
    }
    const zip_int64_t n = zip_fread(file.get(), out.data() + produced, out.size() - produced);
    if (n < 0) return std::unexpected(io_error(zip_file_strerror(file.get())));
    if (n == 0) break;
    produced += static_cast<std::uint64_t>(n);
  }
  out.resize(static_cast<std::size_t>(produced));
  if (produced == stated) {
    std::array<std::uint8_t, 4096> probe;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), probe.data(), probe.size());
      if (n < 0) return std::unexpected(io_error(zip_file_strerror(file.get())));
      if (n == 0) break;
      produced += static_cast<std::uint64_t>(n);
      if (produced > limit) return std::unexpected(member_too_large(key, limit));
      if (produced > total_left) return std::unexpected(bundle_too_large(a.limits.total_bytes));
    }
  }
  if (produced != stated) {
    return std::unexpected(io_error("member " + key + " holds " + std::to_string(produced) +
                                    " bytes, its directory entry states " + std::to_string(stated)));
  }
  a.total_read += produced;
  return out;
}

std::vector<std::string> BundleArchive::member_names() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(impl_->zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(impl_->zip, static_cast<zip_uint64_t>(i), 0);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

std::optional<std::uint64_t> BundleArchive::stated_size(std::string_view name) const {
  const auto index = impl_->locate(normalise_member_name(name));
  if (!index) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, *index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
  return st.size;
}

std::optional<BundleError> BundleArchive::refuse_over_total(std::uint64_t bytes) const {
  const BundleLimits& limits = impl_->limits;
  if (bytes > limits.total_bytes - std::min(impl_->total_read, limits.total_bytes)) {
    return bundle_too_large(limits.total_bytes);
  }
  return std::nullopt;
}

std::uint64_t BundleArchive::bytes_read() const {
  return impl_->total_read;
}

}  // namespace bundle
