// Puts a simulated prop into a playing state directly, without a controller: its stored show,
// a clock synced by three clean samples and a play beacon that places the show at a chosen
// position. For tests that compare what a prop renders at a known show time.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "base/clock.hpp"
#include "engine/engine_show.hpp"
#include "proto/msg.hpp"
#include "sim/device.hpp"
#include "sim/sync.hpp"

namespace sim::testing {

// Gives `dev` the show in `blob` and a play beacon at `position_us`, all at `now` on its clock,
// at full master brightness. False when the blob does not open.
inline bool play_synced_at(SimDevice& dev, std::span<const std::uint8_t> blob, base::MonoInstant now,
                           std::int64_t position_us) {
  auto show = engine::engine_load_blob_from_slice(blob);
  if (!show) return false;
  std::lock_guard show_lock(dev.show_mutex);
  dev.show = make_sim_show_record(std::move(*show), 0);
  std::lock_guard lock(dev.state_mutex);
  SimState& s = dev.state;
  const std::int64_t t = sim_local_now_us(s, now);
  for (int k = 2; k >= 0; --k)
    add_sync_sample(s.sync, t - k * 100'000, t - k * 100'000 + 5'000'000, t - k * 100'000 + 5'000'000,
                    t - k * 100'000, false);
  proto::Beacon b;
  b.state = proto::TransportState::play;
  b.show_id = dev.show->show_id;
  b.master_brightness = 65535;
  b.anchor_us = t + 5'000'000 - position_us;
  s.beacon = b;
  s.last_beacon_at = t;
  return true;
}

}  // namespace sim::testing
