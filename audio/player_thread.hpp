// The threads behind a real AudioPlayer and the parts of them that tests drive directly: the
// decoder thread's body, the player thread's emulated-output step, and building a real player
// around a PlayerShared without any thread (for tests that pull the output themselves).
//
// Include only from audio's own sources and tests: it brings in the runtime's channel types.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/decoder.hpp"
#include "audio/output.hpp"
#include "audio/player.hpp"
#include "audio/player_shared.hpp"
#include "audio/sample_ring.hpp"
#include "runtime/queue.hpp"

namespace audio {

struct AudioPlayer::Real {
  std::optional<std::int64_t> duration_us;
  std::string device_name;
  std::uint64_t source_channels = 0;
  std::uint64_t output_channels = 0;
  std::uint32_t source_rate = 0;
  std::uint32_t output_rate = 0;
  std::shared_ptr<PlayerShared> shared;
  const base::MonotonicClock* clock = nullptr;
  std::mutex sender_mutex;  // leaf lock, taken after the pending lock is released
  runtime::QueueSender<PlayerMsg> sender;
  std::atomic<std::uint64_t> generation{0};
  // The player thread "lf-audio" (none for a player built by a test without one), joined when the
  // player is dropped.
  std::jthread thread;

  Real(std::shared_ptr<PlayerShared> player_shared, runtime::QueueSender<PlayerMsg> msg_sender,
       const base::MonotonicClock& mono)
      : shared(std::move(player_shared)), clock(&mono), sender(std::move(msg_sender)) {}
};

// Decodes, converts and resamples into the ring, following transport changes and the loop region,
// until the stop flag is set or every sender of `messages` is gone. Runs as "lf-audio-decode".
void decoder_thread_main(ProbeResult probe, RingWriter writer, std::shared_ptr<PlayerShared> shared,
                         runtime::QueueReceiver<PlayerMsg> messages, std::uint32_t output_rate,
                         std::uint64_t output_channels);

// One pass of the emulated output: pulls one block for every tick not later than `now` (missed
// ticks are caught up one by one), each at its tick with `latency_us` as raw latency, and moves
// `next_tick` on by `period` per pull. Returns the number of pulls.
std::size_t emulate_due_buffers(OutputCursor& cursor, std::span<float> block, base::MonoInstant& next_tick,
                                base::MonoInstant now, std::chrono::nanoseconds period,
                                std::int64_t latency_us);

// The period of an emulated block: max(block, 16) frames at `rate` (0 counts as 1).
std::chrono::nanoseconds emulated_period(std::uint32_t block, std::uint32_t rate);

}  // namespace audio
