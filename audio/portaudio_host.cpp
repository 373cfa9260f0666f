// The PortAudio host (over ALSA on Linux). PortAudio reports stream times in seconds on its own
// clock; only their difference (the output latency) is used, the instants themselves come from
// the program's monotonic clock.
#include <portaudio.h>

#include <array>
#include <cmath>
#include <mutex>

#include "audio/audio_host.hpp"

namespace audio {
namespace {

// Converts a stream time to whole nanoseconds, so 0.5 becomes 500000000. The negated test also
// sends NaN to 0, and the upper bound sits just below 2^64, since casting a larger double would be
// undefined.
std::uint64_t to_ns(PaTime seconds) {
  if (!(seconds > 0.0)) return 0;
  const double ns = seconds * 1e9;
  if (ns >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(ns);
}

// Formats without a mapping here, such as i24 or f64, give no value, which build_output_stream
// turns into an error.
std::optional<PaSampleFormat> pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32:
      return paFloat32;
    case SampleFormat::i16:
      return paInt16;
    case SampleFormat::i32:
      return paInt32;
    case SampleFormat::u8:
      return paUInt8;
    case SampleFormat::i8:
      return paInt8;
    default:
      return std::nullopt;
  }
}

// Owns one PortAudio stream and the callbacks it calls. PortAudio holds a raw pointer to the
// Callbacks object, so that object lives on the heap and must outlast the stream.
class PaOutputStream final : public HostStream {
 public:
  struct Callbacks {
    OutputDataCallback data;
    OutputErrorCallback error;
    std::size_t channels = 1;
    bool stopping = false;
  };

  explicit PaOutputStream(std::unique_ptr<Callbacks> callbacks) : callbacks_(std::move(callbacks)) {}
  ~PaOutputStream() override {
    if (stream_) {
      // Set before the abort, because ending the stream makes PortAudio call on_finished, which
      // would otherwise report a deliberate close as an error.
      callbacks_->stopping = true;
      // Abort drops the buffers still queued, where a normal stop would wait for them to play. The
      // close comes before callbacks_ is destroyed, as members go only after this body.
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  std::expected<void, std::string> play() override {
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return std::unexpected(std::string(Pa_GetErrorText(err)));
    return {};
  }

  // Runs on PortAudio's audio thread. The data callback gets a count of samples, not frames: 480
  // frames of 2 channels are passed as 960. Without time info the times keep their defaults.
  static int on_data(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags, void* user) {
    auto* c = static_cast<Callbacks*>(user);
    OutputTimes times;
    if (time) {
      times.callback_ns = to_ns(time->currentTime);
      times.playback_ns = to_ns(time->outputBufferDacTime);
    }
    c->data(output, static_cast<std::size_t>(frames) * c->channels, times);
    return paContinue;
  }

  static void on_finished(void* user) {
    auto* c = static_cast<Callbacks*>(user);
    // PortAudio has no error callback; a stream that ends on its own has failed.
    if (!c->stopping && c->error) c->error("the output stream stopped");
  }

  // Filled in by build_output_stream; null when opening failed, in which case the destructor has
  // nothing to close.
  PaStream* stream_ = nullptr;

 private:
  std::unique_ptr<Callbacks> callbacks_;
};

// Keeps only the device index and asks PortAudio for the details on each call, so each method
// handles a null info itself.
class PaDevice final : public HostDevice {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  std::optional<std::string> name() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }

  std::expected<OutputConfig, std::string> default_output_config() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || info->maxOutputChannels <= 0) return std::unexpected(std::string("not an output device"));
    OutputConfig config;
    // ALSA's virtual devices report dozens of channels; the program plays stereo at most by default.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
    // Rounded, not truncated, so a reported 47999.9 gives 48000.
    config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    config.format = SampleFormat::f32;
    return config;
  }

  // Tries every format with every rate, at most 27 probes, grouped by format with f32 first. If
  // none is supported the list is empty, which is not an error.
  std::expected<std::vector<OutputConfigRange>, std::string> supported_output_configs() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || info->maxOutputChannels <= 0) return std::unexpected(std::string("not an output device"));
    // PortAudio answers for single rates only; each supported rate is listed as a range of one.
    constexpr std::array<std::uint32_t, 9> kRates = {8000,  11025, 16000, 22050, 32000,
                                                     44100, 48000, 96000, 192000};
    constexpr std::array<SampleFormat, 3> kFormats = {SampleFormat::f32, SampleFormat::i32,
                                                      SampleFormat::i16};
    const int channels = std::min(info->maxOutputChannels, 2);
    std::vector<OutputConfigRange> ranges;
    for (const SampleFormat format : kFormats) {
      for (const std::uint32_t rate : kRates) {
        // Each entry of kFormats has a mapping in pa_format, so the dereference always finds a
        // value; a format added there needs one too.
        PaStreamParameters params{index_, channels, *pa_format(format), info->defaultLowOutputLatency,
                                  nullptr};
        if (Pa_IsFormatSupported(nullptr, &params, rate) == paFormatIsSupported) {
          ranges.push_back(OutputConfigRange{static_cast<std::uint16_t>(channels), rate, rate, {}, format});
        }
      }
    }
    return ranges;
  }

  // Opens the stream without starting it; sound begins with play(). Errors come back as text, and
  // whatever was built so far is released on return.
  std::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputDataCallback data, OutputErrorCallback error) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return std::unexpected(std::string("the device is gone"));
    const std::optional<PaSampleFormat> format = pa_format(config.format);
    if (!format) return std::unexpected(std::string("sample format not offered by PortAudio"));
    auto callbacks = std::make_unique<PaOutputStream::Callbacks>();
    callbacks->data = std::move(data);
    callbacks->error = std::move(error);
    callbacks->channels = std::max<std::size_t>(config.channels, 1);
    // Taken before the move below; moving the unique_ptr leaves the object at the same address, so
    // PortAudio can keep this pointer.
    PaOutputStream::Callbacks* user = callbacks.get();
    auto stream = std::make_unique<PaOutputStream>(std::move(callbacks));
    PaStreamParameters params{index_, config.channels, *format, info->defaultLowOutputLatency, nullptr};
    PaError err = Pa_OpenStream(&stream->stream_, nullptr, &params, config.sample_rate,
                                paFramesPerBufferUnspecified, paNoFlag, &PaOutputStream::on_data, user);
    if (err != paNoError) {
      // Keeps the destructor from aborting and closing a stream that never opened.
      stream->stream_ = nullptr;
      return std::unexpected(std::string(Pa_GetErrorText(err)));
    }
    // PortAudio accepts this callback only while the stream is stopped, so it is set here, before
    // play() can run.
    Pa_SetStreamFinishedCallback(stream->stream_, &PaOutputStream::on_finished);
    return std::unique_ptr<HostStream>(std::move(stream));
  }

 private:
  PaDeviceIndex index_;
};

class PortAudioHost final : public AudioHost {
 public:
  // The result is kept instead of thrown: after a failed start the host simply offers no devices.
  PortAudioHost() : init_(Pa_Initialize()) {}
  // Pa_Terminate is left to the process's end: streams of detached player threads may still run.

  std::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() override {
    std::lock_guard lock(mutex_);
    if (init_ != paNoError) return std::vector<std::shared_ptr<HostDevice>>{};
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, so it can be turned into text directly.
    if (count < 0) return std::unexpected(std::string(Pa_GetErrorText(count)));
    std::vector<std::shared_ptr<HostDevice>> devices;
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // Devices that only record are skipped, so a position in the result can differ from the
      // PortAudio index that PaDevice stores.
      if (info && info->maxOutputChannels > 0) devices.push_back(std::make_shared<PaDevice>(i));
    }
    return devices;
  }

  std::shared_ptr<HostDevice> default_output_device() override {
    std::lock_guard lock(mutex_);
    if (init_ != paNoError) return nullptr;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(index);
  }

 private:
  std::mutex mutex_;
  PaError init_;
};

}  // namespace

// Built on the first call, which also initializes PortAudio; the language makes this happen once
// even when threads race here. All callers share the one host.
AudioHost& portaudio_host() {
  static PortAudioHost host;
  return host;
}

}  // namespace audio
