/*
 * Decides whether a script blob may run, in two steps that share a ScriptHeader. The header step
 * decodes the little fixed block at the front, checks its limits and leaves pointers into the
 * caller's blob, so the blob must outlive the header. The verifier then walks the code linearly,
 * recording instruction starts and empty-stack positions in two bitmaps, and afterwards checks
 * jumps and entries against them. It must follow a successful header check, because the bitmaps
 * are sized for the code length limit enforced there.
 */
#include "engine/script_verify.hpp"

#include "engine/fixed.hpp"

namespace {

// One bit per code byte.
class CodeBits {
 public:
  // Byte pc / 8, bit pc % 8: pc 10 is bit 2 of byte 1. There is no range check here, so callers
  // keep pc below the code length.
  void set(uint32_t pc) { bits_[pc >> 3] = static_cast<uint8_t>(bits_[pc >> 3] | (1u << (pc & 7))); }
  bool test(uint32_t pc) const { return ((static_cast<unsigned>(bits_[pc >> 3]) >> (pc & 7)) & 1u) != 0; }

 private:
  uint8_t bits_[kScriptMaxCode / 8] = {};
};

// The signed offset counts from the end of the 3-byte jump: at pc 10, an offset of -13 gives 0.
int32_t jump_target(const uint8_t* code, uint32_t pc) {
  return static_cast<int32_t>(pc) + 3 + static_cast<int16_t>(lf_rd16(code + pc + 1));
}

// True when `pc` is a place that execution may start or jump to: an instruction start at an empty stack.
bool empty_stack_start(const CodeBits& starts, const CodeBits& empty, int64_t pc, uint32_t code_len) {
  // The range tests come first because they guard the bitmap reads; a backward jump can give a
  // negative pc.
  return pc >= 0 && pc < code_len && starts.test(static_cast<uint32_t>(pc)) &&
         empty.test(static_cast<uint32_t>(pc));
}

}  // namespace

bool lf_script_header(const uint8_t* blob, uint32_t available, ScriptHeader* out) {
  if (available < kScriptHeaderSize) return false;
  ScriptHeader h{};
  h.version = blob[0];
  h.n_globals = blob[1];
  h.n_locals = blob[2];
  h.n_controls = blob[3];
  h.code_len = lf_rd16(blob + 4);
  h.render_entry = lf_rd16(blob + 6);
  h.frame_entry = lf_rd16(blob + 8);
  h.pixel_budget = lf_rd16(blob + 10);
  h.frame_budget = lf_rd16(blob + 12);
  h.reserved = lf_rd16(blob + 14);
  if (h.version != kScriptVersion) return false;
  if (h.reserved != 0) return false;
  if (static_cast<uint32_t>(h.n_globals) + h.n_locals > kScriptMaxSlots) return false;
  if (h.n_controls > kScriptMaxControls) return false;
  if (h.code_len < 1 || h.code_len > kScriptMaxCode) return false;
  if (h.render_entry >= h.code_len) return false;
  if (h.frame_entry != kScriptNoFrameEntry && h.frame_entry >= h.code_len) return false;
  if (h.pixel_budget < 1 || h.pixel_budget > kScriptMaxPixelBudget) return false;
  if (h.frame_budget < 1 || h.frame_budget > kScriptMaxFrameBudget) return false;
  const uint32_t controls_bytes = 4u * h.n_controls;
  // The subtraction cannot wrap, since the first check ensured that the header fits.
  if (available - kScriptHeaderSize < controls_bytes + h.code_len) return false;
  h.control_defaults = blob + kScriptHeaderSize;
  h.code = h.control_defaults + controls_bytes;
  *out = h;
  return true;
}

bool lf_script_verify(const ScriptHeader& s) {
  const uint8_t* code = s.code;
  const uint32_t len = s.code_len;
  const uint32_t slots = static_cast<uint32_t>(s.n_globals) + s.n_locals;
  CodeBits starts;
  CodeBits empty;

  // Linear pass: every instruction's length, stack effect and operand.
  uint32_t depth = 0;
  uint8_t last = kOpEnd;
  for (uint32_t pc = 0; pc < len;) {
    starts.set(pc);
    if (depth == 0) empty.set(pc);
    const uint8_t op = code[pc];
    ScriptOpInfo info = lf_script_op_info(op);
    if (!info.valid) return false;
    // The operand is read only once it is known to lie inside the code.
    if (pc + info.length > len) return false;
    const uint8_t operand = info.length > 1 ? code[pc + 1] : 0;
    switch (op) {
      case kOpLoad:
      case kOpStore:
        if (operand >= slots) return false;
        break;
      case kOpInput:
        if (operand >= kScriptInputCount) return false;
        break;
      case kOpCtrl:
        if (operand >= s.n_controls) return false;
        break;
      case kOpCall:
        // A call takes its stack effect from the built-in, but its length stays 2: the opcode and
        // the built-in number.
        info = lf_script_builtin_info(operand);
        if (!info.valid) return false;
        info.length = 2;
        break;
      default:
        break;
    }
    // Depth is unsigned, so this must come before the subtraction.
    if (depth < info.pops) return false;
    depth -= info.pops;
    // Tested after the condition is popped and before any push: both the target and the next
    // instruction begin with an empty stack.
    if (op == kOpJz && depth != 0) return false;
    depth += info.pushes;
    if (depth > kScriptMaxStack) return false;
    if ((op == kOpEnd || op == kOpJmp) && depth != 0) return false;
    last = op;
    pc += info.length;
  }
  if (last != kOpEnd && last != kOpJmp) return false;

  // Jump pass: every target is an instruction start with an empty stack.
  for (uint32_t pc = 0; pc < len;) {
    const uint8_t op = code[pc];
    if ((op == kOpJmp || op == kOpJz) && !empty_stack_start(starts, empty, jump_target(code, pc), len))
      return false;
    pc += lf_script_op_info(op).length;
  }

  if (!empty_stack_start(starts, empty, s.render_entry, len)) return false;
  if (s.frame_entry != kScriptNoFrameEntry && !empty_stack_start(starts, empty, s.frame_entry, len))
    return false;
  return true;
}
