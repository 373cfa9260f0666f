// Renders script blobs the way the props do, for the front end's comparison of its own script
// interpreter and of its engine binding against the native engine. Reads commands from standard
// input, one a line, and answers each with one line on standard output:
//
//   show <script b64> <pixels> <start ms> <end ms> <bpm|-> <beat|-> <seed|-> <controls|-> <palettes|->
//   <angle|-> <times>
//     Builds a show of <pixels> pixels with one SCRIPT clip of the script from <start> to <end> ms,
//     with a BPM, BEAT, SEED, CTRL<k> (controls: comma-separated i32) and PALETTE record per value
//     given (palettes: ';'-separated, each a ','-separated list of pos:RRGGBB stops), opens it with
//     its CRC checked and renders it at each show time (comma-separated µs) through lf_render16 and
//     lf_render16_ex (the angle, when given, as a valid input; else an input with no angle).
//     Answer: <open result> <show blob b64> then per time <frame b64>;<frame_ex b64> (16-bit
//     little-endian words), comma-separated; "-" when the show did not open.
//   hsv <saturations> <values>
//     Answer: the b64 of lf_hsv_to_rgb for each saturation, each value and each hue 0..255, in
//     that order, three bytes each.
//   random <seed> <count>
//     Answer: <count> comma-separated b64 script blobs of random_script, from a generator seeded
//     with <seed>.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/effect_helpers.hpp"
#include "engine/effect_params.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/script_writer.hpp"
#include "engine/testing/tool_support.hpp"

namespace {

using namespace engine::testing;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

std::vector<std::int64_t> numbers(const std::string& text) {
  std::vector<std::int64_t> out;
  if (text == "-") return out;
  for (const std::string& s : split(text, ',')) out.push_back(std::stoll(s));
  return out;
}

std::string frame_b64(const std::vector<std::uint16_t>& frame) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * frame.size());
  for (std::uint16_t v : frame) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return crypto::base64_encode(bytes);
}

std::string show(std::istringstream& in) {
  std::string script_b64, pixels, start, end, bpm, beat, seed, controls, palettes, angle, times;
  in >> script_b64 >> pixels >> start >> end >> bpm >> beat >> seed >> controls >> palettes >> angle >> times;
  const auto script = crypto::base64_decode(script_b64);
  if (!script || times.empty()) return "error: bad show command";

  BlobDesc b;
  b.pixel_count = static_cast<std::uint16_t>(std::stoul(pixels));
  b.project_id = "script-render";
  b.scripts.push_back(*script);
  ClipDesc c;
  c.start_ms = static_cast<std::uint32_t>(std::stoul(start));
  c.end_ms = static_cast<std::uint32_t>(std::stoul(end));
  c.effect_id = 18;
  c.params.push_back(ParamDesc{kParamScript, 0, 0});
  auto param = [&c](std::uint8_t id, std::int64_t v) {
    c.params.push_back(ParamDesc{id, 0, static_cast<std::int32_t>(v)});
  };
  for (std::int64_t v : numbers(bpm)) param(kParamBpm, v);
  for (std::int64_t v : numbers(beat)) param(kParamBeat, v);
  for (std::int64_t v : numbers(seed)) param(kParamSeed, v);
  const std::vector<std::int64_t> ctrl = numbers(controls);
  for (std::size_t k = 0; k < ctrl.size(); ++k) param(static_cast<std::uint8_t>(kParamCtrl0 + k), ctrl[k]);
  if (palettes != "-") {
    for (const std::string& p : split(palettes, ';')) {
      std::vector<PaletteStop> stops;
      for (const std::string& s : split(p, ',')) {
        const std::size_t colon = s.find(':');
        const std::uint32_t rgb = static_cast<std::uint32_t>(std::stoul(s.substr(colon + 1), nullptr, 16));
        stops.push_back(PaletteStop{static_cast<std::uint8_t>(std::stoul(s.substr(0, colon))),
                                    static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                    static_cast<std::uint8_t>(rgb)});
      }
      param(kParamPalette, static_cast<std::int64_t>(b.palettes.size()));
      b.palettes.push_back(std::move(stops));
    }
  }
  b.clips.push_back(c);
  const std::vector<std::uint8_t> blob = write_blob(b);

  lf_show opened{};
  const int rc =
      lf_show_open(&opened, blob.data(), static_cast<std::uint32_t>(blob.size()), LF_OPEN_VERIFY_CRC);
  std::string out = std::to_string(rc) + " " + crypto::base64_encode(blob) + " ";
  if (rc != LF_OK) return out + "-";
  std::vector<std::uint64_t> scratch((lf_scratch_size(opened.pixel_count) + 7) / 8 + 1);
  std::vector<std::uint16_t> f16(3u * opened.pixel_count);
  lf_inputs inputs{0, 0, {0, 0, 0}};
  if (angle != "-") inputs = lf_inputs{static_cast<std::uint32_t>(std::stoll(angle)), 1, {0, 0, 0}};
  bool first = true;
  for (std::int64_t t : numbers(times)) {
    if (!first) out += ",";
    first = false;
    lf_render16(&opened, t, f16.data(), scratch.data());
    out += frame_b64(f16) + ";";
    lf_render16_ex(&opened, t, &inputs, f16.data(), scratch.data());
    out += frame_b64(f16);
  }
  return out;
}

std::string hsv(std::istringstream& in) {
  std::string sats, vals;
  in >> sats >> vals;
  std::vector<std::uint8_t> bytes;
  for (std::int64_t s : numbers(sats)) {
    for (std::int64_t v : numbers(vals)) {
      for (int h = 0; h < 256; ++h) {
        const Rgb8 c = lf_hsv_to_rgb(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s),
                                     static_cast<std::uint8_t>(v));
        bytes.insert(bytes.end(), {c.r, c.g, c.b});
      }
    }
  }
  return crypto::base64_encode(bytes);
}

std::string random(std::istringstream& in) {
  std::uint64_t seed = 0;
  std::uint32_t count = 0;
  in >> seed >> count;
  Rng rng(seed);
  auto draw = [&rng](std::uint32_t bound) { return rng.below(bound); };
  std::string out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i != 0) out += ",";
    out += crypto::base64_encode(write_script(random_script(draw)));
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string answer;
    if (command == "show") {
      answer = show(in);
    } else if (command == "hsv") {
      answer = hsv(in);
    } else if (command == "random") {
      answer = random(in);
    } else {
      answer = "error: unknown command " + command;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
