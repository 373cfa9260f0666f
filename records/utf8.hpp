// Small UTF-8 text helpers shared by the record writers and the shared helpers: lossy repair of
// ill-formed UTF-8 and trimming of Unicode white space. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace records {

// True when `text` is well-formed UTF-8 (no surrogate code points, no overlong forms).
bool is_valid_utf8(std::string_view text);

// Appends `text` to `out`, replacing every ill-formed part by U+FFFD: a UTF-16 surrogate encoded
// in three bytes (as a native file name may carry one) becomes one U+FFFD, any other ill-formed
// sequence one U+FFFD per maximal ill-formed subpart. Well-formed characters are copied unchanged.
void append_utf8_lossy(std::string& out, std::string_view text);

// `text` without Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` in double quotes with quotes, backslashes and control characters escaped by a backslash
// (\", \\, \n, \r, \t, \0, and \u{1b} for the others), as error texts show user-given names.
std::string quote_text(std::string_view text);

}  // namespace records
