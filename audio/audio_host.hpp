// The platform's audio output as the player sees it: output devices with their names, default
// configuration and supported ranges, and output streams with a data callback and an error
// callback. PortAudio provides the real host (portaudio_host); tests put a fake one behind the same
// interface.
//
// Threads: the host, its devices and streams are used by the player thread; the callbacks of a
// stream run on the host's audio thread until the stream is dropped, which stops them (a dropped
// stream never calls back again). Errors are the host's own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_format.hpp"

namespace audio {

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;  // 0: unknown
  friend bool operator==(const BufferSizeRange&, const BufferSizeRange&) = default;
};

// A device's default output configuration.
struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  BufferSizeRange buffer_size;
  SampleFormat format = SampleFormat::f32;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// One supported configuration range as the host lists it.
struct OutputConfigRange {
  std::uint16_t channels = 2;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  BufferSizeRange buffer_size;
  SampleFormat format = SampleFormat::f32;
};

// What a stream is built with; the buffer size is left to the device.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::f32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// The two instants of one device buffer on the host's own stream timeline, in nanoseconds: when the
// callback was called and when the buffer's first frame comes out of the device.
struct OutputTimes {
  std::uint64_t callback_ns = 0;
  std::uint64_t playback_ns = 0;
};

// `samples` interleaved samples of the stream's format to fill at `data`.
using OutputDataCallback = std::function<void(void* data, std::size_t samples, const OutputTimes& times)>;
using OutputErrorCallback = std::function<void(std::string_view text)>;

class HostStream {
 public:
  virtual ~HostStream() = default;  // stops the stream; no callback runs after it returns
  virtual std::expected<void, std::string> play() = 0;
};

class HostDevice {
 public:
  virtual ~HostDevice() = default;
  // None when the host cannot read the name.
  virtual std::optional<std::string> name() const = 0;
  virtual std::expected<OutputConfig, std::string> default_output_config() const = 0;
  virtual std::expected<std::vector<OutputConfigRange>, std::string> supported_output_configs() const = 0;
  virtual std::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputDataCallback data, OutputErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Output devices in the host's order.
  virtual std::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() = 0;
  // None when the host has no default output device.
  virtual std::shared_ptr<HostDevice> default_output_device() = 0;
};

// The PortAudio host, initialised on first use and kept for the life of the process. A machine
// without sound devices gives a host with no devices, not an error.
AudioHost& portaudio_host();

}  // namespace audio
