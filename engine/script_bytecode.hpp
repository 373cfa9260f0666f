// Lumascript bytecode: the script blob's header, the instruction set and the built-in functions, as
// the verifier and the machine both read them. Freestanding: fixed-width integers only.
//
// A script blob is a 16-byte little-endian header, then nControls i32 control defaults (Q16.16), then
// codeLen bytes of code. Every value the machine handles is a Q16.16 i32 (1.0 = 65536).
#pragma once

#include <stdint.h>

// ---- Header limits --------------------------------------------------------------------------------

inline constexpr uint32_t kScriptHeaderSize = 16;
inline constexpr uint32_t kScriptVersion = 1;
inline constexpr uint32_t kScriptMaxSlots = 64;  // nGlobals + nLocals
inline constexpr uint32_t kScriptMaxControls = 32;
inline constexpr uint32_t kScriptMaxCode = 4096;  // codeLen is 1..4096
inline constexpr uint32_t kScriptMaxPixelBudget = 1024;
inline constexpr uint32_t kScriptMaxFrameBudget = 4096;
inline constexpr uint16_t kScriptNoFrameEntry = 0xFFFF;
inline constexpr uint32_t kScriptMaxStack = 32;
inline constexpr uint32_t kScriptInputCount = 11;
// PALETTE records of a clip resolved once per frame; later ones are looked up on use.
inline constexpr uint32_t kScriptPaletteSlots = 8;
// Those later look-ups search a per-frame index over blocks of a clip's PARAMS records, so that one
// never reads more than a block: 256 blocks of 256 cover the 65,535 records a clip can have.
inline constexpr uint32_t kScriptParamBlock = 256;
inline constexpr uint32_t kScriptParamBlocks = 256;

// A script blob's header, with pointers to its control defaults and code. Valid while the blob is.
struct ScriptHeader {
  uint8_t version;
  uint8_t n_globals;
  uint8_t n_locals;
  uint8_t n_controls;
  uint16_t code_len;
  uint16_t render_entry;
  uint16_t frame_entry;  // kScriptNoFrameEntry when there is none
  uint16_t pixel_budget;
  uint16_t frame_budget;
  uint16_t reserved;
  const uint8_t* control_defaults;  // n_controls little-endian i32
  const uint8_t* code;              // code_len bytes
};

// ---- Instructions (operands follow the opcode byte, little-endian) -----------------------------

enum : uint8_t {
  kOpEnd = 0,    // stop this run; the stack is empty
  kOpPush = 1,   // i32: push it
  kOpPushS = 2,  // i8: push it x 65536
  kOpLoad = 3,   // u8 slot: push the variable
  kOpStore = 4,  // u8 slot: pop into the variable
  kOpInput = 5,  // u8 id: push the input
  kOpCtrl = 6,   // u8 index: push the control
  kOpDup = 7,
  kOpPop = 8,
  kOpAdd = 16,
  kOpSub = 17,
  kOpMul = 18,
  kOpDiv = 19,
  kOpMod = 20,
  kOpNeg = 21,
  kOpLt = 22,
  kOpLe = 23,
  kOpGt = 24,
  kOpGe = 25,
  kOpEq = 26,
  kOpNe = 27,
  kOpNot = 28,
  kOpAnd = 29,
  kOpOr = 30,
  kOpSel = 31,   // c, x, y (y on top): c != 0 ? x : y
  kOpJmp = 32,   // i16: pc = pc + 3 + operand; the stack is empty
  kOpJz = 33,    // i16: pop; jump as JMP when zero; the stack is empty after the pop
  kOpCall = 48,  // u8 built-in
};

// Built-in functions (CALL operand). Arguments are pushed in source order, the last on top.
enum : uint8_t {
  kFnSin = 0,
  kFnCos = 1,
  kFnWave = 2,
  kFnTriangle = 3,
  kFnSquare = 4,
  kFnNoise = 5,
  kFnRand = 6,
  kFnClamp = 7,
  kFnMix = 8,
  kFnMin = 9,
  kFnMax = 10,
  kFnAbs = 11,
  kFnFloor = 12,
  kFnCeil = 13,
  kFnRound = 14,
  kFnFrac = 15,
  kFnSqrt = 16,
  kFnSmooth = 17,
  kFnHsv = 32,  // output built-ins set the pixel and push nothing
  kFnRgb = 33,
  kFnPalette = 34,
  kFnPaint = 35,
};

// Inputs (INPUT operand).
enum : uint8_t {
  kInIndex = 0,
  kInCount = 1,
  kInPos = 2,
  kInTime = 3,
  kInShowTime = 4,
  kInDuration = 5,
  kInProgress = 6,
  kInBeats = 7,
  kInBpm = 8,
  kInAngle = 9,
  kInSeed = 10,
};

// What one instruction or built-in is, as the verifier counts it. `valid` is 0 for unused numbers.
struct ScriptOpInfo {
  uint8_t valid;
  uint8_t length;  // opcode byte plus operand
  uint8_t pops;
  uint8_t pushes;
};

// Opcode `op` (CALL's pops and pushes come from its built-in instead).
constexpr ScriptOpInfo lf_script_op_info(uint8_t op) {
  if (op == kOpEnd || op == kOpDup || op == kOpPop) {
    return ScriptOpInfo{1, 1, static_cast<uint8_t>(op == kOpEnd ? 0 : 1),
                        static_cast<uint8_t>(op == kOpDup ? 2 : 0)};
  }
  switch (op) {
    case kOpPush:
      return ScriptOpInfo{1, 5, 0, 1};
    case kOpPushS:
    case kOpLoad:
    case kOpInput:
    case kOpCtrl:
      return ScriptOpInfo{1, 2, 0, 1};
    case kOpStore:
      return ScriptOpInfo{1, 2, 1, 0};
    case kOpNeg:
    case kOpNot:
      return ScriptOpInfo{1, 1, 1, 1};
    case kOpSel:
      return ScriptOpInfo{1, 1, 3, 1};
    case kOpJmp:
      return ScriptOpInfo{1, 3, 0, 0};
    case kOpJz:
      return ScriptOpInfo{1, 3, 1, 0};
    case kOpCall:
      return ScriptOpInfo{1, 2, 0, 0};
    default:
      break;
  }
  if (op >= kOpAdd && op <= kOpOr) return ScriptOpInfo{1, 1, 2, 1};  // binary operators
  return ScriptOpInfo{0, 0, 0, 0};
}

// Built-in `fn`: its argument count (pops) and result count (pushes); `length` is unused.
constexpr ScriptOpInfo lf_script_builtin_info(uint8_t fn) {
  switch (fn) {
    case kFnSquare:
    case kFnNoise:
    case kFnMin:
    case kFnMax:
      return ScriptOpInfo{1, 0, 2, 1};
    case kFnClamp:
    case kFnMix:
      return ScriptOpInfo{1, 0, 3, 1};
    case kFnHsv:
    case kFnRgb:
      return ScriptOpInfo{1, 0, 3, 0};
    case kFnPalette:
    case kFnPaint:
      return ScriptOpInfo{1, 0, 2, 0};
    default:
      break;
  }
  if (fn <= kFnSmooth) return ScriptOpInfo{1, 0, 1, 1};  // one argument, one result
  return ScriptOpInfo{0, 0, 0, 0};
}
