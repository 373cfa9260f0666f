/*
 * Turns OSC messages into typed commands and keeps a bounded log of handled messages.
 * parse_osc_command lower-cases the address, picks the command by the name under its prefix and
 * reads arguments through osc_arg_number, so numbers, booleans and numeric text are
 * interchangeable in most places. The describe functions give the commands and log entries their
 * field names for the records library. OscLog collects batches under its mutex: append adds one
 * and drops the oldest when over a limit, and take empties the log and reports how many records
 * were dropped since the last take.
 */
#include "live/osc_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "live/osc_log_entry.hpp"

namespace live {

namespace osc {
// fromMs is not marked required, since parse_osc_command leaves it unset when "play" comes without
// a number.
records::Record describe_record(records::Tag<Play>) {
  static constexpr records::Field kFields[] = {records::field<&Play::from_ms>("fromMs")};
  return {"variant OscCommand::Play", kFields};
}
records::Record describe_record(records::Tag<Go>) {
  return {"variant OscCommand::Go", {}};
}
records::Record describe_record(records::Tag<Pause>) {
  return {"variant OscCommand::Pause", {}};
}
records::Record describe_record(records::Tag<Stop>) {
  return {"variant OscCommand::Stop", {}};
}
records::Record describe_record(records::Tag<Seek>) {
  static constexpr records::Field kFields[] = {records::required<&Seek::ms>("ms")};
  return {"variant OscCommand::Seek", kFields};
}
// `on` can be required because the parser fills in true when the message has no usable argument.
records::Record describe_record(records::Tag<Blackout>) {
  static constexpr records::Field kFields[] = {records::required<&Blackout::on>("on")};
  return {"variant OscCommand::Blackout", kFields};
}
records::Record describe_record(records::Tag<Master>) {
  static constexpr records::Field kFields[] = {records::required<&Master::level>("level")};
  return {"variant OscCommand::Master", kFields};
}
// The parser sets both ends or neither; a loop command with neither is what an absent or unusable
// region becomes.
records::Record describe_record(records::Tag<Loop>) {
  static constexpr records::Field kFields[] = {records::field<&Loop::start_ms>("startMs"),
                                               records::field<&Loop::end_ms>("endMs")};
  return {"variant OscCommand::Loop", kFields};
}
// The parser sets either the name or the index, not both, so neither can be marked required.
records::Record describe_record(records::Tag<Cue>) {
  static constexpr records::Field kFields[] = {records::field<&Cue::name>("name"),
                                               records::field<&Cue::index>("index"),
                                               records::field<&Cue::play>("play")};
  return {"variant OscCommand::Cue", kFields};
}
records::Record describe_record(records::Tag<CueNext>) {
  static constexpr records::Field kFields[] = {records::field<&CueNext::play>("play")};
  return {"variant OscCommand::CueNext", kFields};
}
records::Record describe_record(records::Tag<CuePrev>) {
  static constexpr records::Field kFields[] = {records::field<&CuePrev::play>("play")};
  return {"variant OscCommand::CuePrev", kFields};
}
records::Record describe_record(records::Tag<Next>) {
  static constexpr records::Field kFields[] = {records::field<&Next::play>("play")};
  return {"variant OscCommand::Next", kFields};
}
records::Record describe_record(records::Tag<Prev>) {
  static constexpr records::Field kFields[] = {records::field<&Prev::play>("play")};
  return {"variant OscCommand::Prev", kFields};
}
records::Record describe_record(records::Tag<State>) {
  return {"variant OscCommand::State", {}};
}
records::Record describe_record(records::Tag<Subscribe>) {
  static constexpr records::Field kFields[] = {records::field<&Subscribe::port>("port")};
  return {"variant OscCommand::Subscribe", kFields};
}
records::Record describe_record(records::Tag<Unsubscribe>) {
  return {"variant OscCommand::Unsubscribe", {}};
}
records::Record describe_record(records::Tag<Ping>) {
  return {"variant OscCommand::Ping", {}};
}

// The kind names are separate from the OSC addresses: "cue/next" is parsed into CueNext, whose
// kind is "cue_next", and "setlist/next" shares the kind "next". parse_osc_command does not
// consult this table, so a new command needs an entry in both.
records::Union describe_union(records::Tag<OscCommand>) {
  using C = OscCommand;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<C, osc::Play>("play"),
      records::alternative<C, osc::Go>("go"),
      records::alternative<C, osc::Pause>("pause"),
      records::alternative<C, osc::Stop>("stop"),
      records::alternative<C, osc::Seek>("seek"),
      records::alternative<C, osc::Blackout>("blackout"),
      records::alternative<C, osc::Master>("master"),
      records::alternative<C, osc::Loop>("loop"),
      records::alternative<C, osc::Cue>("cue"),
      records::alternative<C, osc::CueNext>("cue_next"),
      records::alternative<C, osc::CuePrev>("cue_prev"),
      records::alternative<C, osc::Next>("next"),
      records::alternative<C, osc::Prev>("prev"),
      records::alternative<C, osc::State>("state"),
      records::alternative<C, osc::Subscribe>("subscribe"),
      records::alternative<C, osc::Unsubscribe>("unsubscribe"),
      records::alternative<C, osc::Ping>("ping"),
  };
  return {"OscCommand", "cmd", kKinds};
}

}  // namespace osc

namespace {

// A decimal number written in full ("1500", "-2.5", "+3", "1e3"); none otherwise.
std::optional<double> read_decimal(std::string_view text) {
  // std::from_chars takes no leading "+", so it is removed here. A second sign is refused,
  // otherwise "+-3" would be read as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12ms" stops after "12" and gives none. A value out of
  // range, such as "1e999", fails through `ec`.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> arg_number_at(const OscMessage& m, std::size_t i) {
  return i < m.args.size() ? osc_arg_number(m.args[i]) : std::nullopt;
}

// None when the argument is absent or not a number, which leaves the choice open instead of making
// it false. Otherwise the threshold is 0.5: 0.4 is false, while 1 and a true boolean are true.
std::optional<bool> flag_at(const OscMessage& m, std::size_t i) {
  const auto n = arg_number_at(m, i);
  if (!n) return std::nullopt;
  return *n >= 0.5;
}

// Needs n to be zero or more and not NaN. The cap comes before the cast because converting a
// double outside the range is undefined: 1999.9 gives 1999 and 5e9 gives 4294967295.
std::uint32_t truncate_u32(double n) {
  return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(n);
}

// "%" and two hexadecimal digits become the byte they give; any other "%" stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digit lookups inside the text, so a "%" with fewer than two characters
    // after it is copied as it is. "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (text[i] == '%' && i + 2 < text.size() && base::hex_digit(text[i + 1]) >= 0 &&
        base::hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::hex_digit(text[i + 1]) * 16 + base::hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The type of the first argument decides: text is a name even when it looks like a number, so "3"
// means the cue named 3, while the integer 3 is an index. Blank text gives no command. An index
// must be at least 1 and loses its fraction, so 2.9 becomes 2. The second argument is the optional
// play flag.
std::optional<OscCommand> cue_from_first(const OscMessage& m) {
  if (m.args.empty()) return std::nullopt;
  osc::Cue cue;
  if (const auto* s = std::get_if<std::string>(&m.args[0])) {
    const auto name = base::trim_unicode_whitespace(*s);
    if (name.empty()) return std::nullopt;
    cue.name = std::string(name);
  } else {
    const auto n = osc_arg_number(m.args[0]);
    if (!n || *n < 1 || *n > 4294967295.0) return std::nullopt;
    cue.index = static_cast<std::uint32_t>(*n);
  }
  cue.play = flag_at(m, 1);
  return cue;
}

// Reads the name from the address as received, not from the lower-cased copy, so that its case
// survives. "/lf/v1/marker/Drop%20A" without its first 14 bytes is "Drop%20A", which gives the cue
// "Drop A". As the name takes no argument, the play flag is argument 0 here.
std::optional<OscCommand> cue_from_address(const OscMessage& m, bool versioned) {
  std::string_view received = m.address;
  while (!received.empty() && received.back() == '/') received.remove_suffix(1);
  // The lengths of "/lf/v1/marker/" and "/lf/marker/". They apply to the received address too,
  // because ASCII lower-casing keeps every byte in its place.
  const std::size_t skip = versioned ? 14 : 11;
  if (received.size() <= skip) return std::nullopt;
  if ((static_cast<unsigned char>(received[skip]) & 0xC0) == 0x80) return std::nullopt;  // inside a character
  // Escapes are decoded before the UTF-8 repair because one character may be spread over several:
  // "%C3%A9" is a single letter. Trailing slashes went earlier, so a final "%2F" stays in the
  // name.
  const std::string bytes = percent_decoded(received.substr(skip));
  std::string text;
  base::append_utf8_lossy(text, bytes);
  const auto name = base::trim_unicode_whitespace(text);
  if (name.empty()) return std::nullopt;
  return osc::Cue{std::string(name), std::nullopt, flag_at(m, 0)};
}

// The double of a float's shortest decimal (0.4f is 0.4, not 0.4000000059604645).
double float_as_written(float v) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, v);
  // Starts as the plain widening, which remains the result if the text cannot be read back.
  double out = v;
  std::from_chars(buf, written.ptr, out);
  return out;
}

}  // namespace

// Integers beyond 2^53 may be rounded on the way to double. Text is trimmed and must be a complete
// decimal number.
std::optional<double> osc_arg_number(const OscArg& arg) {
  const std::optional<double> n =
      std::visit(base::Overloaded{
                     [](std::int32_t v) -> std::optional<double> { return v; },
                     [](std::int64_t v) -> std::optional<double> { return static_cast<double>(v); },
                     [](float v) -> std::optional<double> { return v; },
                     [](double v) -> std::optional<double> { return v; },
                     [](bool v) -> std::optional<double> { return v ? 1.0 : 0.0; },
                     [](const std::string& v) { return read_decimal(base::trim_unicode_whitespace(v)); },
                     [](const OscOtherArg&) -> std::optional<double> { return std::nullopt; },
                 },
                 arg);
  // Text such as "inf" or "nan" parses as a number, and floats can carry those values too.
  // Dropping them here lets callers compare, clamp and cast without a NaN check of their own.
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<OscCommand> parse_osc_command(const OscMessage& m) {
  // The address lower-cased, in place for the short ones every control address is.
  char short_address[48];
  std::string long_address;
  // Views one of the two buffers above, and `name` below views it in turn, so both buffers must
  // live as long as the function uses them.
  std::string_view address;
  if (m.address.size() <= sizeof short_address) {
    std::transform(m.address.begin(), m.address.end(), short_address,
                   [](char c) { return base::ascii_lower(c); });
    address = std::string_view(short_address, m.address.size());
  } else {
    long_address = base::ascii_lower(m.address);
    address = long_address;
  }
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  // "/lf/v1/seek" and "/lf/seek" both give "seek". A bare "/lf/v1/" has already lost its last
  // slash, so it is not versioned; its name is "v1", which matches no command.
  const bool versioned = address.starts_with("/lf/v1/");
  if (!address.starts_with("/lf/")) return std::nullopt;
  // The name under "/lf/" (or "/lf/v1/").
  const std::string_view name = address.substr(versioned ? 7 : 4);
  // "/lf/marker/" without a name has become "/lf/marker" by now and is handled further down, where
  // the cue comes from the first argument.
  if (name.starts_with("marker/")) return cue_from_address(m, versioned);

  const auto first = [&m] { return arg_number_at(m, 0); };
  if (name == "play") {
    const auto n = first();
    return osc::Play{n ? std::optional(std::max(*n, 0.0)) : std::nullopt};
  }
  // With a number, "go" is the same as "play" from that position; only without one is it a Go.
  if (name == "go") {
    if (const auto n = first()) return osc::Play{std::max(*n, 0.0)};
    return osc::Go{};
  }
  if (name == "pause") return osc::Pause{};
  if (name == "stop") return osc::Stop{};
  // A seek has no default position, so without a number there is no command. A negative one is
  // raised to 0.
  if (name == "seek") {
    const auto n = first();
    if (!n) return std::nullopt;
    return osc::Seek{std::max(*n, 0.0)};
  }
  if (name == "blackout") {
    const auto n = first();
    return osc::Blackout{n ? *n >= 0.5 : true};
  }
  if (name == "master") {
    const auto n = first();
    if (!n) return std::nullopt;
    return osc::Master{std::clamp(*n, 0.0, 1.0)};
  }
  // An unusable region is not refused: 500 and 200, or a start without an end, give a Loop with no
  // bounds.
  if (name == "loop") {
    const auto start = first();
    const auto end = arg_number_at(m, 1);
    if (start && end && *start >= 0 && *end > *start)
      return osc::Loop{truncate_u32(*start), truncate_u32(*end)};
    return osc::Loop{};
  }
  if (name == "cue" || name == "marker") return cue_from_first(m);
  if (name == "cue/next") return osc::CueNext{flag_at(m, 0)};
  if (name == "cue/prev") return osc::CuePrev{flag_at(m, 0)};
  if (name == "next" || name == "setlist/next") return osc::Next{flag_at(m, 0)};
  if (name == "prev" || name == "setlist/prev") return osc::Prev{flag_at(m, 0)};
  if (name == "state") return osc::State{};
  // A port outside 1 to 65535 is ignored and the message still subscribes, just with no port set.
  if (name == "subscribe") {
    const auto n = first();
    if (n && *n >= 1 && *n <= 65535) return osc::Subscribe{static_cast<std::uint16_t>(*n)};
    return osc::Subscribe{};
  }
  if (name == "unsubscribe") return osc::Unsubscribe{};
  if (name == "ping") return osc::Ping{};
  return std::nullopt;
}

records::Record describe_record(records::Tag<OscLogEntry>) {
  using R = OscLogEntry;
  static constexpr records::Field kFields[] = {
      records::field<&R::from>("from"),       records::field<&R::address>("address"),
      records::field<&R::args>("args"),       records::field<&R::command>("command"),
      records::field<&R::applied>("applied"),
  };
  return {"OscLogEntry", kFields};
}

// One element per argument, so positions match the message. Infinities and NaN become null because
// JSON has no number for them, as do arguments whose value was not kept.
nlohmann::json osc_log_args(const OscMessage& m) {
  auto out = nlohmann::json::array();
  for (const auto& arg : m.args) {
    out.push_back(std::visit(
        base::Overloaded{
            [](std::int32_t v) -> nlohmann::json { return v; },
            [](std::int64_t v) -> nlohmann::json { return v; },
            [](float v) -> nlohmann::json {
              return std::isfinite(v) ? nlohmann::json(float_as_written(v)) : nullptr;
            },
            [](double v) -> nlohmann::json { return std::isfinite(v) ? nlohmann::json(v) : nullptr; },
            [](bool v) -> nlohmann::json { return v; },
            [](const std::string& v) -> nlohmann::json { return v; },
            [](const OscOtherArg&) -> nlohmann::json { return nullptr; },
        },
        arg));
  }
  return out;
}

// Parses the message only to show what it means, so the entry is marked as not applied. The
// overload below takes the command and outcome already stored in the record.
OscLogEntry osc_log_entry_of(const OscMessage& m, std::string from) {
  return OscLogEntry{std::move(from), m.address, osc_log_args(m), parse_osc_command(m), false};
}

OscLogEntry osc_log_entry_of(const OscHandled& h) {
  return OscLogEntry{h.from.to_string(), h.message.address, osc_log_args(h.message), h.command, h.applied};
}

namespace {

// What a record holds beyond its fixed size: the address and the string arguments.
std::size_t osc_record_bytes(const OscHandled& h) {
  std::size_t n = h.message.address.size();
  for (const auto& a : h.message.args)
    if (const auto* s = std::get_if<std::string>(&a)) n += s->size();
  return n;
}

}  // namespace

// Returns true when the log was empty before, so a caller can tell the first batch since the last
// take from later ones. An empty batch changes nothing and returns false.
bool OscLog::append(std::vector<OscHandled>&& records) {
  if (records.empty()) return false;
  Batch batch{std::move(records), 0};
  // Sized before the lock is taken, so that other threads do not wait for the count.
  for (const auto& r : batch.records) batch.bytes += osc_record_bytes(r);
  std::lock_guard lock(mutex_);
  const bool was_empty = batches_.empty();
  count_ += batch.records.size();
  bytes_ += batch.bytes;
  batches_.push_back(std::move(batch));
  // Whole batches go, oldest first, until both limits hold. The newest is kept even when it alone
  // exceeds them, so a single batch of kMaxEntries + 5 records stays complete. The totals must be
  // reduced before the pop, which destroys the batch they are read from.
  while (batches_.size() > 1 && (count_ > kMaxEntries || bytes_ > kMaxBytes)) {
    count_ -= batches_.front().records.size();
    bytes_ -= batches_.front().bytes;
    dropped_ += batches_.front().records.size();
    batches_.pop_front();
  }
  return was_empty;
}

OscLog::Taken OscLog::take() {
  std::deque<Batch> batches;
  Taken out;
  {
    std::lock_guard lock(mutex_);
    // The swap takes all batches at once, and the totals are reset under the same lock to match
    // the now empty queue. Joining the records can then wait until the lock is released.
    batches.swap(batches_);
    out.dropped = std::exchange(dropped_, 0);
    out.records.reserve(count_);
    count_ = 0;
    bytes_ = 0;
  }
  // A single batch hands over its vector whole, without moving record by record. Several are
  // joined in the order they were appended.
  if (batches.size() == 1) {
    out.records = std::move(batches.front().records);
    return out;
  }
  for (auto& b : batches)
    out.records.insert(out.records.end(), std::make_move_iterator(b.records.begin()),
                       std::make_move_iterator(b.records.end()));
  return out;
}

}  // namespace live
