// Probing and decoding of a show's audio file, which comes from a bundle and is outside input:
// probe with an extension hint, decode a bounded number of blocks, seek once and decode again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kHints[] = {"wav", "flac", "mp3", "ogg", "m4a", nullptr};
  // The hint comes from the length, so that the seeds are plain audio files.
  const char* hint = kHints[size % (sizeof kHints / sizeof kHints[0])];
  std::vector<std::uint8_t> bytes(data, data + size);
  auto probe =
      audio::probe_audio_stream(std::move(bytes), hint ? std::optional<std::string>(hint) : std::nullopt);
  if (!probe) return 0;
  const auto decode_some = [&probe] {
    for (int i = 0; i < 64; ++i) {
      auto block = audio::decode_next_block(*probe);
      if (block && !*block) return;
    }
  };
  decode_some();
  const std::int64_t position_us = size > 0 ? static_cast<std::int64_t>(data[size / 2]) * 10'000 : 0;
  if (audio::seek_decoder(*probe, position_us)) decode_some();
  return 0;
}
