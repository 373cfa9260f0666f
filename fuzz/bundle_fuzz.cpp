// The show-bundle reader on arbitrary bytes taken as a zip archive in memory, under small size
// limits so that a bomb the fuzzer finds costs little; and the same bytes as manifest text.
#include "bundle/show_bundle.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  constexpr bundle::BundleLimits kLimits{.member_bytes = 8 * bundle::kMiB,
                                         .total_bytes = 32 * bundle::kMiB,
                                         .manifest_bytes = bundle::kMiB,
                                         .device_entries = 256};
  const auto show = bundle::read_show_bundle(bytes, kLimits);
  if (show) {
    for (const auto& [slot, device] : show->devices) {
      if (slot != device.entry.slot || device.header.total_size != device.blob->size()) std::abort();
    }
    (void)bundle::bundle_show_id(*show);
    (void)bundle::bundle_audio_extension(*show);
  } else {
    (void)show.error().text();
  }

  const auto manifest =
      bundle::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size), 256);
  if (manifest) {
    (void)bundle::parse_numeric_id(manifest->showId);
  } else {
    (void)manifest.error().message();
  }
  return 0;
}
