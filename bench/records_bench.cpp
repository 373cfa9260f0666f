// Reading and writing a library index of 1,000 entries in every form, beside nlohmann's own parser
// and writer on the same text as the reference.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace {

using namespace records;
using namespace records::sample;

constexpr std::uint32_t kEntries = 1000;

// Built on the first call and shared by reference afterwards, so the writers all serialise the
// same 1,000 entries, made from indices 0 to 999.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = [] {
    std::vector<Entry> out;
    for (std::uint32_t i = 0; i < kEntries; ++i) out.push_back(make_entry(i));
    return out;
  }();
  return list;
}

// This project's own pretty writer produces the input for the readers and for the nlohmann
// reference, so their timings compare on identical text. It has to stay valid JSON, because
// nlohmann's parse throws on anything else.
const std::string& pretty_text() {
  static const std::string text = to_pretty(entries());
  return text;
}

// Takes the size of one iteration's text and scales it by the iteration count, so call it after
// the loop. Items are entries, not documents: 50 iterations report 50,000 items.
void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

void BM_WritePretty(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_pretty(entries());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_WritePretty);

void BM_WriteCompact(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_compact(entries());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_WriteCompact);

void BM_WriteEventValue(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Both steps are timed: building the value tree from the entries, then dumping it.
    std::string text = dump_compact(to_value(entries()));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_WriteEventValue);

void BM_ReadText(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto read = read_text<std::vector<Entry>>(text);
    // A failed read is tested first, since size() may only be asked of a result that holds a list.
    if (!read || read->size() != kEntries) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_ReadText);

void BM_ReadValue(benchmark::State& state) {
  // Parsing happens before the loop, so only the conversion from value to entries is timed. The
  // rate is still given in bytes of the pretty text, which makes it comparable with BM_ReadText.
  const nlohmann::json value = nlohmann::json::parse(pretty_text());
  for (auto _ : state) {
    auto read = read_value<std::vector<Entry>>(value);
    if (!read || read->size() != kEntries) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  set_bytes(state, pretty_text().size());
}
BENCHMARK(BM_ReadValue);

void BM_ParseJson(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    // Stops at the parsed value without building entries, the same amount of work as the nlohmann
    // parse below.
    auto value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_ParseJson);

// Reference: nlohmann's own parser and writer on the same text.
void BM_ReferenceNlohmannParse(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_ReferenceNlohmannParse);

void BM_ReferenceNlohmannDumpPretty(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(pretty_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump(2);
    // Counted from nlohmann's own output rather than from pretty_text(), so the rate stays right
    // even if the two layouts differ in length.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_ReferenceNlohmannDumpPretty);

}  // namespace
