// Parts of the decoder shared with its tests: how a channel description is counted.
#pragma once

#include <cstdint>

extern "C" {
struct AVChannelLayout;
}

namespace audio {

// Members of a channel mask, the count of an unordered, custom or ambisonic layout; FFmpeg's
// "unknown" layout with no count (no description at all) counts as 2. The result may be 0.
std::uint64_t count_layout_channels(const AVChannelLayout& layout);

}  // namespace audio
