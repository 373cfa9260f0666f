// The show library's readers on arbitrary text: index.json (entry by entry, with the salvage of a
// cut-off array), a slot mapping file, and a manifest's metadata and build-id repair. Every entry
// kept must carry an id that is safe as a file name, and what is read must write back the same.
#include "library/index_file.hpp"
#include "library/show_library.hpp"
#include "library/show_loading.hpp"
#include "library/show_meta.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const library::IndexRead index = library::read_index_text(text);
  for (const library::ShowEntry& e : index.entries) {
    if (!library::is_library_id(e.id)) std::abort();
  }
  if (library::read_index_text(library::index_file_text(index.entries)).entries != index.entries)
    std::abort();

  if (auto mapping = library::read_slot_mapping_text(text)) {
    if (library::read_slot_mapping_text(library::slot_mapping_text(*mapping)) != mapping) std::abort();
  }

  if (auto doc = records::TextDoc::parse(text)) {
    const library::ShowMeta meta = library::parse_show_manifest_meta(doc->root());
    for (std::size_t i = 1; i < meta.markers.size(); ++i) {
      if (meta.markers[i - 1].tMs > meta.markers[i].tMs) std::abort();
    }
    (void)records::to_compact(meta);
    (void)library::normalize_manifest_build_ids(doc->root().to_json());
  }
  return 0;
}
