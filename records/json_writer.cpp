// The three written forms: compact and pretty text (declared key order) and JSON values (sorted
// keys), with the number and string rules every form shares.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "records/record.hpp"

namespace records {

using nlohmann::json;

namespace {

// Shortest round-trip digits of a finite value laid out without needless exponents: "12.5",
// "3.0", "0.001", "1e16", "1.5e-7". `max_fixed` is the largest decimal exponent written in fixed
// notation (16 for doubles, 13 for floats), `min_fixed` the smallest (-5 and -6).
template <class F>
void append_number(std::string& out, F value, int max_fixed, int min_fixed) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // value = 0.d1d2...dn * 10^kk
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  if (kk >= length && kk <= max_fixed) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_fixed) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > min_fixed && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Bytes a character adds when escaped: 1 for the backslash pairs, 5 for \u00XX, else 0.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[static_cast<std::size_t>(c)] = 5;
  for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[static_cast<unsigned char>(c)] = 1;
  return extra;
}();

// Extra bytes the escaped form of `text` needs; `high` is set when a byte is not ASCII.
std::size_t escape_extra(std::string_view text, bool& high) {
  std::size_t extra = 0;
  unsigned char any = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    extra += kEscapeExtra[c];
    any |= c;
  }
  high = (any & 0x80) != 0;
  return extra;
}

// Writes the escaped form of `text` at `p`, which has room for it; returns the end. `any` gathers
// every byte, so that the caller sees whether one was not ASCII.
char* write_escaped(char* p, std::string_view text, unsigned char& any) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    any |= c;
    if (kEscapeExtra[c] == 0) {
      *p++ = ch;
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kDigits[c >> 4];
        *p++ = kDigits[c & 0xF];
    }
  }
  return p;
}

// Texts up to this size are escaped in one pass into room for the worst case (six bytes a byte);
// longer ones are measured first, so that the room taken stays their escaped size.
constexpr std::size_t kOnePassEscapeLimit = std::size_t{256} << 10;

// Appends `text`, well-formed, as a JSON string of its escaped size, `extra` bytes longer than it.
void append_measured(std::string& out, std::string_view text, std::size_t extra) {
  const std::size_t at = out.size();
  out.resize(at + text.size() + extra + 2);
  char* p = out.data() + at;
  unsigned char any = 0;
  *p++ = '"';
  p = write_escaped(p, text, any);
  *p = '"';
}

// Appends `text` as a JSON string, written once into its final place: a push body is escaped
// whole as the message's body string, and appending it piece by piece between its many quotes
// cost more than the writing of the body itself. Ill-formed UTF-8 is written repaired.
void append_escaped(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  bool high = false;
  if (text.size() <= kOnePassEscapeLimit) {
    unsigned char any = 0;
    out.resize_and_overwrite(at + 6 * text.size() + 2, [&](char* data, std::size_t) {
      char* p = data + at;
      *p++ = '"';
      p = write_escaped(p, text, any);
      *p++ = '"';
      return static_cast<std::size_t>(p - data);
    });
    high = (any & 0x80) != 0;
    if (!high || base::is_valid_utf8(text)) return;
    out.resize(at);
  } else {
    const std::size_t extra = escape_extra(text, high);
    if (!high || base::is_valid_utf8(text)) return append_measured(out, text, extra);
  }
  std::string repaired;
  base::append_utf8_lossy(repaired, text);
  append_measured(out, repaired, escape_extra(repaired, high));
}

// Writes a JSON value into any Writer, members in the value's (sorted) order.
void write_json(Writer& w, const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case json::value_t::number_integer:
      w.signed_integer(v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      w.unsigned_integer(v.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      w.number(v.get<double>());
      break;
    case json::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case json::value_t::array:
      w.begin_array();
      for (const json& item : v) write_json(w, item);
      w.end_array();
      break;
    case json::value_t::object:
      w.begin_object();
      for (const auto& [k, item] : v.get_ref<const json::object_t&>()) {
        w.key(k);
        write_json(w, item);
      }
      w.end_object();
      break;
    default:
      w.null();
      break;  // null, discarded, binary
  }
}

class TextWriter final : public Writer {
 public:
  // Writes into `out` (cleared first), so that a caller may reuse one buffer's capacity.
  TextWriter(bool pretty, std::string& out) : pretty_(pretty), out_(out) { out_.clear(); }

  void null() override { scalar("null"); }
  void boolean(bool v) override { scalar(v ? "true" : "false"); }
  void unsigned_integer(std::uint64_t v) override {
    before_value();
    append_integer(v);
  }
  void signed_integer(std::int64_t v) override {
    before_value();
    append_integer(v);
  }
  void number(double v) override {
    if (!std::isfinite(v)) return null();
    before_value();
    append_number(out_, v, 16, -5);
  }
  void number32(float v) override {
    if (!std::isfinite(v)) return null();
    before_value();
    append_number(out_, v, 13, -6);
  }
  void string(std::string_view v) override {
    before_value();
    append_escaped(out_, v);
  }
  void raw(const json& v) override { write_json(*this, v); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void begin_object() override { open('{'); }
  void key(std::string_view k) override {
    next_line();
    append_escaped(out_, k);
    if (pretty_) {
      out_.append(": ", 2);
    } else {
      out_ += ':';
    }
    after_key_ = true;
  }
  void end_object() override { close('}'); }

 private:
  void scalar(std::string_view text) {
    before_value();
    out_ += text;
  }
  template <class I>
  void append_integer(I v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, static_cast<std::size_t>(r.ptr - digits));
  }
  // Separator and indentation before an array element; nothing after a key.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!counts_.empty()) next_line();
  }
  void next_line() {
    if (counts_.back()++ > 0) out_ += ',';
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * counts_.size(), ' ');
    }
  }
  void open(char c) {
    before_value();
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    const std::size_t n = counts_.back();
    counts_.pop_back();
    if (pretty_ && n > 0) {
      out_ += '\n';
      out_.append(2 * counts_.size(), ' ');
    }
    out_ += c;
  }

  bool pretty_;
  bool after_key_ = false;
  std::vector<std::size_t> counts_;  // members or elements written per open container
  std::string& out_;
};

// Text is first written into a buffer kept per thread, then copied out once at its final size:
// growing a fresh string by doubling costs more than the writing itself for large documents.
template <class F>
std::string write_buffered(bool pretty, F body) {
  thread_local std::string buffer;
  TextWriter w(pretty, buffer);
  body(w);
  std::string out(buffer);
  if (buffer.capacity() > (std::size_t{16} << 20)) std::string().swap(buffer);  // keep at most 16 MiB
  return out;
}

class ValueWriter final : public Writer {
 public:
  json take() { return std::move(root_); }

  void null() override { slot() = nullptr; }
  void boolean(bool v) override { slot() = v; }
  void unsigned_integer(std::uint64_t v) override { slot() = v; }
  void signed_integer(std::int64_t v) override { slot() = v; }
  void number(double v) override {
    if (std::isfinite(v)) {
      slot() = v;
    } else {
      slot() = nullptr;
    }
  }
  void number32(float v) override {
    if (!std::isfinite(v)) return null();
    // The double nearest to the float's shortest decimal, so that the value prints as that decimal.
    std::string text;
    append_number(text, v, 13, -6);
    slot() = std::strtod(text.c_str(), nullptr);
  }
  void string(std::string_view v) override {
    if (base::is_valid_utf8(v)) {
      slot() = std::string(v);
    } else {
      std::string repaired;
      base::append_utf8_lossy(repaired, v);
      slot() = std::move(repaired);
    }
  }
  void raw(const json& v) override { slot() = v; }
  void begin_array() override {
    json& s = slot();
    s = json::array();
    stack_.push_back(&s);
  }
  void end_array() override { stack_.pop_back(); }
  void begin_object() override {
    json& s = slot();
    s = json::object();
    stack_.push_back(&s);
  }
  void key(std::string_view k) override { key_.assign(k); }
  void end_object() override { stack_.pop_back(); }

 private:
  json& slot() {
    if (stack_.empty()) return root_;
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return top.back();
    }
    return top[key_];
  }

  json root_;
  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

namespace detail {

std::string write_text(bool pretty, void (*write)(Writer&, const void*), const void* in) {
  return write_buffered(pretty, [&](Writer& w) { write(w, in); });
}

json write_json_value(void (*write)(Writer&, const void*), const void* in) {
  ValueWriter w;
  write(w, in);
  return w.take();
}

}  // namespace detail

std::string dump_compact(const json& value) {
  return write_buffered(false, [&](Writer& w) { write_json(w, value); });
}

std::string dump_pretty(const json& value) {
  return write_buffered(true, [&](Writer& w) { write_json(w, value); });
}

}  // namespace records
