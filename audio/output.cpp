/*
 * Moves samples from the ring to the host's device and records what the audio clock needs to tell
 * the position. A device and a format are chosen first, then a stream is built around an
 * OutputCallback. On each host call the callback pulls floats into its scratch buffer and converts
 * them to the device format. The pull takes over a posted transport change, drops ring data up to
 * that change's generation marker, writes silence or samples, and publishes a PlayedPosition.
 * Progress between calls is kept in the OutputCursor, while PlayerShared carries what other
 * threads read or post.
 */
#include "audio/output.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace audio {
namespace {

// The host hands over an untyped buffer, so each value is copied in by memcpy, which needs no
// alignment of data. The buffer must hold n * sizeof(T) bytes.
template <class T>
void convert_into(const float* in, void* data, std::size_t n, T (*convert)(float)) {
  for (std::size_t i = 0; i < n; ++i) {
    const T value = convert(in[i]);
    std::memcpy(static_cast<unsigned char*>(data) + i * sizeof(T), &value, sizeof(T));
  }
}

float keep_f32(float s) {
  return s;
}
double widen_f64(float s) {
  return static_cast<double>(s);
}

}  // namespace

std::expected<OutputDevice, PlayerError> open_output_device(AudioHost& host, const DeviceSelector& selector) {
  std::shared_ptr<HostDevice> chosen;
  if (std::holds_alternative<PlayerConfig::DefaultDevice>(selector)) {
    chosen = host.default_output_device();
    if (!chosen) return std::unexpected(PlayerError::output("no default output device"));
  } else {
    const std::string& wanted = std::get<std::string>(selector);
    auto devices = host.output_devices();
    if (!devices) return std::unexpected(PlayerError::output(devices.error()));
    std::shared_ptr<HostDevice> candidate;
    for (const auto& device : *devices) {
      const std::optional<std::string> name = device->name();
      // A device whose name cannot be read cannot match, but it does not end the search.
      if (!name) continue;
      if (*name == wanted) {
        candidate = device;
        break;
      }
      // Only the first partial match is kept, and the search goes on because a later exact match
      // still replaces it. With "USB" wanted and the devices "USB Audio" and "USB", the second one
      // is chosen.
      if (!candidate && name->find(wanted) != std::string::npos) candidate = device;
    }
    if (!candidate) return std::unexpected(PlayerError::output("no output device matching " + wanted));
    chosen = std::move(candidate);
  }
  auto config = chosen->default_output_config();
  if (!config) return std::unexpected(PlayerError::output(config.error()));
  return OutputDevice{chosen, chosen->name().value_or("audio"), *config};
}

StreamConfig choose_output_config(const OutputDevice& device, const OutputConfig& default_config,
                                  std::uint32_t wanted_rate) {
  const StreamConfig fallback{default_config.channels, default_config.sample_rate, default_config.format};
  // The default already runs at the source rate, so the device's ranges need not be queried.
  if (default_config.sample_rate == wanted_rate) return fallback;
  auto ranges = device.handle->supported_output_configs();
  if (!ranges) return fallback;
  const OutputConfigRange* pick = nullptr;
  for (const OutputConfigRange& range : *ranges) {
    if (range.min_rate > wanted_rate || wanted_rate > range.max_rate || range.channels == 0) continue;
    if (!pick) {
      pick = &range;
      continue;
    }
    const bool range_f32 = range.format == SampleFormat::f32;
    const bool pick_f32 = pick->format == SampleFormat::f32;
    // An f32 range beats a pick of another format. Between two ranges that are both f32 or both
    // not, the later one wins only if it has the default channel count and the pick does not. With
    // a stereo default and the ranges i16/2, f32/6, f32/2, the pick moves through all three and
    // ends at f32/2.
    if (range_f32 && !pick_f32) {
      pick = &range;
    } else if (range_f32 == pick_f32 && range.channels == default_config.channels &&
               pick->channels != default_config.channels) {
      pick = &range;
    }
  }
  if (!pick) return fallback;
  return StreamConfig{pick->channels, wanted_rate, pick->format};
}

OutputCursor::OutputCursor(RingReader ring_reader, std::shared_ptr<PlayerShared> player_shared,
                           std::uint64_t channel_count)
    : channels(std::max<std::uint64_t>(channel_count, 1)),
      reader(std::move(ring_reader)),
      shared(std::move(player_shared)) {}

// From 20000 a raw value of 24000 gives 20500, while 26000 is 6000 away and is taken as it is. The
// division truncates, so a difference under 8 us leaves the old value in place.
std::int64_t smooth_latency(std::int64_t smoothed_us, std::int64_t raw_us) {
  if (smoothed_us != 0 && std::abs(raw_us - smoothed_us) <= 5000)
    return smoothed_us + (raw_us - smoothed_us) / 8;
  return raw_us;
}

// frames_played counts from the last transport change and includes lead-in silence, so base_us
// plus the played time gives the position of the next frame. Whatever advances frames_played
// therefore advances the clock.
void pull_output_samples(OutputCursor& c, std::span<float> out, base::MonoInstant now,
                         std::int64_t raw_latency_us) {
  PlayerShared& shared = *c.shared;

  // 1. Take over a pending transport change, unless a clock operation holds the lock right now.
  {
    // If the lock is busy, this buffer goes on with the old transport and the change stays posted
    // for a later one.
    std::unique_lock pending(shared.pending_mutex, std::try_to_lock);
    if (pending.owns_lock() && shared.pending.changed_at) {
      PendingTransport& change = shared.pending;
      // Clearing changed_at marks the change as taken, and from then on the clock reads
      // shared.played. That is why played is rewritten below while pending_mutex is still held: a
      // reader that finds nothing pending must already find the new base.
      change.changed_at.reset();
      c.flushing = true;
      c.generation = change.generation;
      c.base_us = change.position_us;
      c.frames_played = 0;
      c.silence_frames = static_cast<std::uint64_t>(std::max<std::int64_t>(change.lead_frames, 0));
      c.running = change.running;
      // The lead is worked out again from this buffer's time, since some time has passed since the
      // change was posted. With the anchor 100 ms ahead, 20 ms of latency and 48000 Hz, silence is
      // 3840 frames and base_us is p - 80000. An anchor in the past gives no silence and base_us
      // equal to p.
      if (change.anchor) {
        const auto [at, p] = *change.anchor;
        const std::int64_t rate = shared.rate();
        const std::int64_t d = at > now ? base::elapsed_us(now, at) : 0;
        const std::int64_t silence = std::max<std::int64_t>(0, d - raw_latency_us) * rate / 1'000'000;
        c.silence_frames = static_cast<std::uint64_t>(silence);
        c.base_us = p - silence * 1'000'000 / rate;
      }
      std::lock_guard played(shared.played_mutex);
      shared.played = PlayedPosition{now, c.base_us, 0, 0, raw_latency_us, c.running};
    }
  }

  const std::uint32_t wanted_word = static_cast<std::uint32_t>(c.generation);
  // 2. Discard what precedes the generation's marker, playing or not.
  while (c.flushing) {
    const std::optional<float> sample = c.reader.pop();
    if (!sample) break;
    const auto bits = std::bit_cast<std::uint32_t>(*sample);
    // A marker is two words: kGenerationMarker, then the low 32 bits of the generation. The second
    // word is compared and consumed, not played. If it belongs to another generation, the
    // discarding goes on.
    if (c.marker_seen) {
      c.marker_seen = false;
      if (bits == wanted_word) c.flushing = false;
    } else if (bits == kGenerationMarker) {
      c.marker_seen = true;
    }
  }

  const std::size_t channels = static_cast<std::size_t>(c.channels);
  const std::size_t frames = out.size() / channels;
  const std::uint64_t played_before = c.frames_played;
  const float gain = shared.gain.load(std::memory_order_relaxed);
  // Samples beyond the last whole frame are zeroed. A buffer of 1025 samples in stereo holds 512
  // frames and one such sample.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels), out.end(), 0.0f);

  // While paused, frames_played and silence_frames stay as they are, so the position stands still.
  if (!c.running) {
    std::fill(out.begin(), out.end(), 0.0f);
  } else {
    std::size_t frame = 0;
    for (; c.silence_frames > 0 && frame < frames; ++frame) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(frame * channels), channels, 0.0f);
      --c.silence_frames;
      ++c.frames_played;
    }
    bool empty = false;
    for (; frame < frames && !empty; ++frame) {
      for (std::size_t ch = 0; ch < channels && !empty; ++ch) {
        // Reads until one playable sample fills this slot. A marker met on the way starts
        // discarding again, and the matching generation word ends it, so playback can resume
        // within the same buffer.
        for (;;) {
          const std::optional<float> sample = c.reader.pop();
          if (!sample) {
            empty = true;
            break;
          }
          const auto bits = std::bit_cast<std::uint32_t>(*sample);
          if (c.marker_seen) {
            c.marker_seen = false;
            if (bits == wanted_word) c.flushing = false;
            continue;
          }
          if (bits == kGenerationMarker) {
            c.marker_seen = true;
            c.flushing = true;
            continue;
          }
          if (c.flushing) continue;
          out[frame * channels + ch] = *sample * gain;
          break;
        }
      }
      if (!empty) ++c.frames_played;
    }
    if (empty) {
      // The loop advanced past the frame where the ring ran dry.
      const std::size_t at = frame - 1;
      // Silence begins at the incomplete frame, which also overwrites the channels already filled
      // in it.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(at * channels),
                out.begin() + static_cast<std::ptrdiff_t>(frames * channels), 0.0f);
      const std::uint64_t missing = frames - at;
      // A dry ring has three meanings. During a flush the decoder has not delivered the new
      // generation yet, so only the stall is counted. After the end of the audio the missing
      // frames count as played and the clock runs on. Otherwise it is an underrun, and the clock
      // waits because frames_played does not move.
      if (c.flushing) {
        shared.stalled_frames.fetch_add(missing, std::memory_order_relaxed);
      } else if (shared.end_of_audio_generation.load(std::memory_order_acquire) == c.generation) {
        c.frames_played += missing;
        // The end is reported once per generation. ended_generation is stored before the release
        // store of ended, so a thread that acquires ended also sees which generation it belongs
        // to.
        if (c.last_ended_generation != c.generation) {
          c.last_ended_generation = c.generation;
          shared.ended_generation.store(c.generation, std::memory_order_relaxed);
          shared.ended.store(true, std::memory_order_release);
        }
      } else {
        shared.underruns.fetch_add(1, std::memory_order_relaxed);
        shared.stalled_frames.fetch_add(missing, std::memory_order_relaxed);
      }
    }
  }

  const std::int64_t smoothed =
      smooth_latency(shared.smoothed_latency_us.load(std::memory_order_relaxed), raw_latency_us);
  shared.smoothed_latency_us.store(smoothed, std::memory_order_relaxed);
  std::lock_guard played(shared.played_mutex);
  // The frames before this buffer and those in it are stored apart, so that the clock can move
  // through the buffer as time passes without running beyond it.
  shared.played = PlayedPosition{now,
                                 c.base_us,
                                 static_cast<std::int64_t>(played_before),
                                 static_cast<std::int64_t>(c.frames_played - played_before),
                                 smoothed,
                                 c.running};
}

// 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would give 32768 and is clamped to 32767.
// NaN is handled first because clamp lets it through and converting it to an integer is undefined.
std::int16_t to_i16_sample(float s) {
  if (std::isnan(s)) return 0;
  return static_cast<std::int16_t>(std::clamp(s * 32768.0f, -32768.0f, 32767.0f));
}

// Flipping the top bit moves the signed range onto the unsigned one: -32768 becomes 0, 0 becomes
// 32768 and 32767 becomes 65535.
std::uint16_t to_u16_sample(float s) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16_sample(s)) ^ 0x8000u);
}

std::int32_t to_i32_sample(float s) {
  if (std::isnan(s)) return 0;
  // A float cannot hold 2147483647 exactly, so the limits are tested against 2^31 before the cast,
  // which would be undefined beyond them.
  const float v = s * 2147483648.0f;
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Keep this list in step with the switch in OutputCallback, which writes nothing to the device
// buffer for a format it does not list.
bool output_format_supported(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32:
    case SampleFormat::f64:
    case SampleFormat::i16:
    case SampleFormat::i32:
    case SampleFormat::u16:
      return true;
    default:
      return false;
  }
}

OutputCallback::OutputCallback(OutputCursor cursor, SampleFormat format, const base::MonotonicClock& clock)
    : cursor_(std::move(cursor)), format_(format), clock_(&clock), scratch_(16384, 0.0f) {}

void OutputCallback::operator()(void* data, std::size_t samples, const OutputTimes& times) {
  // The playback time is not allowed to run backwards between calls. If it is not later than the
  // callback time, the latency is 0, which also keeps the unsigned subtraction from wrapping. A
  // lead of 21,000,000 ns gives 21000 us.
  const std::uint64_t playback = std::max(times.playback_ns, last_playback_ns_);
  last_playback_ns_ = playback;
  const base::MonoInstant now = clock_->now();
  const std::int64_t raw_latency_us =
      playback > times.callback_ns ? static_cast<std::int64_t>((playback - times.callback_ns) / 1000) : 0;
  if (scratch_.size() < samples) scratch_.resize(samples, 0.0f);
  const std::span<float> buffer(scratch_.data(), samples);
  pull_output_samples(cursor_, buffer, now, raw_latency_us);
  switch (format_) {
    case SampleFormat::f32:
      convert_into<float>(buffer.data(), data, samples, keep_f32);
      break;
    case SampleFormat::f64:
      convert_into<double>(buffer.data(), data, samples, widen_f64);
      break;
    case SampleFormat::i16:
      convert_into<std::int16_t>(buffer.data(), data, samples, to_i16_sample);
      break;
    case SampleFormat::u16:
      convert_into<std::uint16_t>(buffer.data(), data, samples, to_u16_sample);
      break;
    case SampleFormat::i32:
      convert_into<std::int32_t>(buffer.data(), data, samples, to_i32_sample);
      break;
    default:
      break;
  }
}

std::expected<std::unique_ptr<HostStream>, PlayerError> open_output_stream(
    OutputDevice& device, const StreamConfig& config, OutputCursor cursor,
    std::shared_ptr<PlayerShared> shared, const base::MonotonicClock& clock) {
  if (!output_format_supported(config.format)) {
    return std::unexpected(
        PlayerError::output("unsupported sample format " + std::string(sample_format_name(config.format))));
  }
  auto callback = std::make_shared<OutputCallback>(std::move(cursor), config.format, clock);
  // The lambda holds the callback through a shared pointer, so copies of the lambda advance one
  // and the same cursor.
  OutputDataCallback data = [callback](void* buffer, std::size_t samples, const OutputTimes& times) {
    (*callback)(buffer, samples, times);
  };
  OutputErrorCallback error = [shared](std::string_view text) { shared->set_last_error(std::string(text)); };
  auto stream = device.handle->build_output_stream(config, std::move(data), std::move(error));
  if (!stream) return std::unexpected(PlayerError::output(stream.error()));
  return std::move(*stream);
}

}  // namespace audio
