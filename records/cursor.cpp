// Cursor over a JSON value or over parsed text, the SAX-driven text parser, and parse_json.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "records/record.hpp"
#include "records/text_nodes.hpp"

namespace records {

using detail::CursorAccess;
using detail::TextMember;
using detail::TextNode;
using detail::TextNodes;
using nlohmann::json;

std::string ReadError::message() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ReadError TextNodes::error_at(std::size_t offset, std::string description) const {
  // substr throws for a start past the end and the counts below assume real text, so an offset
  // beyond the text is taken as its end.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return ReadError{std::move(description), line, column};
}

namespace {

// ---- Reading through nlohmann's SAX interface, with positions ----------------------------------

// An input iterator over the text that publishes how far the parser has read, so that each SAX
// event can be given the offset where its token ended.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies carry the same `shared` pointer, so whichever copy the parser advances, the progress
  // lands in the one Positions object. It is published on increment only, so building or comparing
  // iterators moves nothing.
  TrackingIterator(const char* p, const char** shared) : p_(p), shared_(shared) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *shared_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  const char** shared_;
};

// Covers every byte a JSON number can contain, so a byte outside this set just before the read
// position cannot belong to the number.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The description part of one of nlohmann's parse-error messages (without its code and position).
std::string parse_error_description(const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  if (what.starts_with("[json.exception.")) {
    const std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    const std::size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

constexpr std::string_view kRecursionLimit = kDepthLimitText;

// Shared position bookkeeping of the two SAX handlers below.
class Positions {
 public:
  explicit Positions(std::string_view text) : begin_(text.data()), read_(text.data()), text_(text) {}
  const char** shared() { return &read_; }
  std::size_t consumed() const { return static_cast<std::size_t>(read_ - begin_); }
  // After a number the lexer has read one byte past it (unless the text ended there).
  std::size_t number_end() const {
    // In "[12,3]" the lexer has read 4 bytes when it reports 12; byte 3 is the comma, so the
    // number ends at 3. For the bare text "12" the last byte read is a digit and the end stays 2.
    std::size_t end = consumed();
    if (end > 0 && !is_number_byte(text_[end - 1])) --end;
    return end;
  }

 private:
  const char* begin_;
  const char* read_;
  std::string_view text_;
};

// Turns the SAX events into flat arrays that refer to each other by index. A container's children
// must lie side by side in `elements` or `members`, yet nested containers finish first, so child
// ids wait in a scratch stack until their container closes.
class NodeBuilder {
 public:
  NodeBuilder(TextNodes& doc, Positions& pos) : doc_(doc), pos_(pos) {}

  bool null() { return add(TextNode{Cursor::Kind::null, end()}); }
  bool boolean(bool b) {
    TextNode n{Cursor::Kind::boolean, end()};
    n.v.boolean = b;
    return add(n);
  }
  bool number_integer(std::int64_t i) {
    // Keeps negative_integer for values below zero: "-0" arrives here as 0 and is stored as an
    // unsigned 0, so readers need not expect a non-negative value under the negative kind.
    TextNode n{i < 0 ? Cursor::Kind::negative_integer : Cursor::Kind::unsigned_integer, number_end()};
    if (i < 0) {
      n.v.negative_integer = i;
    } else {
      n.v.unsigned_integer = static_cast<std::uint64_t>(i);
    }
    return add(n);
  }
  bool number_unsigned(std::uint64_t u) {
    TextNode n{Cursor::Kind::unsigned_integer, number_end()};
    n.v.unsigned_integer = u;
    return add(n);
  }
  bool number_float(double d, const std::string&) {
    TextNode n{Cursor::Kind::floating, number_end()};
    n.v.floating = d;
    return add(n);
  }
  bool string(std::string& s) {
    TextNode n{Cursor::Kind::string, end()};
    // The node stores an offset and a length rather than a pointer, because `chars` may move as it
    // grows.
    n.first = static_cast<std::uint32_t>(doc_.chars.size());
    n.count = static_cast<std::uint32_t>(s.size());
    doc_.chars.append(s);
    return add(n);
  }
  bool binary(json::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Cursor::Kind::object); }
  bool key(std::string& k) {
    // The value is not known yet, so the member waits in pending_ with a value of 0 until attach()
    // fills in the node id of the value that follows.
    pending_ = TextMember{static_cast<std::uint32_t>(doc_.chars.size()), static_cast<std::uint32_t>(k.size()),
                          end(), 0};
    doc_.chars.append(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Cursor::Kind::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // Keeps the first error; returning false makes the parser stop.
    if (!error_) error_ = doc_.error_at(position, parse_error_description(ex));
    return false;
  }

  // Call once: the optional stays engaged after the move, with a moved-from error inside.
  std::optional<ReadError> take_error() { return std::move(error_); }

 private:
  struct Frame {
    std::uint32_t node;
    // An index into element_scratch_ for an array and into member_scratch_ for an object; the
    // container's own children start there.
    std::size_t scratch_start;
  };

  std::uint32_t end() const { return static_cast<std::uint32_t>(pos_.consumed()); }
  std::uint32_t number_end() const { return static_cast<std::uint32_t>(pos_.number_end()); }

  bool add(const TextNode& n) {
    const auto id = static_cast<std::uint32_t>(doc_.nodes.size());
    doc_.nodes.push_back(n);
    attach(id);
    return true;
  }

  // Records a new node under the innermost open container. It must run before that node's own
  // frame is pushed, or a container would become its own child.
  void attach(std::uint32_t id) {
    if (frames_.empty()) return;  // the root
    const TextNode& parent = doc_.nodes[frames_.back().node];
    if (parent.kind == Cursor::Kind::array) {
      element_scratch_.push_back(id);
    } else {
      pending_.value = id;
      member_scratch_.push_back(pending_);
    }
  }

  bool open(Cursor::Kind kind) {
    // Up to kMaxDepth containers may be open at once; the bracket that would open one more is
    // refused, with the error placed at that bracket.
    if (frames_.size() >= kMaxDepth) {
      error_ = doc_.error_at(pos_.consumed(), std::string(kRecursionLimit));
      return false;
    }
    const auto id = static_cast<std::uint32_t>(doc_.nodes.size());
    // The node is stored before its children, which makes the root node 0. Its end, first and
    // count are filled in by close().
    doc_.nodes.push_back(TextNode{kind, 0});
    // Comes before the frame is made for two reasons: scratch_start must lie past this container's
    // own id, which belongs to the parent, and pending_ must be used before a key inside this
    // container overwrites it.
    attach(id);
    frames_.push_back(
        Frame{id, kind == Cursor::Kind::array ? element_scratch_.size() : member_scratch_.size()});
    return true;
  }

  // Moves the finished children from the scratch stack into the final array. For [1,[2,3]] the ids
  // are 0 outer, 1, 2 inner, 3, 4. The scratch reaches {1,2,3,4}; the inner close moves {3,4} out
  // with first 0 and count 2, and the outer close moves {1,2} with first 2 and count 2.
  bool close() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    TextNode& n = doc_.nodes[frame.node];
    n.end = end();
    if (n.kind == Cursor::Kind::array) {
      // Taken before the insert, while the size is still the index where the first child will
      // land.
      n.first = static_cast<std::uint32_t>(doc_.elements.size());
      n.count = static_cast<std::uint32_t>(element_scratch_.size() - frame.scratch_start);
      doc_.elements.insert(doc_.elements.end(),
                           element_scratch_.begin() + static_cast<std::ptrdiff_t>(frame.scratch_start),
                           element_scratch_.end());
      // Drops this container's children and leaves those of the enclosing containers, which are
      // still being gathered.
      element_scratch_.resize(frame.scratch_start);
    } else {
      n.first = static_cast<std::uint32_t>(doc_.members.size());
      n.count = static_cast<std::uint32_t>(member_scratch_.size() - frame.scratch_start);
      doc_.members.insert(doc_.members.end(),
                          member_scratch_.begin() + static_cast<std::ptrdiff_t>(frame.scratch_start),
                          member_scratch_.end());
      member_scratch_.resize(frame.scratch_start);
    }
    return true;
  }

  TextNodes& doc_;
  Positions& pos_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> element_scratch_;
  std::vector<TextMember> member_scratch_;
  TextMember pending_;
  std::optional<ReadError> error_;
};

// nlohmann's own DOM builder (a key given twice keeps the later member), with the depth limit and
// positions added.
class ValueBuilder {
 public:
  // The DOM parser writes straight into `result`, so that must outlive this builder and holds a
  // partial value after a failure. `where` serves only to turn offsets into lines and columns.
  ValueBuilder(json& result, TextNodes& where, Positions& pos)
      : dom_(result, false), where_(where), pos_(pos) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(std::int64_t i) { return dom_.number_integer(i); }
  bool number_unsigned(std::uint64_t u) { return dom_.number_unsigned(u); }
  bool number_float(double d, const std::string& s) { return dom_.number_float(d, s); }
  bool string(std::string& s) { return dom_.string(s); }
  bool binary(json::binary_t&) { return false; }
  // The depth is checked first, so a refused container never reaches the DOM parser; the count
  // goes down again in end_object and end_array.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The error is recorded here and not passed on to dom_, so both handlers report syntax errors
    // in the same form.
    if (!error_) error_ = where_.error_at(position, parse_error_description(ex));
    return false;
  }
  std::optional<ReadError> take_error() { return std::move(error_); }

 private:
  bool deeper() {
    if (depth_ >= kMaxDepth) {
      error_ = where_.error_at(pos_.consumed(), std::string(kRecursionLimit));
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  TextNodes& where_;
  Positions& pos_;
  std::size_t depth_ = 0;
  std::optional<ReadError> error_;
};

// Drives one handler over the whole text. `pos` must be the object the handler was built with,
// since the iterators publish their progress there and the handler reads its offsets from it.
template <class Handler>
std::optional<ReadError> run_sax(std::string_view text, Positions& pos, Handler& handler,
                                 const TextNodes& where) {
  TrackingIterator first(text.data(), pos.shared());
  TrackingIterator last(text.data() + text.size(), pos.shared());
  bool ok = false;
  try {
    // The last two arguments are strict, which rejects anything but whitespace after the value,
    // and ignore_comments, which is off, so comments are syntax errors.
    ok = json::sax_parse(first, last, &handler, json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {  // allocation failure and the like: never leaves the module
    return where.error_at(pos.consumed(), ex.what());
  }
  if (ok) return std::nullopt;
  // The handler's own error is the precise one; the general text below covers a handler that
  // stopped the parser without recording any.
  if (auto e = handler.take_error()) return e;
  return where.error_at(pos.consumed(), "invalid JSON text");
}

// Offsets, lengths and node ids are kept in 32 bits. Each value takes at least one byte of text,
// so a text below 2^32 bytes keeps all the narrowing casts in NodeBuilder exact.
constexpr std::size_t kMaxText = 0xFFFFFFF0u;

}  // namespace

// ---- TextDoc -----------------------------------------------------------------------------------

TextDoc::TextDoc(std::unique_ptr<TextNodes> nodes) : nodes_(std::move(nodes)) {}
// Defaulted here, where TextNodes is complete, since deleting it through the unique_ptr needs its
// definition. A move hands over the pointer and leaves the TextNodes in place, so cursors taken
// earlier stay valid as long as the new owner lives.
TextDoc::TextDoc(TextDoc&&) noexcept = default;
TextDoc& TextDoc::operator=(TextDoc&&) noexcept = default;
TextDoc::~TextDoc() = default;

// Node 0 is the root because the first event of a parse, a scalar or an opening bracket, adds the
// first node, and parse() returns a document only on success. The cursor does not own the nodes
// and must not outlive them.
Cursor TextDoc::root() const {
  return CursorAccess::make(nodes_.get(), 0);
}

std::expected<TextDoc, ReadError> TextDoc::parse(std::string_view text) {
  auto nodes = std::make_unique<TextNodes>();
  // Kept beyond the parse, because Cursor::error works out line and column from it when a reader
  // later rejects a value.
  nodes->text = text;
  if (text.size() > kMaxText) return std::unexpected(ReadError{"JSON text too large"});
  // A starting guess of one node per eight bytes, such as 14 for 80 bytes; the vector still grows
  // when a text is denser.
  nodes->nodes.reserve(text.size() / 8 + 4);
  Positions pos(text);
  NodeBuilder builder(*nodes, pos);
  if (auto error = run_sax(text, pos, builder, *nodes)) return std::unexpected(std::move(*error));
  return TextDoc(std::move(nodes));
}

// Unlike TextDoc::parse this yields an ordinary json value: positions are gone once it returns,
// and of a key given twice the later member is kept.
std::expected<json, ReadError> parse_json(std::string_view text) {
  TextNodes where;  // only for positions
  where.text = text;
  json result;
  Positions pos(text);
  ValueBuilder builder(result, where, pos);
  if (auto error = run_sax(text, pos, builder, where)) return std::unexpected(std::move(*error));
  return result;
}

// ---- Cursor ------------------------------------------------------------------------------------

namespace {

// Call only for a cursor over parsed text; a cursor over a json value has no node.
const TextNode& node_of(const Cursor& c) {
  return CursorAccess::doc(c)->nodes[CursorAccess::node(c)];
}

// A float as it appears in error texts: shortest round-trip digits, no exponent, ".0" when whole.
std::string float_text(double d) {
  // NaN and the infinities are handled first, since to_chars would write them without a point and
  // they would gain a ".0" below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // The longest fixed form of a double, a tiny negative number with its leading zeros, stays under
  // 330 characters, so the conversion cannot run out of room and r.ec is not looked at. 1e21 gives
  // "1000000000000000000000.0" and 0.5 gives "0.5".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// A non-null doc_ means the cursor stands on a text node; otherwise it stands on *value_. The
// other accessors choose the same way.
Cursor::Kind Cursor::kind() const {
  if (doc_) return node_of(*this).kind;
  switch (value_->type()) {
    case json::value_t::boolean:
      return Kind::boolean;
    case json::value_t::number_integer:
      // A json built from a signed 5 is stored as number_integer though it is not negative. Going
      // by the sign gives it the same kind as a 5 read from text.
      return value_->get_ref<const json::number_integer_t&>() < 0 ? Kind::negative_integer
                                                                  : Kind::unsigned_integer;
    case json::value_t::number_unsigned:
      return Kind::unsigned_integer;
    case json::value_t::number_float:
      return Kind::floating;
    case json::value_t::string:
      return Kind::string;
    case json::value_t::array:
      return Kind::array;
    case json::value_t::object:
      return Kind::object;
    default:
      return Kind::null;  // null, discarded; binary never comes from JSON
  }
}

// Check kind() first: over text the field is read without a check, while a json value of another
// type throws.
bool Cursor::boolean() const {
  return doc_ ? node_of(*this).v.boolean : value_->get<bool>();
}

std::uint64_t Cursor::unsigned_integer() const {
  if (doc_) return node_of(*this).v.unsigned_integer;
  // get_ref throws unless the stored type matches exactly, so the unsigned and signed forms are
  // fetched separately. The cast below is exact for a value whose kind() is unsigned_integer.
  if (value_->is_number_unsigned()) return value_->get_ref<const json::number_unsigned_t&>();
  return static_cast<std::uint64_t>(value_->get_ref<const json::number_integer_t&>());
}

std::int64_t Cursor::negative_integer() const {
  return doc_ ? node_of(*this).v.negative_integer : value_->get_ref<const json::number_integer_t&>();
}

// Accepts the three numeric kinds and gives 0 for others, so a caller that must tell them apart
// checks kind(). Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Cursor::number() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(unsigned_integer());
    case Kind::negative_integer:
      return static_cast<double>(negative_integer());
    case Kind::floating:
      return doc_ ? node_of(*this).v.floating : value_->get_ref<const json::number_float_t&>();
    default:
      return 0;
  }
}

std::string_view Cursor::string() const {
  if (doc_) {
    const TextNode& n = node_of(*this);
    return doc_->string_at(n.first, n.count);
  }
  return value_->get_ref<const json::string_t&>();
}

std::size_t Cursor::size() const {
  if (doc_) {
    const TextNode& n = node_of(*this);
    // A string node uses `count` for its length in bytes, so the kind decides whether it is a
    // number of children.
    return n.kind == Kind::array || n.kind == Kind::object ? n.count : 0;
  }
  return value_->is_array() || value_->is_object() ? value_->size() : 0;
}

// The cursor must be on an array and `index` below size(); neither is checked here. Over text,
// `first` plus the index finds an entry in `elements`, which in turn holds the child's node id.
Cursor Cursor::element(std::size_t index) const {
  if (doc_) return Cursor(doc_, doc_->elements[node_of(*this).first + index]);
  return Cursor((*value_)[index]);
}

// Over text the members come in text order with repeated keys kept, so a reader can notice
// duplicates: {"b":1,"a":2,"b":3} gives b, a, b. Over a json value they come sorted by key, each
// key once. Anything but an object gives an empty list.
std::vector<std::pair<std::string_view, Cursor>> Cursor::members() const {
  std::vector<std::pair<std::string_view, Cursor>> out;
  if (kind() != Kind::object) return out;
  if (doc_) {
    const TextNode& n = node_of(*this);
    out.reserve(n.count);
    for (std::uint32_t i = 0; i < n.count; ++i) {
      const TextMember& m = doc_->members[n.first + i];
      out.emplace_back(doc_->string_at(m.key_first, m.key_length), Cursor(doc_, m.value));
    }
    return out;
  }
  // The binding is by reference so that the key views and cursors refer to the entries in the
  // object itself and not to copies that end with each round.
  for (const auto& [k, v] : value_->get_ref<const json::object_t&>()) out.emplace_back(k, Cursor(v));
  return out;
}

// Builds an independent json value. The recursion over text is bounded, since the parser refused
// anything nested deeper than kMaxDepth.
json Cursor::to_json() const {
  if (!doc_) return *value_;
  const TextNode& n = node_of(*this);
  switch (n.kind) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return n.v.boolean;
    case Kind::unsigned_integer:
      return n.v.unsigned_integer;
    case Kind::negative_integer:
      return n.v.negative_integer;
    case Kind::floating:
      return n.v.floating;
    case Kind::string:
      return std::string(string());
    case Kind::array: {
      json out = json::array();
      for (std::uint32_t i = 0; i < n.count; ++i)
        out.push_back(Cursor(doc_, doc_->elements[n.first + i]).to_json());
      return out;
    }
    case Kind::object: {
      json out = json::object();
      for (std::uint32_t i = 0; i < n.count; ++i) {
        const TextMember& m = doc_->members[n.first + i];
        // Assigning through operator[] lets a later duplicate replace the earlier one, which
        // matches what parse_json gives for the same text.
        out[std::string(doc_->string_at(m.key_first, m.key_length))] = Cursor(doc_, m.value).to_json();
      }
      return out;
    }
  }
  return nullptr;
}

// Describes the value found, for use in error texts: -5 gives "integer `-5`". Scalars show their
// content, strings as a quoted excerpt, while arrays and objects are named by kind alone.
std::string Cursor::unexpected() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_integer()) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(negative_integer()) + "`";
    case Kind::floating:
      return "floating point `" + float_text(number()) + "`";
    case Kind::string:
      return "string " + base::quote_text(base::text_excerpt(string()));
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "null";
}

ReadError Cursor::error(std::string description) const {
  if (doc_) return doc_->error_at(node_of(*this).end, std::move(description));
  return ReadError{std::move(description)};
}

ReadError Cursor::invalid_type(std::string_view expected) const {
  return error("invalid type: " + unexpected() + ", expected " + std::string(expected));
}

ReadError Cursor::invalid_value(std::string_view expected) const {
  return error("invalid value: " + unexpected() + ", expected " + std::string(expected));
}

}  // namespace records
