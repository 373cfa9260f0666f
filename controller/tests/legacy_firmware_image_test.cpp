// The firmware image look-up for props of the old firmware line.
#include "controller/legacy_firmware_image.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace controller {
namespace {

// Runs a table of image maps and firmware types through legacy_image_by_fw_type: an exact key
// wins, otherwise the longest key that is followed by an underscore in the type.
TEST(LegacyFirmwareImage, ExactTypeElseLongestPrefixBeforeAnUnderscore) {
  struct Case {
    std::map<std::string, int> images;
    const char* fw_type;
    std::optional<int> image;
  };
  // In poi_v2_rgb both poi and poi_v2 end before an underscore, so the longer one gives 2; poi_v
  // is followed by a 2 and gives none.
  const Case cases[] = {
      {{{"poi", 1}, {"poi_v2", 2}}, "poi_v2_rgb", 2},
      {{{"poi_v", 1}}, "poi_v2_rgb", std::nullopt},
      {{{"poi", 1}, {"poi_v2", 2}}, "poi_v2", 2},
      {{{"poi", 1}}, "poi_x_y_z", 1},
      {{{"poi", 1}}, "poi", 1},
      {{{"poi", 1}}, "poix", std::nullopt},
      {{{"staff", 1}}, "poi_v2", std::nullopt},
      {{}, "poi", std::nullopt},
      {{{"", 9}}, "_x", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fw_type);
    EXPECT_EQ(legacy_image_by_fw_type(c.images, c.fw_type), c.image);
  }
}

}  // namespace
}  // namespace controller
