#include "library/index_file.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <optional>

namespace library {

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
  return pos;
}

// The end of the JSON value starting at `pos`: the offset of the ',' or ']' that closes it at the
// array's own level, or none when the text ends inside it.
std::optional<std::size_t> value_end(std::string_view text, std::size_t pos) {
  std::size_t depth = 0;
  bool in_string = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (in_string) {
      if (c == '\\') {
        ++pos;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return pos;
        --depth;
        break;
      case ',':
        if (depth == 0) return pos;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// The line and column (as the records reader counts them) of offset `at`, for errors of an
// element read on its own.
records::ReadError shift(records::ReadError error, std::string_view text, std::size_t at) {
  if (error.line == 0) return error;
  const std::string_view before = text.substr(0, at);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  if (error.line == 1) {
    const std::size_t newline = before.rfind('\n');
    error.column += newline == std::string_view::npos ? at : at - newline - 1;
  }
  error.line += lines;
  return error;
}

std::string entry_problem(std::size_t index, const std::string& why) {
  return "entry " + std::to_string(index + 1) + ": " + why;
}

void keep(IndexRead& out, std::size_t index, ShowEntry entry) {
  if (!is_library_id(entry.id)) {
    out.problems.push_back(entry_problem(index, "invalid library id " + base::quote_text(entry.id)));
    return;
  }
  out.entries.push_back(std::move(entry));
}

// Text that is not JSON as a whole: if it opens an array, the elements that stand complete are
// read one by one.
void salvage(std::string_view text, const records::ReadError& whole, IndexRead& out) {
  std::size_t pos = skip_space(text, 0);
  if (pos >= text.size() || text[pos] != '[') {
    out.problems.push_back("not a JSON array: " + whole.message());
    return;
  }
  ++pos;
  for (std::size_t index = 0;; ++index) {
    pos = skip_space(text, pos);
    if (pos < text.size() && text[pos] == ']' && index == 0) break;
    const std::optional<std::size_t> end = value_end(text, pos);
    if (!end) {
      out.problems.push_back(entry_problem(index, "the file ends inside it: " + whole.message()));
      return;
    }
    auto entry = records::read_text<ShowEntry>(text.substr(pos, *end - pos));
    if (entry) {
      keep(out, index, std::move(*entry));
    } else {
      out.problems.push_back(entry_problem(index, shift(entry.error(), text, pos).message()));
    }
    pos = *end + 1;
    if (text[*end] == ']') break;
  }
  if (skip_space(text, pos) != text.size()) out.problems.push_back(whole.message());
}

}  // namespace

bool is_library_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return base::hex_digit(c) >= 0; });
}

IndexRead read_index_text(std::string_view text) {
  IndexRead out;
  auto doc = records::TextDoc::parse(text);
  if (!doc) {
    salvage(text, doc.error(), out);
    return out;
  }
  const records::Cursor root = doc->root();
  if (root.kind() != records::Cursor::Kind::array) {
    out.problems.push_back(root.invalid_type("a JSON array of ShowEntry").message());
    return out;
  }
  for (std::size_t i = 0; i < root.size(); ++i) {
    auto entry = records::read_cursor<ShowEntry>(root.element(i));
    if (entry) {
      keep(out, i, std::move(*entry));
    } else {
      out.problems.push_back(entry_problem(i, entry.error().message()));
    }
  }
  return out;
}

std::string index_file_text(const std::vector<ShowEntry>& entries) {
  return records::to_pretty(entries);
}

}  // namespace library
