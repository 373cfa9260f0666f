// The error value of show control: a kind and the exact text the user sees. Callers above live/
// map it to their own error type (kind for kind, text unchanged). Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace live {

struct LiveError {
  enum class Kind : std::uint8_t { other, io, network };
  Kind kind = Kind::other;
  std::string text;
  friend bool operator==(const LiveError&, const LiveError&) = default;
};

inline LiveError live_other(std::string text) {
  return {LiveError::Kind::other, std::move(text)};
}

}  // namespace live
