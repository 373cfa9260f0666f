// Small builders the jam tests share: a scene, a configuration around scenes, three MACs in byte
// order (kMacA < kMacB < kMacC).
#pragma once

#include <string>
#include <vector>

#include "live/jam_engine.hpp"

namespace live::jam_testing {

inline constexpr proto::MacAddress kMacA{0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
inline constexpr proto::MacAddress kMacB{0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
inline constexpr proto::MacAddress kMacC{0x0a, 0x00, 0x00, 0x00, 0x00, 0x01};

inline JamScene scene(std::string id, std::uint32_t start_ms, std::uint32_t end_ms, std::uint32_t bars,
                      FollowAction follow = FollowAction::none, std::uint32_t follow_after = 0) {
  JamScene s;
  s.id = std::move(id);
  s.name = s.id;
  s.startMs = start_ms;
  s.endMs = end_ms;
  s.bars = bars;
  s.follow = follow;
  s.followAfter = follow_after;
  return s;
}

// 120 bpm in 4/4, a fixed seed, no dip, resync on.
inline JamConfig jam_config(std::vector<JamScene> scenes) {
  JamConfig config;
  config.scenes = std::move(scenes);
  config.seed = 1;
  return config;
}

}  // namespace live::jam_testing
