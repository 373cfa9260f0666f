/*
 * Runs playback on two threads behind AudioPlayer: one owns the output, the other decodes into the
 * ring. start_player starts the output thread and waits for its answer; that thread opens the
 * device or emulates one, starts the decoder and then supervises until stop is set. A transport
 * call takes a new generation number, posts the change to the output through PlayerShared and
 * queues it for the decoder. The decoder seeks and writes a marker with that number into the ring,
 * where the output discards everything before it. Positions are read back from the pending change
 * or from what the output last recorded. A player without a Real uses a soft clock instead.
 */
#include "audio/player.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <utility>

#include "audio/convert.hpp"
#include "audio/player_thread.hpp"
#include "base/ascii.hpp"
#include "proto/soft_clock.hpp"
#include "runtime/named_thread.hpp"

namespace audio {
namespace {

// The clock floor of a fresh generation, low enough that the first running position replaces it.
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// What the player thread answers: the output it plays on, or why it cannot play.
struct ReadyReply {
  std::string device_name;
  std::uint64_t channels = 0;
  std::uint32_t rate = 0;
};
using PlayerReply = std::expected<ReadyReply, PlayerError>;

}  // namespace

// A posted change answers until the output takes it over, so a caller sees its own start or seek
// at once. After that the last recorded buffer answers. The two locks are taken one after the
// other, not nested.
std::int64_t audio_clock_position_us(PlayerShared& shared, base::MonoInstant now) {
  std::int64_t result = 0;
  bool running = false;
  {
    std::lock_guard lock(shared.pending_mutex);
    const PendingTransport& p = shared.pending;
    if (p.changed_at) {
      // Paused positions return directly and neither consult nor raise the floor.
      if (!p.running) return p.position_us;
      running = true;
      if (p.anchor) {
        // The anchor ties a position to an instant, so latency plays no part here. An anchor of 5
        // s read 250 ms after its instant gives 5.25 s.
        result = p.anchor->second + base::elapsed_us(p.anchor->first, now);
      } else {
        // Without an anchor, sound handed over at the change is heard one latency later, so that
        // much is taken off.
        result = p.position_us + base::elapsed_us(*p.changed_at, now) -
                 shared.smoothed_latency_us.load(std::memory_order_relaxed);
      }
    }
  }
  if (!running) {
    const std::int64_t rate = shared.rate();
    std::lock_guard lock(shared.played_mutex);
    const PlayedPosition& played = shared.played;
    // At 48000 Hz, 24000 frames are 500000 us.
    const std::int64_t played_us = played.frames_before * 1'000'000 / rate;
    if (!played.running) return played.base_us + played_us;
    running = true;
    std::int64_t elapsed = 0;
    if (played.callback_instant)
      elapsed = std::max<std::int64_t>(base::elapsed_us(*played.callback_instant, now), 0);
    if (!shared.emulated_output.load(std::memory_order_relaxed)) {
      // The clock may pass only through frames the last buffer really counted, so it halts if
      // callbacks stop or the ring runs dry. A buffer of 512 frames at 48000 Hz allows 10666 us.
      // The emulated output has no such cap.
      elapsed = std::min(elapsed, played.frames_in_buffer * 1'000'000 / rate);
    }
    result = played.base_us + played_us + elapsed - played.latency_us;
  }
  // Running: never below what was read before within this generation.
  std::int64_t floor = shared.clock_floor_us.load(std::memory_order_relaxed);
  // With a floor of 1000000, a result of 999500 returns 1000000. When the exchange fails, floor
  // holds the current value and the comparison is made again, so a higher position stored by
  // another thread wins.
  for (;;) {
    if (result <= floor) return floor;
    if (shared.clock_floor_us.compare_exchange_weak(floor, result, std::memory_order_relaxed)) return result;
  }
}

AudioPlayer::AudioPlayer(std::unique_ptr<Real> real) : real_(std::move(real)) {}

// real_ stays null here, and that is what the methods below test before they turn to the soft
// clock.
AudioPlayer::AudioPlayer(std::optional<std::int64_t> duration_us, const base::MonotonicClock& clock)
    : silent_duration_us_(duration_us), soft_(proto::make_soft_clock(clock)) {}

std::shared_ptr<AudioPlayer> AudioPlayer::silent(std::optional<std::int64_t> duration_us,
                                                 const base::MonotonicClock& clock) {
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(duration_us, clock));
}

AudioPlayer::~AudioPlayer() {
  if (!real_) return;
  // The flag must be set before the join, because the supervision loop on that thread runs until
  // it sees it.
  real_->shared->stop.store(true, std::memory_order_release);
  // The player thread sees the flag within one sleep of its pacer and joins the decoder first.
  if (real_->thread.joinable()) real_->thread.join();
}

// Needs real_. The number is published before the change is queued, so the decoder holds back
// samples of the old generation until the message arrives. position_us is where the clock begins,
// and target_us is where the decoder seeks; they differ when silence leads in.
void AudioPlayer::set_transport(std::int64_t position_us, std::int64_t lead_frames, bool running,
                                std::int64_t target_us,
                                std::optional<std::pair<base::MonoInstant, std::int64_t>> anchor) {
  Real& r = *real_;
  PlayerShared& shared = *r.shared;
  const std::uint64_t g = r.generation.fetch_add(1) + 1;
  shared.current_generation.store(g, std::memory_order_release);
  // Without this reset, a seek backwards would keep reading the higher position of the previous
  // generation.
  shared.clock_floor_us.store(kMinI64, std::memory_order_relaxed);
  shared.ended.store(false, std::memory_order_relaxed);
  const base::MonoInstant now = r.clock->now();
  {
    std::lock_guard lock(shared.pending_mutex);
    shared.pending = PendingTransport{now, anchor, g, position_us, lead_frames, running};
  }
  std::lock_guard lock(r.sender_mutex);
  r.sender.push(TransportChange{g, target_us});  // a decoder that is gone is not an error
}

std::int64_t AudioPlayer::now_us() const {
  if (!real_) return soft_->now_us();
  return audio_clock_position_us(*real_->shared, real_->clock->now());
}

bool AudioPlayer::is_running() const {
  if (!real_) return soft_->is_running();
  PlayerShared& shared = *real_->shared;
  {
    std::lock_guard lock(shared.pending_mutex);
    // The output may not have taken the change yet, so the posted state comes before the recorded
    // one.
    if (shared.pending.changed_at) return shared.pending.running;
  }
  std::lock_guard lock(shared.played_mutex);
  return shared.played.running;
}

void AudioPlayer::start(std::int64_t position_us, base::MonoInstant at) {
  if (!real_) return soft_->start(position_us, at);
  const base::MonoInstant now = real_->clock->now();
  const std::int64_t ahead = at > now ? base::elapsed_us(now, at) : 0;
  // The lead is the wait until the instant less the output latency, since the first sample must be
  // handed over that much earlier. With the instant 500 ms ahead, 20 ms of latency and 48000 Hz,
  // that is 23040 frames of silence and a clock starting 480 ms below position_us. The decoder
  // still seeks to position_us itself, and the anchor lets the output repeat the sum when it takes
  // over.
  const std::int64_t lead_us =
      std::max<std::int64_t>(ahead - real_->shared->smoothed_latency_us.load(std::memory_order_relaxed), 0);
  const std::int64_t rate = real_->shared->rate();
  const std::int64_t lead_frames = lead_us * rate / 1'000'000;
  set_transport(position_us - lead_frames * 1'000'000 / rate, lead_frames, true, position_us,
                std::pair{at, position_us});
}

void AudioPlayer::pause() {
  if (!real_) return soft_->pause();
  // Read before the change is posted, because the posted change then answers for the clock. The
  // same value becomes the frozen position and the decoder's target.
  const std::int64_t p = now_us();
  set_transport(p, 0, false, p, std::nullopt);
}

void AudioPlayer::seek(std::int64_t position_us) {
  if (!real_) return soft_->seek(position_us);
  // A seek keeps the player running or paused as it was, counting a change that is still pending.
  set_transport(position_us, 0, is_running(), position_us, std::nullopt);
}

void AudioPlayer::stop() {
  if (!real_) return soft_->stop();
  set_transport(0, 0, false, 0, std::nullopt);
}

void AudioPlayer::player_command(std::optional<proto::PlayerRange> range) {
  if (!real_) return;
  std::lock_guard lock(real_->sender_mutex);
  // An empty or reversed range clears the loop. The decoder relies on this, as it takes a
  // remainder by the loop's length.
  if (range && range->end_us > range->start_us) {
    real_->sender.push(SetLoop{range->start_us, range->end_us});
  } else {
    real_->sender.push(ClearLoop{});
  }
}

proto::ClockAnchor AudioPlayer::anchor() const {
  if (!real_) return soft_->anchor();
  // One instant serves both halves of the pair, so the position belongs exactly to the time beside
  // it.
  const base::MonoInstant now = real_->clock->now();
  return proto::ClockAnchor{now, audio_clock_position_us(*real_->shared, now)};
}

bool AudioPlayer::drives_audio() const {
  return real_ != nullptr;
}

std::optional<std::int64_t> AudioPlayer::duration_us() const {
  return real_ ? real_->duration_us : silent_duration_us_;
}
std::string AudioPlayer::device_name() const {
  return real_ ? real_->device_name : std::string();
}
std::uint64_t AudioPlayer::source_channels() const {
  return real_ ? real_->source_channels : 0;
}
std::uint64_t AudioPlayer::output_channels() const {
  return real_ ? real_->output_channels : 0;
}
std::uint32_t AudioPlayer::source_rate() const {
  return real_ ? real_->source_rate : 0;
}
std::uint32_t AudioPlayer::output_rate() const {
  return real_ ? real_->output_rate : 0;
}
std::shared_ptr<PlayerShared> AudioPlayer::shared() const {
  return real_ ? real_->shared : nullptr;
}

std::optional<std::string> player_shared_text(const AudioPlayer& player) {
  const auto shared = player.shared();
  // A silent player has no shared state and so no error text.
  if (!shared) return std::nullopt;
  return shared->last_error_text();
}

// The result counts samples, not frames. 48000 Hz, stereo and 200 ms give 9600 frames, or 19200
// samples. A ring_ms below 50 counts as 50, and small results are raised to 4096.
std::size_t ring_capacity(std::uint32_t rate, std::uint64_t channels, std::uint32_t ring_ms) {
  const std::uint64_t frames = static_cast<std::uint64_t>(rate) * std::max<std::uint32_t>(ring_ms, 50) / 1000;
  return static_cast<std::size_t>(std::max<std::uint64_t>(4096, channels * frames));
}

std::chrono::nanoseconds emulated_period(std::uint32_t block, std::uint32_t rate) {
  // The minimum of 16 has to match the block size in player_thread_main; otherwise the emulated
  // output would consume samples at another speed than its rate. 512 frames at 48000 Hz last
  // 10,666,666 ns.
  const std::int64_t frames = std::max<std::uint32_t>(block, 16);
  return std::chrono::nanoseconds(frames * 1'000'000'000 / std::max<std::int64_t>(rate, 1));
}

std::size_t emulate_due_buffers(OutputCursor& cursor, std::span<float> block, base::MonoInstant& next_tick,
                                base::MonoInstant now, std::chrono::nanoseconds period,
                                std::int64_t latency_us) {
  std::size_t pulls = 0;
  // Each pull gets the time of its own tick rather than now, so a late wake-up catches up without
  // shifting the clock. With next_tick at 0 ms, a period of 10 ms and now at 25 ms, it pulls for
  // 0, 10 and 20 and leaves next_tick at 30. The period must be positive or the loop would not
  // end.
  while (next_tick <= now) {
    pull_output_samples(cursor, block, next_tick, latency_us);
    next_tick += period;
    ++pulls;
  }
  return pulls;
}

// One pass takes in messages, performs a due seek, writes what is staged and only then decodes the
// next block. Waits are short sleeps followed by a return to the top, so stop and new messages are
// noticed while the ring is full or the audio has ended.
void decoder_thread_main(ProbeResult probe, RingWriter writer, std::shared_ptr<PlayerShared> shared,
                         runtime::QueueReceiver<PlayerMsg> messages, std::uint32_t output_rate,
                         std::uint64_t output_channels) {
  using std::chrono::milliseconds;
  const std::uint64_t source_channels = probe.channels();
  const std::uint32_t source_rate = probe.sample_rate();
  LinearResampler resampler(static_cast<std::size_t>(output_channels), source_rate, output_rate);
  std::vector<float> staging;
  staging.reserve(16384);
  std::vector<float> remix;
  remix.reserve(16384);
  // The marker goes through staging like the samples, which puts it in the ring ahead of the first
  // sample of its generation. The number is cut to 32 bits, as it is in the output's comparison.
  const auto open_generation = [&staging](std::uint64_t generation) {
    staging.push_back(std::bit_cast<float>(kGenerationMarker));
    staging.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(generation)));
  };
  // The cursor starts out flushing for generation 0 and plays nothing until it meets this marker.
  open_generation(0);
  std::size_t push_offset = 0;
  std::uint64_t thread_generation = 0;
  std::uint64_t marked_generation = 0;  // the generation whose marker is staged or written
  std::optional<std::pair<std::int64_t, std::int64_t>> loop;
  std::optional<TransportChange> seek_due;
  bool end_reported = false;

  for (;;) {
    if (shared->stop.load(std::memory_order_acquire)) break;
    bool closed = false;
    for (;;) {
      std::optional<PlayerMsg> msg = messages.try_pop();
      if (!msg) {
        closed = messages.senders_gone();
        break;
      }
      if (const auto* change = std::get_if<TransportChange>(&*msg)) {
        // Only the last change of a burst survives, so several quick seeks cost one.
        seek_due = *change;
      } else if (const auto* set = std::get_if<SetLoop>(&*msg)) {
        loop = std::pair{set->start_us, set->end_us};
      } else {
        loop.reset();
      }
    }
    if (closed) break;

    if (seek_due) {
      std::int64_t target = seek_due->position_us;
      if (loop && target >= loop->second) {
        const std::int64_t length = loop->second - loop->first;
        // A target at or beyond the loop's end is folded into the loop: for a loop from 2 s to 5
        // s, 9 s becomes 3 s. A target before the start is left alone and plays into the loop.
        target = loop->first + (((target - loop->first) % length) + length) % length;
      }
      // A failed seek is recorded, yet the generation is still opened below, since the output
      // keeps discarding until its marker comes.
      if (auto sought = seek_decoder(probe, target); !sought) shared->set_last_error(sought.error().text());
      resampler.reset();
      // Unwritten samples of the old generation are dropped along with the resampler's state, so
      // nothing of the old position follows the new marker.
      staging.clear();
      open_generation(seek_due->generation);
      end_reported = false;
      thread_generation = seek_due->generation;
      marked_generation = thread_generation;
      push_offset = 0;
      seek_due.reset();
    }

    // A newer generation has been published but its message has not been handled yet. Writing on
    // would only fill the ring with samples that the output discards.
    if (thread_generation < shared->current_generation.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }

    if (push_offset < staging.size()) {
      // The ring may take only part of the block. push_offset remembers how far it got, and
      // decoding waits until the rest has gone in.
      push_offset += writer.write(std::span<const float>(staging).subspan(push_offset));
      if (push_offset < staging.size()) {
        std::this_thread::sleep_for(milliseconds(3));
        continue;
      }
    }
    // Reached only with staging fully written, so the marker of this generation is in the ring by
    // now.
    shared->written_generation.store(marked_generation, std::memory_order_release);

    staging.clear();
    push_offset = 0;
    // Read before decoding, so that it is the frame at which the coming block starts.
    const std::uint64_t p0 = probe.frame_position();
    auto block = decode_next_block(probe);
    if (!block) {
      shared->set_last_error(block.error().text());
      // A decoding error counts as the end of this generation, so the output reports an end
      // instead of underruns. Decoding is tried again after the sleep.
      shared->end_of_audio_generation.store(thread_generation, std::memory_order_release);
      std::this_thread::sleep_for(milliseconds(20));
      end_reported = true;
      continue;
    }
    if (!*block) {
      if (loop) {
        // The jump back needs no new marker: the generation is unchanged, so the output plays
        // straight across the seam. If the seek fails, the loop is dropped and a later pass can
        // report the end.
        if (!seek_decoder(probe, loop->first)) loop.reset();
        continue;
      }
      if (!end_reported) {
        shared->end_of_audio_generation.store(thread_generation, std::memory_order_release);
        end_reported = true;
      }
      // The thread stays alive after the end, because a later seek can start it decoding again.
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    std::span<const float> samples = **block;
    bool restart = false;
    if (loop) {
      // The product is formed in 128 bits, as microseconds times the rate can exceed 64. A loop
      // end of 2 s at 44100 Hz is frame 88200.
      const auto end_frame = static_cast<std::uint64_t>(
          static_cast<__int128>(std::max<std::int64_t>(loop->second, 0)) * source_rate / 1'000'000);
      if (p0 + samples.size() / source_channels >= end_frame) {
        // A block of 1024 frames starting at frame 87500 crosses an end at 88200, so 700 frames
        // are kept. A block that starts beyond the end keeps none.
        const std::uint64_t keep = end_frame > p0 ? end_frame - p0 : 0;
        samples = samples.first(static_cast<std::size_t>(keep * source_channels));
        restart = true;
      }
    }
    remix.clear();
    remix_channels(samples, static_cast<std::size_t>(source_channels),
                   static_cast<std::size_t>(output_channels), remix);
    // Cleaned before resampling, so a NaN or an infinity reaches neither the resampler nor the
    // ring.
    for (float& value : remix) {
      if (!std::isfinite(value)) value = 0.0f;
    }
    resample_block(resampler, remix, staging);
    // The seek waits until the kept frames are in staging, which the next pass writes out before
    // it decodes from the loop's start.
    if (restart && !seek_decoder(probe, loop->first)) loop.reset();
  }
}

namespace {

// Every early return answers the promise first, because start_player is blocked on it. An empty
// device after step 1 means the output is emulated, and the later steps test for that.
void player_thread_main(ProbeResult probe, PlayerConfig config, AudioHost& host, Pacer& pacer,
                        std::shared_ptr<PlayerShared> shared, runtime::QueueReceiver<PlayerMsg> messages,
                        std::promise<PlayerReply> reply) {
  const base::MonotonicClock& clock = pacer.clock();
  const std::uint32_t source_rate = probe.sample_rate();

  // 1. The output: a device, or an emulated one.
  std::optional<OutputDevice> device;
  StreamConfig stream_config;
  std::string device_name = "null";
  // At least 1, because the rate is used as a divisor.
  std::uint32_t rate = std::max<std::uint32_t>(config.fallback_rate, 1);
  std::uint64_t channels = 2;
  if (!std::holds_alternative<PlayerConfig::NoDevice>(config.output_device)) {
    const DeviceSelector selector = std::holds_alternative<std::string>(config.output_device)
                                        ? DeviceSelector(std::get<std::string>(config.output_device))
                                        : DeviceSelector(PlayerConfig::DefaultDevice{});
    auto opened = open_output_device(host, selector);
    if (opened) {
      stream_config = choose_output_config(*opened, opened->default_config, source_rate);
      device_name = opened->name;
      rate = stream_config.sample_rate;
      channels = std::max<std::uint64_t>(stream_config.channels, 1);
      device = std::move(*opened);
    } else if (!config.emulate_when_no_device) {
      reply.set_value(std::unexpected(opened.error()));
      return;
    } else {
      spdlog::warn("audio output unavailable ({}); using the null sink", opened.error().text());
    }
  }

  // 2.-4. Publish the output format, make the ring, start the decoder.
  shared->output_rate.store(rate, std::memory_order_release);
  shared->output_channels.store(static_cast<std::uint32_t>(channels), std::memory_order_release);
  auto [writer, reader] = make_sample_ring(ring_capacity(rate, channels, config.ring_ms));
  shared->ring = reader.share_ring();
  // The decoder thread is this thread's own: on every way out the stop flag is set and the decoder
  // joined (it sees the flag within one of its short sleeps).
  struct DecoderOwner {
    PlayerShared& shared;
    std::jthread thread;
    bool ended = false;
    ~DecoderOwner() { end(); }
    // Works only once, so the call in step 10 and the destructor can both make it. On an early
    // return, the stream and the cursor, declared later, are destroyed before the decoder is
    // joined.
    void end() {
      if (std::exchange(ended, true)) return;
      shared.stop.store(true, std::memory_order_release);
      if (thread.joinable()) thread.join();
    }
  } decoder{*shared, {}};
  try {
    decoder.thread = runtime::start_named_thread(
        "lf-audio-decode", [p = std::move(probe), w = std::move(writer), s = shared, m = std::move(messages),
                            rate, channels](std::stop_token) mutable {
          decoder_thread_main(std::move(p), std::move(w), std::move(s), std::move(m), rate, channels);
        });
  } catch (const std::system_error& e) {
    // Without a decoder the ring stays empty and the output plays silence, counted as stalled.
    spdlog::error("audio decoder thread cannot start: {}", e.what());
  }

  // 5. The cursor.
  std::optional<OutputCursor> cursor(std::in_place, std::move(reader), shared, channels);
  std::unique_ptr<HostStream> stream;

  if (device) {
    // 6. The stream, started, and the wait for its latency to settle.
    if (!output_format_supported(stream_config.format)) {
      reply.set_value(std::unexpected(PlayerError::output(
          "unsupported sample format " + std::string(sample_format_name(stream_config.format)))));
      return;
    }
    auto built = open_output_stream(*device, stream_config, std::move(*cursor), shared, clock);
    // The cursor now belongs to the callback, and the moved-from one must not be used.
    cursor.reset();
    if (!built) {
      reply.set_value(std::unexpected(built.error()));
      return;
    }
    stream = std::move(*built);
    if (auto played = stream->play(); !played) {
      stream.reset();
      reply.set_value(std::unexpected(PlayerError::output(played.error())));
      return;
    }
    const base::MonoInstant t0 = clock.now();
    std::int64_t previous = -1;
    int stable = 0;
    for (;;) {
      const base::MonoInstant now = clock.now();
      // The wait ends after 600 ms or after three readings in a row that each lie within 1 ms of
      // the one before. The readings 20000, 20300, 20100 and 20200 satisfy it at the fourth. A
      // caller's first start then subtracts a settled latency from its lead.
      if (base::elapsed_us(t0, now) >= 600'000 || stable > 2) break;
      pacer.sleep_until(now + std::chrono::milliseconds(40));
      const std::int64_t s = shared->smoothed_latency_us.load(std::memory_order_relaxed);
      if (s <= 0) {
        stable = 0;
      } else {
        stable = std::abs(s - previous) < 1000 ? stable + 1 : 0;
      }
      previous = s;
    }
  } else {
    // 7. Emulated: the clock adds the whole time since the last emulated block.
    shared->emulated_output.store(true, std::memory_order_release);
  }

  // 8. The answer; a caller that is gone does not stop the player.
  try {
    reply.set_value(ReadyReply{device_name, channels, rate});
  } catch (const std::future_error&) {
  }

  // 9. Supervision until the player is dropped.
  const std::chrono::nanoseconds period = emulated_period(config.emulated_block, rate);
  std::vector<float> block;
  if (!device)
    block.assign(static_cast<std::size_t>(std::max<std::uint32_t>(config.emulated_block, 16) * channels),
                 0.0f);
  base::MonoInstant next_tick = clock.now();
  base::MonoInstant last_check = next_tick;
  // With a device, the host's callbacks do the work and this loop just watches the stop flag.
  // Without one, it pulls the due blocks itself.
  while (!shared->stop.load(std::memory_order_acquire)) {
    const base::MonoInstant now = clock.now();
    if (device) {
      pacer.sleep_until(now + std::chrono::milliseconds(10));
    } else {
      emulate_due_buffers(*cursor, block, next_tick, now, period,
                          static_cast<std::int64_t>(std::min<std::uint64_t>(
                              config.emulated_latency_us, std::numeric_limits<std::int64_t>::max())));
      const base::MonoInstant fresh = clock.now();
      // Sleeps until the next tick but for at most 5 ms, so that stop is noticed soon even with
      // long blocks. A tick already due is served at once.
      if (next_tick > fresh) pacer.sleep_until(std::min(next_tick, fresh + std::chrono::milliseconds(5)));
    }
    if (base::elapsed_us(last_check, clock.now()) >= 10'000) {
      last_check = clock.now();
      shared->ended.exchange(false);
    }
  }

  // 10. Shutdown: the stream first (no callback runs after this), then the decoder, the shared
  // state last.
  stream.reset();
  device.reset();
  cursor.reset();
  block = {};
  decoder.end();
  // Set only after the stream is gone and the decoder has been joined.
  shared->output_thread_done.store(true, std::memory_order_release);
  shared.reset();
}

}  // namespace

// Blocks until the output thread has answered, which with a real device includes the wait for its
// latency. A host or pacer given in env is captured by reference and must outlive that thread.
std::expected<std::shared_ptr<AudioPlayer>, PlayerError> start_player(ProbeResult probe,
                                                                      const PlayerConfig& config,
                                                                      PlayerEnv env) {
  AudioHost& host = env.host ? *env.host : portaudio_host();
  Pacer& pacer = env.pacer ? *env.pacer : system_pacer();
  auto shared = std::make_shared<PlayerShared>();
  auto [sender, receiver] = runtime::unbounded_queue<PlayerMsg>();
  // Taken now, because probe is moved into the thread below.
  const std::uint64_t source_channels = probe.channels();
  const std::uint32_t source_rate = probe.sample_rate();
  std::optional<std::int64_t> duration_us;
  if (const auto frames = probe.frame_count()) {
    // 441000 frames at 44100 Hz give 10,000,000 us. The 128-bit product keeps long streams from
    // overflowing.
    duration_us = static_cast<std::int64_t>(static_cast<__int128>(*frames) * 1'000'000 / source_rate);
  }

  std::promise<PlayerReply> promise;
  std::future<PlayerReply> future = promise.get_future();
  // Joined by the player once made; on every failure below, here (the thread has answered and
  // ends by itself, its decoder stopped and joined).
  std::jthread thread;
  try {
    thread = runtime::start_named_thread(
        "lf-audio", [probe = std::move(probe), config, &host, &pacer, shared, receiver = std::move(receiver),
                     promise = std::move(promise)](std::stop_token) mutable {
          player_thread_main(std::move(probe), config, host, pacer, std::move(shared), std::move(receiver),
                             std::move(promise));
        });
  } catch (const std::system_error&) {
    return std::unexpected(PlayerError::output("audio thread died"));
  }
  PlayerReply answer = std::unexpected(PlayerError::output("audio thread died"));
  try {
    // get throws if the thread dropped its promise without an answer, and that is reported like a
    // thread that could not start.
    answer = future.get();
  } catch (const std::future_error&) {
    shared->stop.store(true, std::memory_order_release);
    return std::unexpected(PlayerError::output("audio thread died"));
  }
  if (!answer) return std::unexpected(answer.error());

  auto real = std::make_unique<AudioPlayer::Real>(std::move(shared), std::move(sender), pacer.clock());
  real->thread = std::move(thread);
  real->duration_us = duration_us;
  real->device_name = answer->device_name;
  real->source_channels = source_channels;
  real->source_rate = source_rate;
  real->output_channels = answer->channels;
  real->output_rate = answer->rate;
  return std::make_shared<AudioPlayer>(std::move(real));
}

std::expected<std::shared_ptr<AudioPlayer>, PlayerError> open_show_audio(std::vector<std::uint8_t> bytes,
                                                                         std::optional<std::string> extension,
                                                                         const PlayerConfig& config,
                                                                         PlayerEnv env) {
  // Lowercased so that "MP3" and "mp3" give the probe the same hint. A probe that fails returns
  // its own error before a thread is started.
  if (extension) extension = base::ascii_lower(*extension);
  auto probe = probe_audio_stream(std::move(bytes), std::move(extension));
  if (!probe) return std::unexpected(probe.error());
  return start_player(std::move(*probe), config, env);
}

}  // namespace audio
