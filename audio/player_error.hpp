// PlayerError: why show audio cannot be opened or played. Shown as "io: ", "decode: " or
// "audio output: " followed by the message. A plain value.
#pragma once

#include <string>

namespace audio {

struct PlayerError {
  enum class Kind { io, decode, output };
  Kind kind = Kind::decode;
  std::string message;

  // The prefixed text, e.g. "audio output: no default output device".
  std::string text() const;

  static PlayerError io(std::string message) { return {Kind::io, std::move(message)}; }
  static PlayerError decode(std::string message) { return {Kind::decode, std::move(message)}; }
  static PlayerError output(std::string message) { return {Kind::output, std::move(message)}; }

  friend bool operator==(const PlayerError&, const PlayerError&) = default;
};

}  // namespace audio
