// Test support: writes zip archives field by field, for archives no honest writer produces: a
// directory that states a wrong size, an unsupported method, the encryption flag. Data is given
// already compressed. Also deflates long runs of zeros without ever holding them, for zip bombs.
// For tests only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bundle::testing {

struct RawZipEntry {
  std::string name;
  std::uint16_t method = 8;        // 0 stored, 8 deflate; others written as given
  std::uint16_t flags = 0;         // general purpose bits; bit 0 marks the entry encrypted
  std::vector<std::uint8_t> data;  // the entry's data as stored (compressed for method 8)
  std::uint32_t crc = 0;           // CRC-32 stated in both headers
  std::uint32_t size = 0;          // uncompressed size stated in both headers
};

// A directory record of its own name for the data of entry `entry` (its local header and data),
// as a crafted archive lists one stored member under many names.
struct RawZipAlias {
  std::string name;
  std::size_t entry = 0;
};

// Local headers with data, then the central directory and its end record (no zip64). The
// aliases' records follow the entries' own in the directory.
std::vector<std::uint8_t> write_raw_zip(const std::vector<RawZipEntry>& entries,
                                        const std::vector<RawZipAlias>& aliases = {});

struct Deflated {
  std::vector<std::uint8_t> data;  // raw deflate stream, as a zip entry stores it
  std::uint32_t crc = 0;           // of the inflated bytes
  std::uint64_t size = 0;          // inflated size
};

Deflated deflate_bytes(std::span<const std::uint8_t> bytes);
// `count` zero bytes deflated, built from one compressed block repeated, so the time and memory
// it takes grow with the compressed size only.
Deflated deflate_zeros(std::uint64_t count);

// A member entry for `name` holding `bytes` deflated, with honest sizes.
RawZipEntry deflated_entry(std::string name, std::span<const std::uint8_t> bytes);

// A show bundle whose manifest names `names` device members, one slot each, whose directory
// records all point at the stored data of one valid blob of about `blob_bytes`: a small archive
// that stands for `names` large members.
std::vector<std::uint8_t> shared_data_bundle(std::size_t names, std::size_t blob_bytes);

}  // namespace bundle::testing
