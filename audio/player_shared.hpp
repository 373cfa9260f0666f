// The state one real audio player shares with its threads (player thread, decoder thread, output
// callback) and the messages between them.
//
// Transport changes travel as generations: every start, pause, seek or stop makes a new one,
// recorded in PendingTransport for the output and sent as a TransportChange to the decoder, which
// opens the samples of that generation in the ring with kGenerationMarker and the generation's
// number. The output takes the pending change, discards older samples up to the marker and records
// what it has played in PlayedPosition, from which the audio clock reads the position.
//
// Locks: PlayedPosition, PendingTransport and the last error each have their own mutex, all leaf
// locks, except that the output nests PendingTransport before PlayedPosition (and only it). The
// other fields are atomics. PlayerShared is held through std::shared_ptr by each of its users.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "audio/sample_ring.hpp"
#include "base/clock.hpp"

namespace audio {

using base::MonoInstant;

// Opens the samples of a generation in the ring; the next 32-bit word is the generation's low 32
// bits. As an f32 it is a NaN, which decoded audio never carries (non-finite values are zeroed).
inline constexpr std::uint32_t kGenerationMarker = 0x7FC0BEEF;

inline constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();

// What the output last handed to the device, written by the output, read by the clock.
struct PlayedPosition {
  std::optional<MonoInstant> callback_instant;
  std::int64_t base_us = 0;
  std::int64_t frames_before = 0;     // frames played before the last buffer
  std::int64_t frames_in_buffer = 0;  // frames played in the last buffer
  std::int64_t latency_us = 0;
  bool running = false;
};

// A transport change the output has not taken yet (changed_at present), written by set_transport.
struct PendingTransport {
  std::optional<MonoInstant> changed_at;
  std::optional<std::pair<MonoInstant, std::int64_t>> anchor;  // (instant, position us)
  std::uint64_t generation = 0;
  std::int64_t position_us = 0;
  std::int64_t lead_frames = 0;
  bool running = false;
};

struct PlayerShared {
  mutable std::mutex played_mutex;  // leaf lock, or taken inside pending_mutex by the output only
  PlayedPosition played;

  mutable std::mutex error_mutex;  // leaf lock
  std::optional<std::string> last_error;

  mutable std::mutex pending_mutex;  // taken before played_mutex where both are held
  PendingTransport pending;

  std::atomic<std::uint64_t> current_generation{0};
  std::atomic<std::uint64_t> end_of_audio_generation{kNoGeneration};
  std::atomic<std::uint64_t> ended_generation{kNoGeneration};
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> stalled_frames{0};
  std::atomic<std::int64_t> smoothed_latency_us{0};
  std::atomic<std::int64_t> clock_floor_us{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::uint32_t> output_rate{48000};
  std::atomic<std::uint32_t> output_channels{2};
  std::atomic<float> gain{1.0f};
  std::atomic<bool> stop{false};
  // Set (release) by the player thread once it no longer uses the host, pacer and clock it was
  // given: an owner of those that reads it true (acquire) may destroy them.
  std::atomic<bool> output_thread_done{false};
  std::atomic<bool> emulated_output{false};
  // The newest generation whose marker the decoder has written into the ring (diagnostics).
  std::atomic<std::uint64_t> written_generation{kNoGeneration};
  // The ring, set by the player thread before it replies (diagnostics: how much is buffered).
  std::shared_ptr<const SampleRing> ring;

  // The output's frame rate, never zero (a divisor everywhere it is used).
  std::int64_t rate() const { return std::max<std::int64_t>(output_rate.load(std::memory_order_relaxed), 1); }

  void set_last_error(std::string text) {
    std::lock_guard lock(error_mutex);
    last_error = std::move(text);
  }
  std::optional<std::string> last_error_text() const {
    std::lock_guard lock(error_mutex);
    return last_error;
  }
};

// Messages from the player object to the decoder thread.
struct ClearLoop {};
struct SetLoop {
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
};
struct TransportChange {
  std::uint64_t generation = 0;
  std::int64_t position_us = 0;
};
using PlayerMsg = std::variant<ClearLoop, SetLoop, TransportChange>;

// How the player opens its output (see the player thread).
struct PlayerConfig {
  struct DefaultDevice {};
  struct NoDevice {};
  // A device name, the default output device, or none (emulate without trying a device).
  std::variant<std::string, DefaultDevice, NoDevice> output_device = DefaultDevice{};
  std::uint64_t emulated_latency_us = 20000;
  std::uint32_t ring_ms = 500;
  std::uint32_t fallback_rate = 48000;
  std::uint32_t emulated_block = 480;
  bool emulate_when_no_device = true;
};

}  // namespace audio
