// Lumascript scripts from fuzz input. The first byte picks how the rest is read:
//   even: the rest is a script blob, checked by the header rules and the verifier;
//   odd:  the rest steers the generator of valid scripts, which the verifier must accept.
// Every script that verifies is run from both entries with inputs and controls taken from the input,
// with its variables in a buffer of exactly its slot count and its code in a buffer of exactly its
// size (so any access outside them is a sanitizer report), and every run must stay within its budget.
// It is then rendered inside a render blob, through lf_show_open and lf_render16_ex.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/lf_engine.h"
#include "engine/script_bytecode.hpp"
#include "engine/script_verify.hpp"
#include "engine/script_vm.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/script_writer.hpp"

namespace {

using namespace engine::testing;

// Reads the fuzz input front to back; zeros once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t below(std::uint32_t bound) {
    std::uint32_t v = byte();
    if (bound > 256) v = (v << 8) | byte();
    if (bound > 65536) v = (v << 8) | byte();
    if (bound > (1u << 24)) v = (v << 8) | byte();
    return v % bound;
  }
  std::int32_t i32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
    return static_cast<std::int32_t>(v);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

void run_script(const std::vector<std::uint8_t>& blob, Bytes& in) {
  if (blob.empty()) return;
  // Exactly the script's bytes, on the heap.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[blob.size()]);
  std::memcpy(bytes.get(), blob.data(), blob.size());
  ScriptHeader h{};
  if (!lf_script_header(bytes.get(), static_cast<std::uint32_t>(blob.size()), &h) || !lf_script_verify(h))
    return;

  ScriptEnv env{};
  env.script = &h;
  for (std::int32_t& v : env.inputs) v = in.i32();
  for (std::uint32_t k = 0; k < h.n_controls; ++k) env.controls[k] = in.i32();
  env.palettes.count = in.below(12);
  env.palettes.clip = nullptr;
  for (ColourSource& s : env.palettes.slots) s = ColourSource{kSourceRainbow, PaletteView{nullptr, 0}, 0, 0};

  const std::uint32_t slots = static_cast<std::uint32_t>(h.n_globals) + h.n_locals;
  std::unique_ptr<std::int32_t[]> vars(new std::int32_t[slots == 0 ? 1 : slots]());
  Rgb16 pixel{0, 0, 0};
  if (h.frame_entry != kScriptNoFrameEntry)
    check(lf_script_run(env, h.frame_entry, h.frame_budget, vars.get(), &pixel) <= h.frame_budget);
  for (int j = 0; j < 3; ++j) {
    env.inputs[kInIndex] = j * 65536;
    check(lf_script_run(env, h.render_entry, h.pixel_budget, vars.get(), &pixel) <= h.pixel_budget);
  }
  // A budget below the script's own must hold as well.
  check(lf_script_run(env, h.render_entry, 1, vars.get(), &pixel) <= 1);
}

void render_script(const std::vector<std::uint8_t>& script, Bytes& in) {
  BlobDesc spec = script_show(script, static_cast<std::uint16_t>(1 + in.below(40)),
                              {ParamDesc{4, 0, 0}, ParamDesc{64, 0, in.i32()}, ParamDesc{32, 0, in.i32()}});
  spec.palettes = {{PaletteStop{0, 1, 2, 3}, PaletteStop{200, 250, 0, 9}}};
  const std::vector<std::uint8_t> blob = write_blob(spec);
  lf_show show{};
  if (lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), 0) != LF_OK) return;
  std::vector<std::uint64_t> scratch((lf_scratch_size(show.pixel_count) + 7) / 8);
  std::vector<std::uint16_t> out(3u * show.pixel_count);
  const lf_inputs angle{in.below(0x20000), 1, {0, 0, 0}};
  lf_render16(&show, in.below(10'000'000), out.data(), scratch.data());
  lf_render16_ex(&show, in.below(10'000'000), &angle, out.data(), scratch.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    const std::vector<std::uint8_t> script(data + 1, data + size);
    Bytes in(data, size);  // the script's own bytes double as its inputs
    run_script(script, in);
    render_script(script, in);
    return 0;
  }
  Bytes in(data + 1, size - 1);
  const std::vector<std::uint8_t> script =
      write_script(random_script([&in](std::uint32_t bound) { return in.below(bound); }));
  ScriptHeader h{};
  check(lf_script_header(script.data(), static_cast<std::uint32_t>(script.size()), &h) &&
        lf_script_verify(h));
  run_script(script, in);
  render_script(script, in);
  return 0;
}
