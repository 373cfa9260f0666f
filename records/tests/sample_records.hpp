// Sample records for the toolkit's tests, fuzz target and benchmark, shaped like the system's own
// records (a library entry, a prop's info reply, a DMX section) so that the rules are exercised on
// realistic declarations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace records::sample {

// A library entry: nine required keys, two with defaults.
struct Entry {
  std::string id;
  std::string name;
  std::string file_name;
  // Goes through Hex32, so in JSON it is eight hex digits in a string, not a number.
  std::uint32_t show_id = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t device_count = 0;
  bool has_audio = false;
  std::uint64_t size_bytes = 0;
  std::uint64_t imported_at = 0;
  std::uint64_t last_opened_at = 0;
  std::string source;
  // Compares member by member, so a new member joins the round-trip checks without further code.
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline Record describe_record(Tag<Entry>) {
  using R = Entry;
  // Table order is writing order and the order in which missing keys are reported: after id, an
  // absent name is named first. Without lastOpenedAt or source the record still reads, and those
  // members keep 0 and empty text.
  static constexpr Field kFields[] = {
      required<&R::id>("id"),
      required<&R::name>("name"),
      required<&R::file_name>("fileName"),
      required<&R::show_id, Hex32>("showId"),
      required<&R::duration_ms>("durationMs"),
      required<&R::device_count>("deviceCount"),
      required<&R::has_audio>("hasAudio"),
      required<&R::size_bytes>("sizeBytes"),
      required<&R::imported_at>("importedAt"),
      field<&R::last_opened_at>("lastOpenedAt"),
      field<&R::source>("source"),
  };
  return {"ShowEntry", kFields};
}

// A prop's info reply: every key optional, raw nested values.
struct DeviceInfo {
  std::string mac;
  std::string name;
  std::string fw;
  std::string fw_build;
  // A raw value starts as null and is written as null until something is read into it. Whatever
  // JSON it holds is kept as it is, with nested keys sorted.
  nlohmann::json hw;
  std::string board;
  std::string profile_id;
  std::uint32_t pixel_count = 0;
  nlohmann::json led;
  nlohmann::json show;
  nlohmann::json storage;
  nlohmann::json battery;
  nlohmann::json rssi;
  std::optional<std::string> ip;
  std::uint64_t uptime_s = 0;
  nlohmann::json sync;
  nlohmann::json security;
};

inline Record describe_record(Tag<DeviceInfo>) {
  using R = DeviceInfo;
  // The order also fixes the array form, where elements are matched by position: hw takes the
  // fifth, which the nesting tests rely on. An array may stop early, and the fields after it keep
  // their defaults.
  static constexpr Field kFields[] = {
      field<&R::mac>("mac"),
      field<&R::name>("name"),
      field<&R::fw>("fw"),
      field<&R::fw_build>("fw_build"),
      field<&R::hw>("hw"),
      field<&R::board>("board"),
      field<&R::profile_id>("profile_id"),
      field<&R::pixel_count>("pixel_count"),
      field<&R::led>("led"),
      field<&R::show>("show"),
      field<&R::storage>("storage"),
      field<&R::battery>("battery"),
      field<&R::rssi>("rssi"),
      field<&R::ip>("ip"),
      field<&R::uptime_s>("uptime_s"),
      field<&R::sync>("sync"),
      field<&R::security>("security"),
  };
  return {"DeviceHttpInfo", kFields};
}

// Enumerations and nesting, shaped like a bundle's DMX section.
enum class Shape { hold, linear, smooth, easeIn, easeOut };
inline Enumeration describe_enum(Tag<Shape>) {
  // One name per enumerator, in the same order; easeIn is 3 and so takes the fourth. A new shape
  // needs its name at the matching place.
  static constexpr std::string_view kNames[] = {"hold", "linear", "smooth", "easeIn", "easeOut"};
  return {kNames};
}

struct Point {
  double t = 0;
  double v = 0;
  // The default is the second enumerator, not the zero one, so a point read without a shape is
  // linear rather than hold.
  Shape shape = Shape::linear;
};
inline Record describe_record(Tag<Point>) {
  static constexpr Field kFields[] = {required<&Point::t>("t"), required<&Point::v>("v"),
                                      field<&Point::shape>("shape")};
  return {"CurvePoint", kFields};
}

struct Curve {
  std::vector<Point> points;
};
inline Record describe_record(Tag<Curve>) {
  // The key must be present, but the list may be empty: {"points":[]} reads.
  static constexpr Field kFields[] = {required<&Curve::points>("points")};
  return {"Curve", kFields};
}

struct Output {
  std::string kind;
  std::string host;
  // Reading checks the range of the type: 70000 is above 65535 and fails with "expected u16"
  // instead of wrapping.
  std::uint16_t universe = 0;
  // Empty is written as null here and for multicast, so it stays distinct from 0 and from false.
  std::optional<std::uint8_t> priority;
  std::optional<bool> multicast;
};
inline Record describe_record(Tag<Output>) {
  using R = Output;
  // Just `kind` is required: {"kind":"a"} reads, with an empty host, universe 0 and both optionals
  // empty.
  static constexpr Field kFields[] = {required<&R::kind>("kind"), field<&R::host>("host"),
                                      field<&R::universe>("universe"), field<&R::priority>("priority"),
                                      field<&R::multicast>("multicast")};
  return {"DmxOutputCfg", kFields};
}

struct Section {
  bool enabled = false;
  Output output;
  std::vector<Curve> curves;
  bool armed = false;
};
inline Record describe_record(Tag<Section>) {
  using R = Section;
  // With output required, an object holding nothing but `enabled` fails, though the other three
  // keys have defaults.
  static constexpr Field kFields[] = {field<&R::enabled>("enabled"), required<&R::output>("output"),
                                      field<&R::curves>("curves"), field<&R::armed>("armed")};
  return {"DmxConfig", kFields};
}

// Command arguments whose keys may be left out of an object but not off an array.
struct RadioChange {
  std::optional<std::string> mode;
  std::optional<std::uint8_t> channel;
  std::optional<std::uint16_t> group;
};
inline Record describe_record(Tag<RadioChange>) {
  using R = RadioChange;
  static constexpr Field kFields[] = {omittable<&R::mode>("mode"), omittable<&R::channel>("channel"),
                                      omittable<&R::group>("group")};
  return {"RadioChange", kFields};
}

// A tagged union of commands, and a record holding a list of them.
struct Go {};
struct Blackout {
  bool on = false;
};
struct Brightness {
  double value = 0;
  std::optional<std::string> note;
};
using Command = std::variant<Go, Blackout, Brightness>;

inline Record describe_record(Tag<Go>) {
  // The empty field list means that go takes nothing after its kind word. In an object, extra keys
  // are skipped as unknown; in an array, extra elements are an error.
  return {"variant Command::Go", {}};
}
inline Record describe_record(Tag<Blackout>) {
  static constexpr Field kFields[] = {required<&Blackout::on>("on")};
  // The name appears in messages, as in "expected struct variant Command::Blackout with 1
  // element", so changing it changes text that the union tests compare.
  return {"variant Command::Blackout", kFields};
}
inline Record describe_record(Tag<Brightness>) {
  static constexpr Field kFields[] = {required<&Brightness::value>("value"),
                                      field<&Brightness::note>("note")};
  return {"variant Command::Brightness", kFields};
}
inline Union describe_union(Tag<Command>) {
  // This order is the one in which an unknown kind's message lists the words: `go`, `blackout`,
  // `brightness`. Each type in the variant needs an entry here to have a kind word.
  static constexpr Alternative kKinds[] = {alternative<Command, Go>("go"),
                                           alternative<Command, Blackout>("blackout"),
                                           alternative<Command, Brightness>("brightness")};
  // The first name is used in messages; the second is the key that carries the kind word.
  return {"Command", "cmd", kKinds};
}

struct Batch {
  std::vector<Command> commands;
};
inline Record describe_record(Tag<Batch>) {
  static constexpr Field kFields[] = {field<&Batch::commands>("commands")};
  return {"Batch", kFields};
}

// A library entry of realistic content, varied by `i`.
inline Entry make_entry(std::uint32_t i) {
  Entry e;
  // Sixteen hex digits and the closing zero.
  char id[17];
  // Unsigned multiplication wraps modulo 2^64: entry 0 gives 9e3779b97f4a7c15 and entry 1 gives
  // 3c6ef372fe94f82a. The i + 1 keeps entry 0 from getting an id of all zeros, and the cast
  // matches %llx on every platform.
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(0x9e3779b97f4a7c15ull * (i + 1)));
  e.id = id;
  // The three bytes are an em dash, so the name holds text beyond ASCII. The space after them ends
  // the last escape, which would otherwise take in the `e` of encore.
  e.name = "Fire poi routine " + std::to_string(i) + " \xE2\x80\x94 encore";
  e.file_name = "fire-poi-" + std::to_string(i) + ".lfshow";
  // The product wraps at 32 bits, and its odd factor gives each index its own value; entry 0 keeps
  // 0x12345678.
  e.show_id = 0x12345678u ^ (i * 2654435761u);
  e.duration_ms = 180000 + i * 37;
  // Runs from 1 to 12 and starts again, so the count is never zero: entry 7 has 8, and entry 12
  // has 1.
  e.device_count = 1 + i % 12;
  e.has_audio = i % 3 != 0;
  e.size_bytes = 2'500'000 + i * 4096;
  // About 1.7 trillion needs 64 bits, hence the ull. Entry 7 gets 1714000420000.
  e.imported_at = 1'714'000'000'000ull + i * 60'000;
  // Every fourth entry, starting with 0, gets 0, the same value that a missing key leaves.
  e.last_opened_at = i % 4 == 0 ? 0 : 1'715'000'000'000ull + i;
  e.source = i % 2 ? "file" : "link";
  return e;
}

}  // namespace records::sample
