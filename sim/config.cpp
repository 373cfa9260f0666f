/*
 * Derives a simulated prop's config from its number alone and leaves the remaining fields at their
 * defaults.
 */
#include "sim/config.hpp"

namespace sim {

SimDeviceConfig build_sim_device_config(std::uint32_t n) {
  SimDeviceConfig c;
  // Widening first keeps n = 4294967295 from wrapping round to "Sim 0".
  c.name = "Sim " + std::to_string(std::uint64_t{n} + 1);
  c.profile_id = kSimProfileId;
  c.fw_build = kSimFwBuild;
  c.board = kSimBoard;
  c.clock_offset_us = 1'000'000 + 7'919 * std::int64_t{n};
  c.seed = std::uint64_t{n} ^ 0x5eedu;
  c.index = n;
  c.mac = {0x02,
           0x4C,
           0x46,
           static_cast<std::uint8_t>(n >> 16),
           static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n)};
  return c;
}

}  // namespace sim
