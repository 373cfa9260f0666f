// Seeds for the show-control targets: OSC datagrams written byte by byte here (not by the codec
// under test), with every argument type the listener reads, the ones it only skips, nested
// bundles and a broken element; and show-control settings and DMX setups in both forms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/tools/seeds.hpp"

namespace fuzz_seeds {
namespace {

// An OSC string: the bytes, a NUL, padded with NULs to a multiple of four.
void put_string(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  while (out.size() % 4 != 0) out.push_back(0);
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

// A message: its address, its type tags after the comma, then the argument bytes as given.
Bytes message(std::string_view address, std::string_view tags, const Bytes& args = {}) {
  Bytes out;
  put_string(out, address);
  put_string(out, std::string(",") + std::string(tags));
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Bytes int_arg(std::int32_t v) {
  Bytes b;
  put_u32(b, static_cast<std::uint32_t>(v));
  return b;
}

Bytes string_arg(std::string_view s) {
  Bytes b;
  put_string(b, s);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A bundle of elements, each with its size before it; time tag "immediately".
Bytes bundle(std::initializer_list<Bytes> elements) {
  Bytes out;
  put_string(out, "#bundle");
  put_u64(out, 1);
  for (const Bytes& e : elements) {
    put_u32(out, static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

}  // namespace

Seeds osc_seeds() {
  const Bytes float_half = {0x3F, 0x00, 0x00, 0x00};  // 0.5f
  const Bytes nan_float = {0x7F, 0xC0, 0x00, 0x00};
  Bytes int64_arg;
  put_u64(int64_arg, 0x8000000000000000ULL);
  Bytes double_arg;
  put_u64(double_arg, 0x40B3880000000000ULL);  // 5000.0
  const Bytes blob = join({int_arg(3), Bytes{1, 2, 3, 0}});
  Bytes broken = bundle({message("/lf/play", "")});
  broken[broken.size() - 13] = 0x7F;  // the element's size now runs past the end
  return std::vector<Seed>{
      {"play.osc", message("/lf/play", "")},
      {"go_next.osc", message("/LF/V1/Go/", "s", string_arg("next"))},
      {"seek_double.osc", message("/lf/seek", "d", double_arg)},
      {"master_float.osc", message("/lf/master", "f", float_half)},
      {"master_nan.osc", message("/lf/master", "f", nan_float)},
      {"loop.osc", message("/lf/loop", "ii", join({int_arg(60000), int_arg(75000)}))},
      {"cue_marker.osc", message("/lf/marker/%20Drop%2", "T")},
      {"cue_index.osc", message("/lf/cue", "h", int64_arg)},
      {"subscribe.osc", message("/lf/subscribe", "i", int_arg(9001))},
      {"skipped_types.osc", message("/lf/blackout", "NIbFS", join({blob, string_arg("sym")}))},
      {"nested_bundle.osc",
       bundle({message("/lf/stop", ""), bundle({message("/lf/next", "T"), message("/lf/ping", "")}),
               message("/lf/state", "")})},
      {"broken_bundle.osc", broken},
      {"no_type_tags.osc",
       [] {
         Bytes b;
         put_string(b, "/lf/pause");
         return b;
       }()},
  };
}

Seeds showctl_files_seeds() {
  return std::vector<Seed>{
      {"settings_full.json",
       bytes_of(R"({"timecodeOut":"on","timecodeTarget":" 10.0.0.255:6454 ","timecodeFps":29.97,)"
                R"("timecodeOffsetMs":-3600000,"chase":"bundle","chasePort":0,"chaseFreewheelMs":90000,)"
                R"("chaseOnLoss":{"pause":null},"osc":{"enabled":true,"port":9000,)"
                R"("feedback":["127.0.0.1:9001","10.0.0.7"]},"dmx":"on","dmxHost":"  "})")},
      {"settings_bad_fps.json", bytes_of(R"({"timecodeFps":23.976,"timecodeOut":"off"})")},
      {"settings_array.json",
       bytes_of(R"(["bundle","",25,0,"off",6454,8000,"continue",[false,0,[]],"off",null])")},
      {"dmx_object.json",
       bytes_of(
           R"({"enabled":true,"armed":true,"output":{"kind":"sacn","host":"::1","universe":63999,)"
           R"("priority":250,"multicast":true},"fixtures":[{"id":"fog","name":"Fog","address":512,)"
           R"("channels":[{"name":"out","default":0,"safe":0},{"name":"fan","default":255,"safe":1e400}]}],)"
           R"("tracks":[{"id":"t","fixtureId":"fog","channel":1,"curve":{"points":[{"t":0,"v":0,)"
           R"("shape":"hold"},{"t":1e308,"v":300,"shape":"easeOut"}]}}]})")},
      {"dmx_array.json",
       bytes_of(R"([true,["artnet","",32767,null,null],[["f","F",1,[["c",0,0]]]],[],false])")},
      {"dmx_wrong_kinds.json", bytes_of(R"({"output":{"kind":7},"fixtures":{},"tracks":"none"})")},
  };
}

// The timecode follower's input: steps of two bytes (little-endian) of time in units of 100 µs,
// then a control byte (0x80: the silence check; else the length of the bytes that follow, with
// 0x40 putting the ArtTimeCode header before them).
namespace {

void timecode_step(Bytes& out, std::uint16_t time_100us, std::uint8_t control, const Bytes& payload = {}) {
  out.push_back(static_cast<std::uint8_t>(time_100us & 0xFF));
  out.push_back(static_cast<std::uint8_t>(time_100us >> 8));
  out.push_back(control);
  out.insert(out.end(), payload.begin(), payload.end());
}

// One ArtTimeCode frame after the header: frames, seconds, minutes, hours, rate type.
void timecode_frame(Bytes& out, std::uint16_t time_100us, std::uint8_t frames, std::uint8_t seconds,
                    std::uint8_t minutes, std::uint8_t type) {
  timecode_step(out, time_100us, 0x45, Bytes{frames, seconds, minutes, 0, type});
}

}  // namespace

Seeds timecode_follow_seeds() {
  Bytes lock;  // ten frames at 25 fps, 40 ms apart
  for (std::uint8_t f = 0; f < 10; ++f) timecode_frame(lock, 400, f, 1, 0, 1);
  Bytes jump;  // four frames, then the master jumps to 5 minutes
  for (std::uint8_t f = 0; f < 4; ++f) timecode_frame(jump, 400, f, 1, 0, 1);
  for (std::uint8_t f = 0; f < 3; ++f) timecode_frame(jump, 400, f, 0, 5, 1);
  Bytes lost;  // a frame repeated, then silence past the freewheel, then timecode again
  for (std::uint8_t f = 0; f < 4; ++f) timecode_frame(lost, 400, f, 1, 0, 1);
  for (int k = 0; k < 10; ++k) timecode_frame(lost, 400, 3, 1, 0, 1);
  for (int k = 0; k < 20; ++k) timecode_step(lost, 5000, 0x80);
  for (std::uint8_t f = 0; f < 4; ++f) timecode_frame(lost, 400, f, 2, 0, 1);
  Bytes drop;  // 29.97 drop-frame across a minute: frame 0 of minute 1 is a dropped number, 2 is next
  timecode_frame(drop, 334, 29, 59, 0, 2);
  for (const std::uint8_t f : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}})
    timecode_frame(drop, 334, f, 0, 1, 2);
  Bytes malformed;  // a frame too short, then a datagram whose header has another opcode
  timecode_step(malformed, 10, 0x44, Bytes{1, 2, 3, 4});
  timecode_step(malformed, 10, 0x13,
                Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return std::vector<Seed>{
      {"drop_frame.bin", drop}, {"freewheel_lost.bin", lost}, {"jump.bin", jump},
      {"lock_25.bin", lock},    {"malformed.bin", malformed},
  };
}

}  // namespace fuzz_seeds
