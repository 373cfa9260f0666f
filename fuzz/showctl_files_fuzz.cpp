// The show-control readers on arbitrary text: the gig settings' show-control section and a show
// bundle's DMX setup. What reads must write text that, read again, writes the same text (values
// JSON cannot hold, such as an infinite time, are written as null and then no longer read), and
// normalising the settings twice changes nothing more.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "live/showctl_dmx_config.hpp"
#include "live/showctl_settings.hpp"
#include "records/record.hpp"

namespace {

using namespace live;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto settings = records::read_text<ShowCtlSettings>(text)) {
    const std::string written = records::to_compact(*settings);
    if (auto again = records::read_text<ShowCtlSettings>(written))
      require(records::to_compact(*again) == written);
    if (auto normal = normalize_showctl_settings(*settings)) {
      auto again = normalize_showctl_settings(*normal);
      require(again && *again == *normal);
    }
  }

  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto dmx = deserialize_dmx_config_value(value)) {
    const std::string written = records::to_compact(*dmx);
    if (auto again = records::read_text<DmxConfig>(written)) require(records::to_compact(*again) == written);
    (void)dmx_channel_count(*dmx);
  }
  return 0;
}
