// Little-endian loads and stores of fixed-width integers, byte by byte, so that no buffer is
// ever cast to a wider type. The caller guarantees that the bytes are there.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace base {

// The sizeof(T) bytes at the front of `bytes` (which holds at least that many) as a T.
template <std::integral T>
constexpr T load_le(std::span<const std::uint8_t> bytes) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<std::make_unsigned_t<T>>(v | static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i));
  }
  return static_cast<T>(v);
}

// The T at `offset` of `bytes` (which holds at least offset + sizeof(T) bytes).
template <std::integral T>
constexpr T load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return load_le<T>(bytes.subspan(offset, sizeof(T)));
}

// Writes `value` over the first sizeof(T) bytes of `out` (which holds at least that many).
template <std::integral T>
constexpr void store_le(std::span<std::uint8_t> out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends the sizeof(T) bytes of `value` to `out`.
template <std::integral T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace base
