/*
 * Renders an embedded show at listed times and checks the engine's output against known checksums.
 * The golden JSON becomes rows of time and optional CRC; each row is rendered, checked and folded
 * into one combined CRC, which forms the answer text.
 */
#include "sim/selftest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/engine_show.hpp"

namespace sim {
namespace {

#include "sim/data/selftest_data.inc"

// Used when the golden text holds no row list. These rows carry no CRC, so they are rendered and
// summed but not compared.
constexpr std::int64_t kDefaultTimes[] = {-1'000'000, 0,         100'000,   250'000,   500'000,
                                          999'000,    1'000'000, 1'500'000, 1'999'000, 2'500'000};

struct Row {
  std::int64_t t_us = 0;
  std::optional<std::uint32_t> crc32;
};

std::vector<Row> read_rows(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value that is neither array nor object,
  // which leads to the default times.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json* rows = nullptr;
  if (doc.is_array()) {
    rows = &doc;
  } else if (doc.is_object()) {
    // "frames" wins when both keys hold arrays.
    for (const char* key : {"frames", "samples"})
      if (auto it = doc.find(key); it != doc.end() && it->is_array()) {
        rows = &*it;
        break;
      }
  }
  std::vector<Row> out;
  // An array that is present but empty does not get here; it yields no rows and a combined CRC of
  // 0.
  if (rows == nullptr) {
    for (std::int64_t t : kDefaultTimes) out.push_back(Row{t, std::nullopt});
    return out;
  }
  for (const nlohmann::json& r : *rows) {
    if (!r.is_object()) continue;
    auto t = r.find("t_us");
    if (t == r.end() || !t->is_number_integer()) continue;
    Row row{t->get<std::int64_t>(), std::nullopt};
    // A missing or oversized CRC keeps the row but drops its comparison, whereas a bad t_us drops
    // the whole row.
    if (auto c = r.find("crc32");
        c != r.end() && c->is_number_unsigned() && c->get<std::uint64_t>() <= 0xFFFFFFFFu)
      row.crc32 = static_cast<std::uint32_t>(c->get<std::uint64_t>());
    out.push_back(row);
  }
  return out;
}

}  // namespace

std::span<const std::uint8_t> selftest_blob() {
  return kSelftestBlob;
}
std::string_view selftest_golden_json() {
  return kSelftestGolden;
}
std::uint32_t selftest_expected_crc() {
  return kSelftestCombinedCrc;
}

std::expected<SelftestResult, std::string> run_render_selftest_on(std::span<const std::uint8_t> blob,
                                                                  std::string_view golden_json) {
  auto show = engine::engine_load_blob_from_slice(blob);
  if (!show) return std::unexpected("open " + show.error().text());
  // Both buffers are sized once from the show's pixel count and reused for every row.
  std::vector<std::uint16_t> out(std::size_t{show->pixel_count()} * 3);
  std::vector<std::uint8_t> bytes(out.size() * 2);
  SelftestResult result;
  const std::vector<Row> rows = read_rows(golden_json);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    show->render16(rows[i].t_us, out);
    for (std::size_t k = 0; k < out.size(); ++k) {
      // Low byte first regardless of the host's byte order, so the CRC is the same everywhere:
      // 0x1234 is summed as 34 12.
      bytes[2 * k] = static_cast<std::uint8_t>(out[k]);
      bytes[2 * k + 1] = static_cast<std::uint8_t>(out[k] >> 8);
    }
    const auto len = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t crc = lf_crc32(bytes.data(), len, 0);
    // The first mismatch ends the run, and the rows gathered so far are discarded.
    if (rows[i].crc32 && *rows[i].crc32 != crc)
      return std::unexpected(
          fmt::format("frame {} t_us={} got {:08x} want {:08x}", i, rows[i].t_us, crc, *rows[i].crc32));
    result.rows.push_back(SelftestRow{rows[i].t_us, crc});
    // The previous value seeds the next call, so the result covers all frames in sequence and
    // depends on row order.
    result.combined_crc = lf_crc32(bytes.data(), len, result.combined_crc);
  }
  return result;
}

std::expected<SelftestResult, std::string> run_render_selftest() {
  return run_render_selftest_on(selftest_blob(), selftest_golden_json());
}

std::string selftest_answer(const SelftestResult& result) {
  return fmt::format("ok {:08x}", result.combined_crc);
}

// Renders nothing: it formats the embedded constant, giving the same text as selftest_answer for a
// run whose combined CRC equals it.
std::string selftest_pass_answer() {
  return fmt::format("ok {:08x}", kSelftestCombinedCrc);
}

}  // namespace sim
