/*
 * Assembles script bytecode, serialises it behind its header, wraps the result in a one-clip show,
 * and generates random scripts. Jumps are emitted with a zero operand and remembered as fixups, so
 * a label may be bound after the jump that names it; taking the code out fills the operands in.
 * The random generator draws the header limits first, then writes statements through the same
 * assembler, and hands back a description that still has to go through the serialiser.
 */
#include "engine/testing/script_writer.hpp"

#include <stdexcept>
#include <utility>

namespace engine::testing {

// The operand is stored low byte first. Going through unsigned keeps the shifts free of sign
// extension: push(65536), which is 1.0, emits the opcode and then 00 00 01 00.
ScriptCode& ScriptCode::push(std::int32_t value) {
  byte(kOpPush);
  const auto v = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) byte(static_cast<std::uint8_t>(v >> (8 * k)));
  return *this;
}

ScriptCode& ScriptCode::jump_by(std::uint8_t opcode, std::int16_t offset) {
  const auto v = static_cast<std::uint16_t>(offset);
  return byte(opcode).byte(static_cast<std::uint8_t>(v)).byte(static_cast<std::uint8_t>(v >> 8));
}

ScriptCode& ScriptCode::bytes(std::initializer_list<std::uint8_t> raw) {
  code_.insert(code_.end(), raw.begin(), raw.end());
  return *this;
}

ScriptCode::Label ScriptCode::label() {
  labels_.emplace_back();
  return labels_.size() - 1;
}

// Binding a label again moves it, and jumps already emitted follow, because positions are read
// when the code is taken out. A label this object did not hand out makes at() throw.
ScriptCode& ScriptCode::bind(Label l) {
  labels_.at(l) = code_.size();
  return *this;
}

ScriptCode::Label ScriptCode::mark() {
  const Label l = label();
  bind(l);
  return l;
}

ScriptCode& ScriptCode::jump(std::uint8_t opcode, Label target) {
  // Recorded before the bytes are emitted, while the size is still the offset of the jump's
  // opcode.
  fixups_.push_back(Fixup{code_.size(), target});
  return jump_by(opcode, 0);
}

// Patches a copy and leaves the builder untouched, so more code can be added and the bytes taken
// again.
std::vector<std::uint8_t> ScriptCode::code() const {
  std::vector<std::uint8_t> out = code_;
  for (const Fixup& f : fixups_) {
    const auto& at = labels_.at(f.target);
    if (!at) throw std::logic_error("ScriptCode: jump to a label that was never bound");
    // Relative to the end of the three-byte jump: a jump at 10 to a label at 4 gives 4 - 13 = -9,
    // stored as F7 FF.
    const auto offset =
        static_cast<std::uint16_t>(static_cast<std::int64_t>(*at) - static_cast<std::int64_t>(f.at + 3));
    out.at(f.at + 1) = static_cast<std::uint8_t>(offset);
    out.at(f.at + 2) = static_cast<std::uint8_t>(offset >> 8);
  }
  return out;
}

// Four single bytes and six 16-bit fields, low byte first, make up the 16-byte header. With two
// controls the code therefore starts at byte 24. Overriding n_controls or code_len changes just
// the header field; the full lists are still written, which is how a mismatched blob is made.
std::vector<std::uint8_t> write_script(const ScriptDesc& spec) {
  std::vector<std::uint8_t> b;
  auto u16 = [&b](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  b.push_back(spec.version);
  b.push_back(spec.globals);
  b.push_back(spec.locals);
  b.push_back(spec.n_controls.value_or(static_cast<std::uint8_t>(spec.controls.size())));
  u16(spec.code_len.value_or(static_cast<std::uint16_t>(spec.code.size())));
  u16(spec.render_entry);
  u16(spec.frame_entry);
  u16(spec.pixel_budget);
  u16(spec.frame_budget);
  u16(spec.reserved);
  for (std::int32_t c : spec.controls) {
    const auto v = static_cast<std::uint32_t>(c);
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  b.insert(b.end(), spec.code.begin(), spec.code.end());
  return b;
}

BlobDesc script_show(std::vector<std::uint8_t> script, std::uint16_t pixels, std::vector<ParamDesc> params,
                     std::uint32_t end_ms) {
  BlobDesc s;
  s.pixel_count = pixels;
  s.scripts.push_back(std::move(script));
  ClipDesc c;
  c.start_ms = 0;
  c.end_ms = end_ms;
  c.effect_id = 18;
  c.params.push_back(ParamDesc{34, 0, 0});
  c.params.insert(c.params.end(), params.begin(), params.end());
  s.clips.push_back(c);
  return s;
}

namespace {

// Statements begin and end with an empty stack, so the start of any statement is a valid jump
// target and entry point. Slots and controls must be drawn before the first statement, since
// operand indices are picked from their counts.
class RandomScript {
 public:
  RandomScript(const ScriptDraw& draw, ScriptDesc& spec) : draw_(draw), spec_(spec) {}

  void build() {
    spec_.globals = static_cast<std::uint8_t>(draw_(6));
    spec_.locals = static_cast<std::uint8_t>(draw_(6));
    const std::uint32_t controls = draw_(5);
    for (std::uint32_t k = 0; k < controls; ++k) spec_.controls.push_back(value());
    spec_.pixel_budget = static_cast<std::uint16_t>(1 + draw_(kScriptMaxPixelBudget));
    spec_.frame_budget = static_cast<std::uint16_t>(1 + draw_(kScriptMaxFrameBudget));

    const std::uint32_t statements = 1 + draw_(24);
    std::vector<ScriptCode::Label> starts;
    // Labels for the whole script exist before any code, so a statement can jump forward. The next
    // loop binds them all, including those of the filler ENDs, so code() finds none unbound.
    for (std::uint32_t i = 0; i < statements; ++i) starts.push_back(code_.label());
    std::vector<std::uint16_t> offsets;
    for (std::uint32_t i = 0; i < statements; ++i) {
      code_.bind(starts[i]);
      offsets.push_back(code_.here());
      // A statement adds at most about 600 bytes; past this mark the rest are ENDs, so the code
      // stays within its 4096 bytes.
      if (code_.here() > 3400 && i + 1 < statements) {
        code_.end();
        continue;
      }
      statement(i + 1 == statements, [&] { return starts[draw_(statements)]; });
    }
    spec_.code = code_.code();
    spec_.render_entry = offsets[draw_(statements)];
    spec_.frame_entry = draw_(3) == 0 ? kScriptNoFrameEntry : offsets[draw_(statements)];
  }

 private:
  // Globals and locals share one index range. The result can be 0, which draw_ does not accept as
  // a bound, so callers test it first.
  std::uint32_t slots() const { return static_cast<std::uint32_t>(spec_.globals) + spec_.locals; }

  std::int32_t value() {
    static constexpr std::int32_t kSpecial[] = {0,     1,         -1,        65536,  -65536,
                                                32768, INT32_MAX, INT32_MIN, 0xFFFF, 0x10000 * 255};
    switch (draw_(3)) {
      case 0:
        return kSpecial[draw_(sizeof kSpecial / sizeof kSpecial[0])];
      case 1:
        return static_cast<std::int32_t>(draw_(1u << 24)) - (1 << 23);  // about -128.0 .. 128.0
      default:
        return static_cast<std::int32_t>((draw_(1u << 16) << 16) | draw_(1u << 16));
    }
  }

  // Emits code that pushes exactly one value; `nodes` caps the size of all expressions of a statement.
  void expression(std::uint32_t depth, std::uint32_t& nodes) {
    if (nodes > 0) --nodes;
    // The node budget is shared by reference across sibling operands. Once it runs out, remaining
    // operands are still emitted, as leaves, because the operator needs its full count of values.
    if (depth == 0 || nodes == 0 || draw_(3) == 0) {
      leaf();
      return;
    }
    static constexpr std::uint8_t kBinary[] = {kOpAdd, kOpSub, kOpMul, kOpDiv, kOpMod, kOpLt, kOpLe,
                                               kOpGt,  kOpGe,  kOpEq,  kOpNe,  kOpAnd, kOpOr};
    switch (draw_(5)) {
      case 0:
        expression(depth - 1, nodes);
        code_.op(draw_(2) == 0 ? kOpNeg : kOpNot);
        return;
      case 1:
        expression(depth - 1, nodes);
        expression(depth - 1, nodes);
        code_.op(kBinary[draw_(sizeof kBinary)]);
        return;
      case 2:
        expression(depth - 1, nodes);
        expression(depth - 1, nodes);
        expression(depth - 1, nodes);
        code_.op(kOpSel);
        return;
      case 3:
        expression(depth - 1, nodes);
        // Duplicating the operand gives the operator the same value on both sides, such as x / x
        // or x - x, and still leaves one result.
        code_.op(kOpDup).op(kBinary[draw_(sizeof kBinary)]);
        return;
      default: {
        const auto fn = static_cast<std::uint8_t>(draw_(kFnSmooth + 1));
        // The operand count comes from the engine's own table, so the stack holds what the
        // built-in pops.
        for (int a = 0; a < lf_script_builtin_info(fn).pops; ++a) expression(depth - 1, nodes);
        code_.call(fn);
        return;
      }
    }
  }

  void leaf() {
    switch (draw_(5)) {
      case 0:
        code_.push(value());
        return;
      case 1:
        // The byte is reinterpreted as signed: a draw of 200 becomes -56.
        code_.pushs(static_cast<std::int8_t>(static_cast<std::uint8_t>(draw_(256))));
        return;
      case 2:
        if (slots() > 0) {
          code_.load(static_cast<std::uint8_t>(draw_(slots())));
          return;
        }
        break;
      case 3:
        if (!spec_.controls.empty()) {
          code_.ctrl(static_cast<std::uint8_t>(draw_(static_cast<std::uint32_t>(spec_.controls.size()))));
          return;
        }
        break;
      default:
        break;
    }
    // Also reached when a slot or control was chosen but the script has none, so a leaf pushes one
    // value in every case.
    code_.input(static_cast<std::uint8_t>(draw_(kScriptInputCount)));
  }

  // One statement at an empty stack, leaving the stack empty. The last one never falls through.
  void statement(bool last, const std::function<ScriptCode::Label()>& any_start) {
    // One budget for the whole statement: the operands of an output built-in draw on it together.
    std::uint32_t nodes = 24;
    const std::uint32_t depth = 1 + draw_(6);
    if (last) {
      if (draw_(2) == 0) {
        code_.end();
      } else {
        code_.jmp(any_start());
      }
      return;
    }
    switch (draw_(9)) {
      case 0:
      case 1:
        expression(depth, nodes);
        if (slots() > 0) {
          code_.store(static_cast<std::uint8_t>(draw_(slots())));
        } else {
          // Without slots there is nowhere to store, and the value must still leave the stack.
          code_.op(kOpPop);
        }
        return;
      case 2:
        expression(depth, nodes);
        code_.jz(any_start());
        return;
      case 3:
        code_.jmp(any_start());
        return;
      case 4:
        code_.end();
        return;
      case 5:
        expression(depth, nodes);
        code_.op(kOpPop);
        return;
      default: {
        static constexpr std::uint8_t kOutputs[] = {kFnHsv, kFnRgb, kFnPalette, kFnPaint};
        const std::uint8_t fn = kOutputs[draw_(4)];
        for (int a = 0; a < lf_script_builtin_info(fn).pops; ++a) expression(depth, nodes);
        code_.call(fn);
        return;
      }
    }
  }

  // Held by reference, so the draw function and the description must outlive this object.
  const ScriptDraw& draw_;
  ScriptDesc& spec_;
  ScriptCode code_;
};

}  // namespace

ScriptDesc random_script(const ScriptDraw& draw) {
  ScriptDesc spec;
  RandomScript(draw, spec).build();
  return spec;
}

}  // namespace engine::testing
