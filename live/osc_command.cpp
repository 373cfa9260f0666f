#include "live/osc_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "live/osc_log_entry.hpp"

namespace live {

namespace osc {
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
records::Record describe_record(records::Tag<Blackout>) {
  static constexpr records::Field kFields[] = {records::required<&Blackout::on>("on")};
  return {"variant OscCommand::Blackout", kFields};
}
records::Record describe_record(records::Tag<Master>) {
  static constexpr records::Field kFields[] = {records::required<&Master::level>("level")};
  return {"variant OscCommand::Master", kFields};
}
records::Record describe_record(records::Tag<Loop>) {
  static constexpr records::Field kFields[] = {records::field<&Loop::start_ms>("startMs"),
                                               records::field<&Loop::end_ms>("endMs")};
  return {"variant OscCommand::Loop", kFields};
}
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
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> arg_number_at(const OscMessage& m, std::size_t i) {
  return i < m.args.size() ? osc_arg_number(m.args[i]) : std::nullopt;
}

std::optional<bool> flag_at(const OscMessage& m, std::size_t i) {
  const auto n = arg_number_at(m, i);
  if (!n) return std::nullopt;
  return *n >= 0.5;
}

std::uint32_t truncate_u32(double n) {
  return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(n);
}

// "%" and two hexadecimal digits become the byte they give; any other "%" stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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

std::optional<OscCommand> cue_from_address(const OscMessage& m, bool versioned) {
  std::string_view received = m.address;
  while (!received.empty() && received.back() == '/') received.remove_suffix(1);
  const std::size_t skip = versioned ? 14 : 11;
  if (received.size() <= skip) return std::nullopt;
  if ((static_cast<unsigned char>(received[skip]) & 0xC0) == 0x80) return std::nullopt;  // inside a character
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
  double out = v;
  std::from_chars(buf, written.ptr, out);
  return out;
}

}  // namespace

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
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<OscCommand> parse_osc_command(const OscMessage& m) {
  std::string address = base::ascii_lower(m.address);
  while (!address.empty() && address.back() == '/') address.pop_back();
  const bool versioned = address.starts_with("/lf/v1/");
  if (versioned) address.replace(0, 7, "/lf/");
  if (address.size() >= 11 && address.starts_with("/lf/marker/")) return cue_from_address(m, versioned);

  const auto first = arg_number_at(m, 0);
  if (address == "/lf/play") return osc::Play{first ? std::optional(std::max(*first, 0.0)) : std::nullopt};
  if (address == "/lf/go") {
    if (first) return osc::Play{std::max(*first, 0.0)};
    return osc::Go{};
  }
  if (address == "/lf/pause") return osc::Pause{};
  if (address == "/lf/stop") return osc::Stop{};
  if (address == "/lf/seek") {
    if (!first) return std::nullopt;
    return osc::Seek{std::max(*first, 0.0)};
  }
  if (address == "/lf/blackout") return osc::Blackout{first ? *first >= 0.5 : true};
  if (address == "/lf/master") {
    if (!first) return std::nullopt;
    return osc::Master{std::clamp(*first, 0.0, 1.0)};
  }
  if (address == "/lf/loop") {
    const auto second = arg_number_at(m, 1);
    if (first && second && *first >= 0 && *second > *first)
      return osc::Loop{truncate_u32(*first), truncate_u32(*second)};
    return osc::Loop{};
  }
  if (address == "/lf/cue" || address == "/lf/marker") return cue_from_first(m);
  if (address == "/lf/cue/next") return osc::CueNext{flag_at(m, 0)};
  if (address == "/lf/cue/prev") return osc::CuePrev{flag_at(m, 0)};
  if (address == "/lf/next" || address == "/lf/setlist/next") return osc::Next{flag_at(m, 0)};
  if (address == "/lf/prev" || address == "/lf/setlist/prev") return osc::Prev{flag_at(m, 0)};
  if (address == "/lf/state") return osc::State{};
  if (address == "/lf/subscribe") {
    if (first && *first >= 1 && *first <= 65535) return osc::Subscribe{static_cast<std::uint16_t>(*first)};
    return osc::Subscribe{};
  }
  if (address == "/lf/unsubscribe") return osc::Unsubscribe{};
  if (address == "/lf/ping") return osc::Ping{};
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

OscLogEntry osc_log_entry_of(const OscMessage& m, std::string from) {
  return OscLogEntry{std::move(from), m.address, osc_log_args(m), parse_osc_command(m), false};
}

}  // namespace live
