#include "bundle/archive.hpp"

#include <zip.h>

#include <algorithm>

namespace bundle {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// The first reservation for a member; buffers grow from here only as data really arrives, so a
// directory that overstates a size cannot make a small archive claim much memory.
constexpr std::uint64_t kInitialReserve = 16 * kMiB;

BundleError zip_error(std::string message) { return BundleError{BundleError::Zip{std::move(message)}}; }
BundleError io_error(std::string message) { return BundleError{BundleError::Io{std::move(message)}}; }

BundleError member_too_large(const std::string& name, std::uint64_t limit) {
  return zip_error("member " + name + " is larger than " + std::to_string(limit) + " bytes");
}

BundleError bundle_too_large(std::uint64_t limit) {
  return zip_error("the members read from the bundle are larger than " + std::to_string(limit) +
                   " bytes in total");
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

  // Inflate chunk by chunk. Data past the stated size is counted but not kept: the member is
  // refused either way, and counting on lets an understated size still meet the limit's error.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min(stated, kInitialReserve)));
  std::vector<std::uint8_t> chunk(kChunkBytes);
  std::uint64_t produced = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
    if (n < 0) return std::unexpected(io_error(zip_file_strerror(file.get())));
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    produced += got;
    if (produced > limit) return std::unexpected(member_too_large(key, limit));
    if (produced > total_left) return std::unexpected(bundle_too_large(a.limits.total_bytes));
    if (produced > stated) continue;
    if (out.size() + got > out.capacity()) {
      out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stated, std::max<std::uint64_t>(2 * out.capacity(), out.size() + got))));
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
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

std::uint64_t BundleArchive::bytes_read() const { return impl_->total_read; }

}  // namespace bundle
