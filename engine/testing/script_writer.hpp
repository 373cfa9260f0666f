// Test fixture builder for Lumascript script blobs: an assembler for the bytecode (with labels for
// jumps) and a writer for the 16-byte header, the control defaults and the code. Header fields can be
// set to anything, so tests build the refused blobs as easily as the accepted ones.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "engine/script_bytecode.hpp"
#include "engine/testing/blob_writer.hpp"

namespace engine::testing {

// `v` in Q16.16, the scripts' number format.
constexpr std::int32_t q(double v) {
  return static_cast<std::int32_t>(v * 65536);
}

// Code under construction. Jumps name labels, resolved when the code is taken out.
class ScriptCode {
 public:
  using Label = std::size_t;

  ScriptCode& end() { return byte(kOpEnd); }
  ScriptCode& push(std::int32_t value);
  ScriptCode& pushs(std::int8_t value) { return byte(kOpPushS).byte(static_cast<std::uint8_t>(value)); }
  ScriptCode& load(std::uint8_t slot) { return byte(kOpLoad).byte(slot); }
  ScriptCode& store(std::uint8_t slot) { return byte(kOpStore).byte(slot); }
  ScriptCode& input(std::uint8_t id) { return byte(kOpInput).byte(id); }
  ScriptCode& ctrl(std::uint8_t index) { return byte(kOpCtrl).byte(index); }
  ScriptCode& call(std::uint8_t builtin) { return byte(kOpCall).byte(builtin); }
  // An instruction without operand (DUP, POP, ADD ... SEL).
  ScriptCode& op(std::uint8_t opcode) { return byte(opcode); }
  ScriptCode& jmp(Label target) { return jump(kOpJmp, target); }
  ScriptCode& jz(Label target) { return jump(kOpJz, target); }
  // A jump by a raw operand (relative to the end of the jump).
  ScriptCode& jump_by(std::uint8_t opcode, std::int16_t offset);
  ScriptCode& bytes(std::initializer_list<std::uint8_t> raw);

  Label label();              // a new label, bound later
  ScriptCode& bind(Label l);  // binds `l` to the current position
  Label mark();               // a new label bound to the current position (a loop's top)
  std::uint16_t here() const { return static_cast<std::uint16_t>(code_.size()); }

  // The bytes, every jump patched to its label (a label never bound is an error).
  std::vector<std::uint8_t> code() const;

 private:
  ScriptCode& byte(std::uint8_t b) {
    code_.push_back(b);
    return *this;
  }
  ScriptCode& jump(std::uint8_t opcode, Label target);

  struct Fixup {
    std::size_t at;  // offset of the jump's opcode
    Label target;
  };
  std::vector<std::uint8_t> code_;
  std::vector<std::optional<std::size_t>> labels_;
  std::vector<Fixup> fixups_;
};

// A script blob's fields. n_controls and code_len follow `controls` and `code` unless overridden.
struct ScriptDesc {
  std::uint8_t version = 1;
  std::uint8_t globals = 0;
  std::uint8_t locals = 0;
  std::vector<std::int32_t> controls;  // defaults, Q16.16
  std::vector<std::uint8_t> code;
  std::uint16_t render_entry = 0;
  std::uint16_t frame_entry = kScriptNoFrameEntry;
  std::uint16_t pixel_budget = 1024;
  std::uint16_t frame_budget = 4096;
  std::uint16_t reserved = 0;
  std::optional<std::uint8_t> n_controls;
  std::optional<std::uint16_t> code_len;
};

// Header, control defaults, code; not padded.
std::vector<std::uint8_t> write_script(const ScriptDesc& spec);

// A show of `pixels` pixels with one SCRIPT clip (script 0) over all of them from 0 to `end_ms`,
// carrying `params` after its SCRIPT parameter.
BlobDesc script_show(std::vector<std::uint8_t> script, std::uint16_t pixels,
                     std::vector<ParamDesc> params = {}, std::uint32_t end_ms = 10'000);

// Draws a whole number in [0, bound) (bound >= 1) from some source of randomness.
using ScriptDraw = std::function<std::uint32_t(std::uint32_t bound)>;

// A random script that the verifier must accept: random header limits, slots and controls, and up to
// 24 statements (stores, pops, conditional and unconditional jumps to any statement, output built-ins,
// ENDs) over random expressions of every instruction and built-in, with the extreme values mixed in.
// Loops of any length are likely, so budgets matter.
ScriptDesc random_script(const ScriptDraw& draw);

}  // namespace engine::testing
