// AudioPlayer: the show's audio as a ShowClock. The real player plays the audio on an output device
// (or an emulated one) and its clock counts what the output has played, less the output latency;
// the silent player runs on a SoftClock.
//
// Every start, pause, seek or stop of a real player opens a new generation: the change waits in
// PendingTransport until the output takes it, and the decoder thread seeks and marks the new
// samples in the ring. Until the output takes a change the position follows the change itself
// (the pending rule); from then on it follows what was played (the played rule), kept from
// stepping back within a generation by the clock floor.
//
// Ownership and threads: players are shared through std::shared_ptr; every operation may be called
// from any thread. Dropping the last handle of a real player sets the stop flag and joins its
// player thread "lf-audio", which joins its decoder thread "lf-audio-decode" first: the drop
// waits one sleep of the pacer and one of the decoder (a few milliseconds on the system pacer),
// so the last handle must not be dropped on a thread that the pacer's sleep waits for. The host,
// pacer and clock given to a player must outlive those threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/decoder.hpp"
#include "audio/pacer.hpp"
#include "audio/player_error.hpp"
#include "audio/player_shared.hpp"
#include "proto/show_clock.hpp"

namespace audio {

// The position of the audio clock at `now` (pending rule, played rule and clock floor).
std::int64_t audio_clock_position_us(PlayerShared& shared, base::MonoInstant now);

class AudioPlayer final : public proto::ShowClock {
 public:
  struct Real;
  // A silent player for a show of `duration_us` (if known), stopped at 0.
  static std::shared_ptr<AudioPlayer> silent(
      std::optional<std::int64_t> duration_us,
      const base::MonotonicClock& clock = base::system_monotonic_clock());
  explicit AudioPlayer(std::unique_ptr<Real> real);
  ~AudioPlayer() override;
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  std::int64_t now_us() const override;
  bool is_running() const override;
  void start(std::int64_t position_us, base::MonoInstant at) override;
  void pause() override;
  void seek(std::int64_t position_us) override;
  void stop() override;
  // The loop region: a region with end > start loops the audio there; none (or an empty one)
  // clears it. The silent player ignores it.
  void player_command(std::optional<proto::PlayerRange> range) override;
  proto::ClockAnchor anchor() const override;
  // True for the real player: the transport follows its clock.
  bool drives_audio() const override;

  bool is_silent() const { return real_ == nullptr; }
  std::optional<std::int64_t> duration_us() const;
  // Real player only (empty, 0 for a silent one).
  std::string device_name() const;
  std::uint64_t source_channels() const;
  std::uint64_t output_channels() const;
  std::uint32_t source_rate() const;
  std::uint32_t output_rate() const;
  // The state shared with the threads; null for a silent player.
  std::shared_ptr<PlayerShared> shared() const;

 private:
  AudioPlayer(std::optional<std::int64_t> duration_us, const base::MonotonicClock& clock);
  void set_transport(std::int64_t position_us, std::int64_t lead_frames, bool running, std::int64_t target_us,
                     std::optional<std::pair<base::MonoInstant, std::int64_t>> anchor);

  std::unique_ptr<Real> real_;
  std::optional<std::int64_t> silent_duration_us_;
  std::shared_ptr<proto::ShowClock> soft_;
};

// A copy of the last error of a real player; none for a silent one or when none was recorded.
std::optional<std::string> player_shared_text(const AudioPlayer& player);

// Where the player thread finds the platform; defaults are PortAudio and the system pacer.
struct PlayerEnv {
  AudioHost* host = nullptr;
  Pacer* pacer = nullptr;
};

// Probes `bytes` (the show's audio file; `extension` lower-cased, without the dot) and starts a
// real player on it.
std::expected<std::shared_ptr<AudioPlayer>, PlayerError> open_show_audio(std::vector<std::uint8_t> bytes,
                                                                         std::optional<std::string> extension,
                                                                         const PlayerConfig& config,
                                                                         PlayerEnv env = {});

// Spawns the player thread on `probe` and waits for its answer: a player whose output is live, or
// the error that prevented playback.
std::expected<std::shared_ptr<AudioPlayer>, PlayerError> start_player(ProbeResult probe,
                                                                      const PlayerConfig& config,
                                                                      PlayerEnv env = {});

// Ring capacity in samples: max(4096, channels x (rate x max(ring_ms, 50) / 1000)).
std::size_t ring_capacity(std::uint32_t rate, std::uint64_t channels, std::uint32_t ring_ms);

}  // namespace audio
