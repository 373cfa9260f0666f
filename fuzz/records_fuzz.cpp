// Reads arbitrary text as records (straight from text, and through a parsed JSON value) and checks
// that whatever reads writes back to text that reads as the same record; also reads it as a show id.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bundle/show_id.hpp"
#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace {

using namespace records;
using namespace records::sample;

template <class T>
void round_trip(const T& record) {
  const std::string compact = to_compact(record);
  const std::string pretty = to_pretty(record);
  const std::string event = dump_compact(to_value(record));
  for (const std::string& text : {compact, pretty, event}) {
    auto again = read_text<T>(text);
    if (!again || to_compact(*again) != compact) std::abort();
  }
}

template <class T>
void exercise(std::string_view text, const nlohmann::json* value) {
  if (auto read = read_text<T>(text)) round_trip(*read);
  if (value) {
    if (auto read = read_value<T>(*value)) round_trip(*read);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  const nlohmann::json* v = value ? &*value : nullptr;
  if (v && parse_json(dump_pretty(*v)) != value) std::abort();
  exercise<std::vector<Entry>>(text, v);
  exercise<DeviceInfo>(text, v);
  exercise<Section>(text, v);
  exercise<RadioChange>(text, v);
  exercise<Batch>(text, v);
  if (v) (void)bundle::read_show_id(Cursor(*v));
  return 0;
}
