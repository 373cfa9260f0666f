/*
 * Puts the prefix of an error's kind before its message, which is passed on unchanged.
 */
#include "audio/player_error.hpp"

namespace audio {

std::string PlayerError::text() const {
  switch (kind) {
    case Kind::io:
      return "io: " + message;
    case Kind::decode:
      return "decode: " + message;
    case Kind::output:
      return "audio output: " + message;
  }
  return message;
}

}  // namespace audio
