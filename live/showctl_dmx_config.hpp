// The DMX setup a show bundle may carry (the manifest's `dmx` member): fixtures with running and
// safe channel values, curves over show time, and where the universe goes. Plain records declared
// to the records toolkit (object form by key, array form by position); what the values do is the
// DMX output's. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/record.hpp"

namespace live {

// How a curve goes from one point to the next.
enum class CurveShape : std::uint8_t { hold, linear, smooth, ease_in, ease_out };
inline records::Enumeration describe_enum(records::Tag<CurveShape>) {
  static constexpr std::string_view kNames[] = {"hold", "linear", "smooth", "easeIn", "easeOut"};
  return {kNames};
}

struct CurvePoint {
  double t = 0;  // show time, ms
  double v = 0;  // DMX level, meant as 0..255
  CurveShape shape = CurveShape::linear;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct Curve {
  std::vector<CurvePoint> points;  // ascending time
  friend bool operator==(const Curve&, const Curve&) = default;
};

struct DmxChannel {
  std::string name;
  double default_value = 0;  // while the output is live and no track drives the channel
  double safe = 0;           // whenever the output is not live
  friend bool operator==(const DmxChannel&, const DmxChannel&) = default;
};

struct DmxFixture {
  std::string id;
  std::string name;
  std::uint16_t address = 0;  // DMX start address, from 1
  std::vector<DmxChannel> channels;
  friend bool operator==(const DmxFixture&, const DmxFixture&) = default;
};

struct DmxTrack {
  std::string id;
  std::string fixture_id;     // byte for byte against DmxFixture::id
  std::uint16_t channel = 0;  // index into the fixture's channels
  Curve curve;
  friend bool operator==(const DmxTrack&, const DmxTrack&) = default;
};

struct DmxOutputCfg {
  std::string kind;  // "artnet" or "sacn", checked by the output
  std::string host;  // "ip[:port]"; empty: broadcast (Art-Net) or multicast (sACN)
  std::uint16_t universe = 0;
  std::optional<std::uint8_t> priority;  // sACN; none: 100
  std::optional<bool> multicast;         // sACN; true: multicast even with a host
  friend bool operator==(const DmxOutputCfg&, const DmxOutputCfg&) = default;
};

struct DmxConfig {
  bool enabled = false;
  DmxOutputCfg output;
  std::vector<DmxFixture> fixtures;
  std::vector<DmxTrack> tracks;
  bool armed = false;  // the armed state the output takes when the show opens
  friend bool operator==(const DmxConfig&, const DmxConfig&) = default;
};

records::Record describe_record(records::Tag<CurvePoint>);
records::Record describe_record(records::Tag<Curve>);
records::Record describe_record(records::Tag<DmxChannel>);
records::Record describe_record(records::Tag<DmxFixture>);
records::Record describe_record(records::Tag<DmxTrack>);
records::Record describe_record(records::Tag<DmxOutputCfg>);
records::Record describe_record(records::Tag<DmxConfig>);

// The setup of an already parsed `dmx` value: an object by key, an array by position; any other
// JSON type, and any read error, gives none (the error is dropped: the show has no DMX setup).
std::optional<DmxConfig> deserialize_dmx_config_value(const nlohmann::json& value);

// The total number of channels over the fixtures.
std::size_t dmx_channel_count(const DmxConfig& config);

}  // namespace live
