// Little-endian readers and the integer helpers every part of the render core shares.
// Freestanding: nothing here touches the standard library beyond fixed-width integers.
#pragma once

#include <stdint.h>

// ---- Little-endian reads from a blob that has already been bounds-checked ----------------------

constexpr uint16_t lf_rd16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint32_t lf_rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Two's-complement reinterpretation (well defined since C++20).
constexpr int32_t lf_rdi32(const uint8_t* p) {
  return static_cast<int32_t>(lf_rd32(p));
}

// ---- Small integer helpers ------------------------------------------------------------------

template <typename T>
constexpr T lf_min(T a, T b) {
  return b < a ? b : a;
}

template <typename T>
constexpr T lf_max(T a, T b) {
  return a < b ? b : a;
}

template <typename T>
constexpr T lf_clamp(T v, T lo, T hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}

// U0.16 (65535 = 1.0) widened to a Q16 weight (65536 = 1.0): 65535 becomes exactly 65536.
constexpr int64_t lf_widen_u016(uint32_t v) {
  return (static_cast<int64_t>(v) * 65537 + 32768) >> 16;
}

// Rounded product of a Q16 weight and a Q16 factor: (w * c + 32768) >> 16, arithmetic shift.
constexpr int64_t lf_mul_q16(int64_t w, int64_t c) {
  return (w * c + 32768) >> 16;
}

// A 64-bit intermediate cut to i32 (modular, well defined since C++20).
constexpr int32_t lf_to_i32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}
