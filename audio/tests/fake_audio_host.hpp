// A fake audio host for tests: devices with given names (or unreadable ones), default
// configurations, supported ranges (or a listing error), and streams whose data callback runs
// either when the test calls tick() (manual pacing) or on a thread of the fake at the buffer's
// real period (real pacing). Each callback reports a playback instant `latency` after its callback
// instant; the latency may follow a script, one value per callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_host.hpp"

namespace audio::testing {

struct FakeDeviceDesc {
  std::optional<std::string> name;
  OutputConfig default_config;
  std::vector<OutputConfigRange> ranges;
  std::optional<std::string> ranges_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::size_t buffer_frames = 480;
  std::vector<std::int64_t> latency_script_us = {20000};  // the last value repeats
  bool real_pacing = false;
};

class FakeStream final : public HostStream {
 public:
  FakeStream(StreamConfig config, OutputDataCallback data, OutputErrorCallback error,
             const FakeDeviceDesc& spec)
      : config_(config), data_(std::move(data)), error_(std::move(error)), spec_(spec) {}
  ~FakeStream() override {
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
    }
    if (pacer_.joinable()) pacer_.join();
  }

  std::expected<void, std::string> play() override {
    if (spec_.play_error) return std::unexpected(*spec_.play_error);
    playing_ = true;
    if (spec_.real_pacing) {
      pacer_ = std::thread([this] {
        const auto period =
            std::chrono::nanoseconds(static_cast<std::int64_t>(spec_.buffer_frames) * 1'000'000'000 /
                                     std::max<std::uint32_t>(config_.sample_rate, 1));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
          {
            std::lock_guard lock(mutex_);
            if (dropped_) return;
          }
          tick();
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
    }
    return {};
  }

  // One device buffer: the callback fills it in the stream's format. False once dropped or before
  // play().
  bool tick() {
    std::lock_guard lock(mutex_);
    if (dropped_ || !playing_) return false;
    const std::size_t samples = spec_.buffer_frames * config_.channels;
    buffer_.assign(samples * 8, 0);
    const std::int64_t latency =
        spec_.latency_script_us[std::min(calls_, spec_.latency_script_us.size() - 1)];
    ++calls_;
    clock_ns_ += 10'000'000;
    OutputTimes times{clock_ns_,
                      static_cast<std::uint64_t>(static_cast<std::int64_t>(clock_ns_) + latency * 1000)};
    data_(buffer_.data(), samples, times);
    return true;
  }

  void fail(std::string_view text) { error_(text); }
  const StreamConfig& config() const { return config_; }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The samples of the last buffer, as the format's raw bytes.
  std::vector<unsigned char> last_buffer() const {
    std::lock_guard lock(mutex_);
    return buffer_;
  }

 private:
  StreamConfig config_;
  OutputDataCallback data_;
  OutputErrorCallback error_;
  FakeDeviceDesc spec_;
  mutable std::mutex mutex_;
  std::vector<unsigned char> buffer_;
  std::size_t calls_ = 0;
  std::uint64_t clock_ns_ = 5'000'000'000;
  bool dropped_ = false;
  std::atomic<bool> playing_{false};
  std::thread pacer_;
};

class FakeHost;

class FakeDevice final : public HostDevice {
 public:
  FakeDevice(FakeDeviceDesc spec, FakeHost& host) : spec_(std::move(spec)), host_(host) {}
  std::optional<std::string> name() const override { return spec_.name; }
  std::expected<OutputConfig, std::string> default_output_config() const override {
    return spec_.default_config;
  }
  std::expected<std::vector<OutputConfigRange>, std::string> supported_output_configs() const override {
    if (spec_.ranges_error) return std::unexpected(*spec_.ranges_error);
    return spec_.ranges;
  }
  std::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputDataCallback data, OutputErrorCallback error) override;

 private:
  FakeDeviceDesc spec_;
  FakeHost& host_;
};

class FakeHost final : public AudioHost {
 public:
  void add(FakeDeviceDesc spec) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::make_shared<FakeDevice>(std::move(spec), *this));
  }
  void set_default(std::optional<std::size_t> index) { default_ = index; }
  void set_list_error(std::optional<std::string> text) { list_error_ = std::move(text); }

  std::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() override {
    if (list_error_) return std::unexpected(*list_error_);
    std::lock_guard lock(mutex_);
    return std::vector<std::shared_ptr<HostDevice>>(devices_.begin(), devices_.end());
  }
  std::shared_ptr<HostDevice> default_output_device() override {
    std::lock_guard lock(mutex_);
    if (!default_ || *default_ >= devices_.size()) return nullptr;
    return devices_[*default_];
  }

  // The stream built last (alive until the player drops it; the pointer is then dangling, so
  // tests read it only while the player lives).
  FakeStream* stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
  }
  void set_stream(FakeStream* stream) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::optional<std::size_t> default_;
  std::optional<std::string> list_error_;
  FakeStream* stream_ = nullptr;
};

inline std::expected<std::unique_ptr<HostStream>, std::string> FakeDevice::build_output_stream(
    const StreamConfig& config, OutputDataCallback data, OutputErrorCallback error) {
  if (spec_.build_error) return std::unexpected(*spec_.build_error);
  auto stream = std::make_unique<FakeStream>(config, std::move(data), std::move(error), spec_);
  host_.set_stream(stream.get());
  return std::unique_ptr<HostStream>(std::move(stream));
}

inline FakeDeviceDesc named_device(std::string name, std::uint32_t rate = 48000, std::uint16_t channels = 2,
                                   SampleFormat format = SampleFormat::f32) {
  FakeDeviceDesc spec;
  spec.name = std::move(name);
  spec.default_config = OutputConfig{channels, rate, {}, format};
  return spec;
}

}  // namespace audio::testing
