/*
 * Writes zip archives field by field, so that an entry can state any size, checksum or flags, and
 * several directory records can lead to the same data. deflate_bytes and deflate_zeros make
 * compressed data with its true size and CRC, write_raw_zip lays out the records around such data,
 * and shared_data_bundle uses both for a bundle whose device names share one blob. Sizes and
 * offsets are plain 32-bit fields, as no zip64 records are written.
 */
#include "bundle/testing/raw_zip.hpp"

#include <zlib.h>

#include "base/endian.hpp"
#include "engine/testing/blob_writer.hpp"

#include <cstdio>

#include <stdexcept>

namespace bundle::testing {

namespace {

// Zip fields are 16 or 32 bits; the callers' values are range-checked where they are made.
void le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  base::append_le(out, static_cast<std::uint16_t>(v));
}
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  base::append_le(out, v);
}

constexpr std::uint32_t kDosTime = 0x0000;
constexpr std::uint32_t kDosDate = 0x5721;  // 2023-09-01

// The fields a local header and its central directory entry share, from the general purpose
// flags to the extra field length.
void common_fields(std::vector<std::uint8_t>& out, const RawZipEntry& e) {
  le16(out, e.flags);
  le16(out, e.method);
  le16(out, kDosTime);
  le16(out, kDosDate);
  le32(out, e.crc);
  // The compressed size is taken from the data, while the CRC and the uncompressed size are
  // whatever the entry states, true or not.
  le32(out, static_cast<std::uint32_t>(e.data.size()));
  le32(out, e.size);
  le16(out, static_cast<std::uint32_t>(e.name.size()));
  le16(out, 0);  // extra field length
}

// Runs deflate over `input` with `flush` and appends what it produces.
void deflate_step(z_stream& z, std::span<const std::uint8_t> input, int flush,
                  std::vector<std::uint8_t>& out) {
  // zlib declares next_in without const but does not write through it.
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  std::uint8_t buf[1 << 16];
  // A full buffer can mean that more output is waiting, so the loop runs until deflate leaves
  // room: 150000 bytes of output take rounds of 65536, 65536 and 18928.
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = deflate(&z, flush);
    // Z_BUF_ERROR is not a failure here: it says that a call could make no progress, as can happen
    // when the round before filled the buffer exactly.
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (z.avail_out == 0 || z.avail_in != 0);
}

struct RawDeflater {
  z_stream z{};
  RawDeflater() {
    // Negative window bits select raw deflate without zlib's header and trailer, the form zip
    // members hold; 15 is the 32 KiB window.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
  }
  // Frees the compressor's state on every way out, also when deflate_step throws.
  ~RawDeflater() { deflateEnd(&z); }
};

}  // namespace

std::vector<std::uint8_t> write_raw_zip(const std::vector<RawZipEntry>& entries,
                                        const std::vector<RawZipAlias>& aliases) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> directory;
  std::vector<std::uint32_t> locals;
  // Records gather in a buffer of their own because the directory comes after the data of all the
  // entries.
  const auto add_record = [&](const RawZipEntry& e, std::uint32_t local_at) {
    le32(directory, 0x02014b50);
    le16(directory, 20);  // version made by
    le16(directory, 20);  // version needed
    common_fields(directory, e);
    le16(directory, 0);  // comment length
    le16(directory, 0);  // disk number
    le16(directory, 0);  // internal attributes
    le32(directory, 0);  // external attributes
    le32(directory, local_at);
    directory.insert(directory.end(), e.name.begin(), e.name.end());
  };
  for (const RawZipEntry& e : entries) {
    // Taken before the header is appended, since a directory record points at the start of its
    // local header.
    const auto local_at = static_cast<std::uint32_t>(out.size());
    locals.push_back(local_at);
    le32(out, 0x04034b50);
    le16(out, 20);  // version needed
    common_fields(out, e);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    add_record(e, local_at);
  }
  for (const RawZipAlias& alias : aliases) {
    // The copy keeps the entry's sizes, CRC and flags and changes only the name; its record points
    // at the original's local header, which still carries the first name. An index outside
    // `entries` throws out_of_range.
    RawZipEntry record = entries.at(alias.entry);
    record.name = alias.name;
    add_record(record, locals.at(alias.entry));
  }
  const std::size_t records = entries.size() + aliases.size();
  // Must be read before the directory is appended, as it is the directory's own start.
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  // The count is written twice, for this disk and for the whole archive. Both are 16 bits, so
  // entries and aliases together must stay within 65535; 65536 would be written as 0.
  le16(out, static_cast<std::uint32_t>(records));
  le16(out, static_cast<std::uint32_t>(records));
  le32(out, static_cast<std::uint32_t>(directory.size()));
  le32(out, directory_at);
  le16(out, 0);
  return out;
}

Deflated deflate_bytes(std::span<const std::uint8_t> bytes) {
  RawDeflater d;
  Deflated result;
  deflate_step(d.z, bytes, Z_FINISH, result.data);
  result.size = bytes.size();
  // The checksum covers the uncompressed bytes, as zip requires.
  result.crc = static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
  return result;
}

Deflated deflate_zeros(std::uint64_t count) {
  // After a full flush the compressor starts afresh, so every further block of the same zeros
  // compresses to the same bytes: compress one block and repeat it.
  constexpr std::size_t kBlock = 1 << 20;
  const std::vector<std::uint8_t> zeros(kBlock, 0);
  RawDeflater d;
  std::vector<std::uint8_t> block;
  // The flush also ends the output on a byte boundary, so copies can be joined by plain appending.
  deflate_step(d.z, zeros, Z_FULL_FLUSH, block);
  // A count of 2500000 gives 2 blocks of 1048576 and a rest of 402848.
  const std::uint64_t blocks = count / kBlock;
  const std::size_t rest = static_cast<std::size_t>(count % kBlock);

  Deflated result;
  result.data.reserve(static_cast<std::size_t>(blocks) * block.size() + 64);
  for (std::uint64_t i = 0; i < blocks; ++i)
    result.data.insert(result.data.end(), block.begin(), block.end());
  // Needed even when `rest` is 0: Z_FINISH writes the final block, without which the stream has no
  // end.
  deflate_step(d.z, std::span(zeros).first(rest), Z_FINISH, result.data);
  result.size = count;

  const uLong crc_block = ::crc32(::crc32(0L, Z_NULL, 0), zeros.data(), kBlock);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // crc32_combine derives the CRC of two joined pieces from their CRCs and the second one's
  // length, so the zeros are not run through again for each block.
  for (std::uint64_t i = 0; i < blocks; ++i) crc = crc32_combine(crc, crc_block, kBlock);
  crc = ::crc32(crc, zeros.data(), static_cast<uInt>(rest));
  result.crc = static_cast<std::uint32_t>(crc);
  return result;
}

RawZipEntry deflated_entry(std::string name, std::span<const std::uint8_t> bytes) {
  Deflated d = deflate_bytes(bytes);
  // 8 is zip's method number for deflate.
  return RawZipEntry{std::move(name), 8, 0, std::move(d.data), d.crc, static_cast<std::uint32_t>(d.size)};
}

std::vector<std::uint8_t> shared_data_bundle(std::size_t names, std::size_t blob_bytes) {
  engine::testing::BlobDesc spec;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0x00FF00)};
  // Pads the metadata to bring the blob towards `blob_bytes`, with 1024 set aside for the rest:
  // 5000 gives 3976 characters. The test keeps the unsigned subtraction from wrapping for smaller
  // sizes.
  spec.meta = R"({"pad":")" + std::string(blob_bytes > 1024 ? blob_bytes - 1024 : 0, 'x') + R"("})";
  const std::vector<std::uint8_t> blob = engine::testing::write_blob(spec);

  std::string manifest = R"({"devices": [)";
  std::vector<RawZipAlias> aliases;
  for (std::size_t i = 0; i < names; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "devices/%04zu.lfsb", i);
    manifest += (i == 0 ? "" : ", ") + std::string(R"({"slot": )") + std::to_string(i) + R"(, "file": ")" +
                name + R"("})";
    // Index 1 is the blob in the entry list below, after manifest.json. The first name is that
    // entry itself, so 3 names need 2 aliases.
    if (i > 0) aliases.push_back(RawZipAlias{name, 1});
  }
  manifest += "]}";
  const auto* text = reinterpret_cast<const std::uint8_t*>(manifest.data());
  return write_raw_zip({deflated_entry("manifest.json", std::span(text, manifest.size())),
                        deflated_entry("devices/0000.lfsb", blob)},
                       aliases);
}

}  // namespace bundle::testing
