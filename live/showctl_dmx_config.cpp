/*
 * Describes the DMX setup structs to the records toolkit and reads a parsed JSON value into them.
 * Each describe_record overload pairs struct members with their JSON keys and marks which are
 * required; deserialize_dmx_config_value starts the read at DmxConfig. Because the array form goes
 * by position, the order of entries in these tables is part of the format: swapping two changes
 * what existing arrays mean.
 */
#include "live/showctl_dmx_config.hpp"

#include <nlohmann/json.hpp>

namespace live {

records::Record describe_record(records::Tag<CurvePoint>) {
  using R = CurvePoint;
  // Static, so the table outlives the call and the returned Record can refer to it.
  static constexpr records::Field kFields[] = {
      records::required<&R::t>("t"),
      records::required<&R::v>("v"),
      records::field<&R::shape>("shape"),
  };
  return {"CurvePoint", kFields};
}

records::Record describe_record(records::Tag<Curve>) {
  using R = Curve;
  static constexpr records::Field kFields[] = {records::required<&R::points>("points")};
  return {"Curve", kFields};
}

records::Record describe_record(records::Tag<DmxChannel>) {
  using R = DmxChannel;
  // The member is called default_value because default is a C++ keyword; the JSON key has no such
  // limit.
  static constexpr records::Field kFields[] = {
      records::required<&R::name>("name"),
      records::field<&R::default_value>("default"),
      records::field<&R::safe>("safe"),
  };
  return {"DmxChannel", kFields};
}

records::Record describe_record(records::Tag<DmxFixture>) {
  using R = DmxFixture;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::field<&R::name>("name"),
      records::required<&R::address>("address"),
      records::required<&R::channels>("channels"),
  };
  return {"DmxFixture", kFields};
}

records::Record describe_record(records::Tag<DmxTrack>) {
  using R = DmxTrack;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::required<&R::fixture_id>("fixtureId"),
      records::required<&R::channel>("channel"),
      records::required<&R::curve>("curve"),
  };
  return {"DmxTrack", kFields};
}

records::Record describe_record(records::Tag<DmxOutputCfg>) {
  using R = DmxOutputCfg;
  // priority and multicast are optionals, so an absent key stays distinct from a given 0 or false.
  static constexpr records::Field kFields[] = {
      records::required<&R::kind>("kind"),        records::field<&R::host>("host"),
      records::field<&R::universe>("universe"),   records::field<&R::priority>("priority"),
      records::field<&R::multicast>("multicast"),
  };
  return {"DmxOutputCfg", kFields};
}

records::Record describe_record(records::Tag<DmxConfig>) {
  using R = DmxConfig;
  // output is required even when enabled is false: {"output":{"kind":"sacn"}} reads, while
  // {"enabled":false} alone gives no setup.
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),   records::required<&R::output>("output"),
      records::field<&R::fixtures>("fixtures"), records::field<&R::tracks>("tracks"),
      records::field<&R::armed>("armed"),
  };
  return {"DmxConfig", kFields};
}

std::optional<DmxConfig> deserialize_dmx_config_value(const nlohmann::json& value) {
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  auto read = records::read_value<DmxConfig>(value);
  if (!read) return std::nullopt;
  // Moves the fixtures and tracks out of the local result instead of copying them.
  return std::move(*read);
}

// Counts channels as listed, without looking at addresses: fixtures with 3 and 5 channels give 8
// even where they overlap.
std::size_t dmx_channel_count(const DmxConfig& config) {
  std::size_t n = 0;
  for (const auto& f : config.fixtures) n += f.channels.size();
  return n;
}

}  // namespace live
