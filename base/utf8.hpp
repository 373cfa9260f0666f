// UTF-8 text helpers: validation, lossy repair of ill-formed text, trimming of Unicode white
// space, and the quoting of user-given names in error texts. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate code points,
// nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// One unit of a text read as UTF-8: a well-formed character with its code point, or a single byte
// that starts none (its `code` is the byte's value). The units cover the text in order.
struct Utf8Unit {
  std::string_view bytes;
  char32_t code = 0;
  bool well_formed = true;
};
std::vector<Utf8Unit> utf8_units(std::string_view text);

// Appends `text` to `out`, replacing every ill-formed part by U+FFFD: a UTF-16 surrogate encoded
// in three bytes (as a native file name may carry one) becomes one U+FFFD, any other ill-formed
// sequence one U+FFFD per maximal ill-formed subpart. Well-formed characters are copied unchanged.
void append_utf8_lossy(std::string& out, std::string_view text);

// `text` without Unicode white space (White_Space property) at either end, and without NUL
// characters too when `also_nul`. Bytes that are not UTF-8 are never removed.
std::string_view trim_unicode_whitespace(std::string_view text, bool also_nul = false);

// `text` with every Unicode white-space character removed, wherever it stands. Bytes that are not
// UTF-8 are kept.
std::string remove_unicode_whitespace(std::string_view text);

// The longest front part of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence (a cut never leaves a lead byte without its continuation bytes).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `text` without Unicode white space at either end, then cut to its utf8_prefix of `max_bytes`:
// the rule for the names a user gives (a prop's, a show network's).
std::string_view trimmed_prefix(std::string_view text, std::size_t max_bytes);

// How error texts quote what another party sent: `text` unchanged when it has at most
// kExcerptBytes bytes, else its UTF-8 prefix of that many bytes followed by "…".
inline constexpr std::size_t kExcerptBytes = 200;
std::string text_excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

// `text` in double quotes with quotes, backslashes and control characters escaped by a backslash
// (\", \\, \n, \r, \t, \0, and \u{1b} for the others), as error texts show user-given names.
std::string quote_text(std::string_view text);

}  // namespace base
