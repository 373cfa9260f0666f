// Audio files for tests, made at test time by the ffmpeg command-line tool: sine tones of a known
// frequency, rate and length in a temporary folder, read back as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "net/testing/temp_dir.hpp"

namespace audio::testing {

struct Tone {
  double frequency = 110.0;
  std::uint32_t rate = 44100;
  std::uint32_t channels = 2;
  double seconds = 2.0;
  double amplitude = 0.125;

  // The tone's value at source frame n.
  float at(std::int64_t n) const {
    return static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
  }
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  if (!text) return {};
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Encodes `tone` with ffmpeg's `codec_args` (e.g. "-c:a flac") into dir/name and returns the bytes.
inline std::vector<std::uint8_t> make_tone_file(const net::testing::TempDir& dir, const std::string& name,
                                                const Tone& tone, const std::string& codec_args) {
  const std::filesystem::path out = dir / name;
  // The same expression on every channel (-ac would mix a mono source down by 3 dB).
  const std::string expression =
      std::to_string(tone.amplitude) + "*sin(2*PI*" + std::to_string(tone.frequency) + "*t)";
  std::string channels = expression;
  for (std::uint32_t c = 1; c < tone.channels; ++c) channels += "|" + expression;
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + channels +
      ":s=" + std::to_string(tone.rate) + ":d=" + std::to_string(tone.seconds) + "' " + codec_args + " '" +
      out.string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return read_bytes(out);
}

}  // namespace audio::testing
