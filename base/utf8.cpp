/*
 * Reads, repairs, trims and quotes byte strings as UTF-8. One strict decoder, char_length, judges
 * the bytes at an index: validation and the lossy copy reach it through next_ill_formed, while the
 * unit list, trimming and white-space removal call it directly. The lossy copy also needs
 * bad_length to know how far to skip. quote_text and utf8_prefix look at single bytes and do not
 * validate.
 */
#include "base/utf8.hpp"

#include <charconv>
#include <cstdint>

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed character at text[i], or 0 when none starts there. `surrogate` is set
// when the bytes are a three-byte encoding of a UTF-16 surrogate (ill-formed, but one unit).
std::size_t char_length(std::string_view text, std::size_t i, bool& surrogate, char32_t* code = nullptr) {
  surrogate = false;
  const auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  const std::size_t left = text.size() - i;
  const unsigned b0 = at(i);
  // The bound is tested before the read, so a sequence cut off by the end of the text counts as
  // ill-formed instead of reading past it.
  const auto cont = [&](std::size_t k) { return k < left && (at(i + k) & 0xC0u) == 0x80u; };
  if (b0 < 0x80) {
    if (code) *code = b0;
    return 1;
  }
  // C0 and C1 are left out because they could only encode values below 0x80, which fit in one
  // byte. Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    if (code) *code = ((b0 & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned b1 = at(i + 1);
    // Overlong: E0 9F BF would give 0x7FF, which fits in two bytes.
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    // ED A0 80 would give 0xD800, the first surrogate; the flag lets the caller treat all three
    // bytes as one unit.
    if (b0 == 0xED && b1 >= 0xA0) {
      surrogate = true;
      return 0;
    }
    if (code) *code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned b1 = at(i + 1);
    // The second byte sets both limits: F0 8F BF BF would give 0xFFFF, which fits in three bytes,
    // and F4 90 80 80 would give 0x110000, past the last code point.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    if (code) {
      *code = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((at(i + 2) & 0x3Fu) << 6) | (at(i + 3) & 0x3Fu);
    }
    return 4;
  }
  return 0;
}

// Length of the maximal ill-formed subpart starting at text[i] (at least 1).
std::size_t bad_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  const unsigned b0 = at(i);
  std::size_t need = 0;
  // Limits for the second byte only, matching what char_length rejects; later bytes may be any
  // continuation byte.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need && i + n < text.size(); ++k) {
    const unsigned b = at(i + n);
    // Stops at the first byte that cannot continue the sequence: E2 82 41 gives 2, E0 80 gives 1.
    if (k == 0 ? (b < lo || b > hi) : (b & 0xC0u) != 0x80u) break;
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

namespace {

// Index of the first ill-formed part at or after `from`, or text.size(); `surrogate` tells whether
// that part is an encoded surrogate (three bytes).
std::size_t next_ill_formed(std::string_view text, std::size_t from, bool& surrogate) {
  std::size_t i = from;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = char_length(text, i, surrogate);
    // `surrogate` was just set for this index. When the result is text.size() the flag may be left
    // from an earlier call, so read it only after checking the result.
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  bool surrogate = false;
  return next_ill_formed(text, 0, surrogate) == text.size();
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The units are views into `text`, which must outlive them.
std::vector<Utf8Unit> utf8_units(std::string_view text) {
  std::vector<Utf8Unit> out;
  for (std::size_t i = 0; i < text.size();) {
    bool surrogate = false;
    char32_t code = 0;
    const std::size_t n = char_length(text, i, surrogate, &code);
    if (n == 0) {
      // Steps one byte at a time, so an encoded surrogate yields three units here, unlike in
      // append_utf8_lossy.
      out.push_back({text.substr(i, 1), static_cast<unsigned char>(text[i]), false});
      ++i;
    } else {
      out.push_back({text.substr(i, n), code, true});
      i += n;
    }
  }
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view text) {
  bool surrogate = false;
  // `run` is the start of the bytes not yet copied; each turn copies the good stretch before the
  // bad part.
  std::size_t run = 0;
  for (std::size_t bad = next_ill_formed(text, 0, surrogate); bad < text.size();
       bad = next_ill_formed(text, run, surrogate)) {
    out.append(text.substr(run, bad - run));
    out.append(kReplacement);
    // bad_length would stop after the ED of a surrogate and lead to three replacements. Example:
    // 61 ED A0 80 62 has bad = 1 and run = 4, giving "a", one U+FFFD, "b".
    run = bad + (surrogate ? 3 : bad_length(text, bad));
  }
  out.append(text.substr(run));
}

std::string_view trim_unicode_whitespace(std::string_view text, bool also_nul) {
  const auto is_space = [also_nul](char32_t c) { return is_white_space(c) || (also_nul && c == 0); };
  // Leading: decode forward.
  std::size_t start = 0;
  bool surrogate = false;
  while (start < text.size()) {
    char32_t c = 0;
    const std::size_t n = char_length(text, start, surrogate, &c);
    if (n == 0 || !is_space(c)) break;
    start += n;
  }
  // Trailing: find the start of each last character and test it.
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over at most three continuation bytes, as a character has at most four bytes, and
    // never before `start`.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0u) == 0x80u && end - begin < 4)
      --begin;
    char32_t c = 0;
    const std::size_t n = char_length(text, begin, surrogate, &c);
    // The character must end exactly at `end`. With "a", a space and a stray 80, begin lands on
    // the space and n is 1, not 2, so trimming stops and the stray byte stays.
    if (n != end - begin || !is_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string remove_unicode_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool surrogate = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = char_length(text, i, surrogate, &c);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    if (!is_white_space(c)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Bytes from 0x80 up pass unchanged, which keeps multi-byte characters whole. The value
        // has at most two hex digits, so to_chars always fits in buf.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += "}";
        } else {
          out += ch;
        }
    }
  }
  out += "\"";
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // max_bytes is below the size here, so text[cut] exists. Example: 61 C3 A9 cut at 2 finds A9, a
  // continuation byte, and moves back to C3, leaving "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return text.substr(0, cut);
}

std::string_view trimmed_prefix(std::string_view text, std::size_t max_bytes) {
  // Trimming comes first so that leading white space does not use up max_bytes.
  return utf8_prefix(trim_unicode_whitespace(text), max_bytes);
}

std::string text_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The ellipsis comes on top of max_bytes, so the result can be longer than the limit.
  return std::string(utf8_prefix(text, max_bytes)) + "\u2026";
}

}  // namespace base
