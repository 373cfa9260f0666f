/*
 * Converts UUIDs and addresses between text and byte arrays. Both parse functions check the exact
 * length, then share one helper that strips the separators and passes the remaining digits to the
 * hex parser; the text functions put the separators back.
 */
#include "ble/central.hpp"

#include "base/hex.hpp"

namespace ble {

namespace {

// Bytes from hexadecimal digit pairs, with `separator` at the given text offsets.
template <std::size_t N>
bool parse_grouped(std::string_view text, std::span<const std::size_t> dashes, char separator,
                   std::array<std::uint8_t, N>& out) {
  std::string digits;
  // Index of the next separator due. The offsets must ascend, since each is compared only after
  // the one before it has matched.
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (next < dashes.size() && i == dashes[next]) {
      if (text[i] != separator) return false;
      ++next;
      continue;
    }
    digits += text[i];
  }
  // A UUID's 36 characters less 4 dashes leave 32 digits, exactly two for each of 16 bytes.
  if (next != dashes.size() || digits.size() != N * 2) return false;
  return base::parse_hex_bytes(digits, out);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  static constexpr std::size_t kDashes[] = {8, 13, 18, 23};
  Uuid uuid;
  if (text.size() != 36 || !parse_grouped(text, kDashes, '-', uuid.bytes)) return std::nullopt;
  return uuid;
}

Uuid Uuid::from_u16(std::uint16_t short_uuid) {
  Uuid uuid = *parse("00000000-0000-1000-8000-00805f9b34fb");
  // For example, 0x180D puts 0x18 in bytes[2] and 0x0D in bytes[3], giving
  // 0000180d-0000-1000-8000-00805f9b34fb.
  uuid.bytes[2] = static_cast<std::uint8_t>(short_uuid >> 8);
  uuid.bytes[3] = static_cast<std::uint8_t>(short_uuid & 0xFF);
  return uuid;
}

std::string Uuid::text() const {
  const std::string hex = base::to_hex(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::optional<Address> Address::parse(std::string_view text) {
  static constexpr std::size_t kColons[] = {2, 5, 8, 11, 14};
  Address address;
  if (text.size() != 17 || !parse_grouped(text, kColons, ':', address.bytes)) return std::nullopt;
  return address;
}

std::string Address::text() const {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ':';
    base::append_hex(std::span(&bytes[i], 1), out, base::HexCase::upper);
  }
  return out;
}

}  // namespace ble
