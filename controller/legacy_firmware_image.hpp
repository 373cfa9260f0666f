// The firmware image for a prop of the old firmware line, looked up by its firmware type. Pure;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace controller {

// The firmware image for a prop of the old firmware line: the entry under `fw_type` itself, else
// the entry of the longest key that is a prefix of `fw_type` directly followed by "_" in it
// ("poi_v2" serves "poi_v2_rgb"; "poi_v" does not); none otherwise. `Map` is any map from text
// keys to image entries (std::map<std::string, T> and the like).
template <class Map>
std::optional<typename Map::mapped_type> legacy_image_by_fw_type(const Map& images,
                                                                 std::string_view fw_type) {
  if (images.empty()) return std::nullopt;
  if (auto it = images.find(std::string(fw_type)); it != images.end()) return it->second;
  // A key followed by "_" in fw_type ends just before an underscore; the rightmost is the longest.
  for (std::size_t end = fw_type.rfind('_'); end != std::string_view::npos;
       end = end == 0 ? std::string_view::npos : fw_type.rfind('_', end - 1)) {
    if (auto it = images.find(std::string(fw_type.substr(0, end))); it != images.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace controller
