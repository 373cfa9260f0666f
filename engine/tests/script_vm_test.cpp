// The machine's semantics, one instruction or built-in at a time: saturation, division and modulo,
// rounding, the output built-ins and palette selection, and the instruction budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/effect_helpers.hpp"
#include "engine/script_bytecode.hpp"
#include "engine/script_verify.hpp"
#include "engine/script_vm.hpp"
#include "engine/testing/script_writer.hpp"

// Rgb16 lives in the global namespace, so its comparison for the tests does too.
inline bool operator==(Rgb16 a, Rgb16 b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}
// GoogleTest prints both pixels with this when a comparison fails. It finds the operator through
// the namespace of Rgb16, so it has to stay outside the unnamed namespace below.
inline std::ostream& operator<<(std::ostream& o, Rgb16 c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

namespace {

using namespace engine::testing;

// These are raw values. Script numbers are fixed point with 65536 standing for 1.0, so kMax is
// just under 32768.0 and kMin is exactly -32768.0.
constexpr std::int32_t kMax = INT32_MAX;
constexpr std::int32_t kMin = INT32_MIN;
// One verified script with its own environment, variables and output pixel.
class Machine {
 public:
  // All `slots` are declared as globals. A program that the verifier refuses throws, so a mistake
  // in a test's code fails that test and is never run.
  explicit Machine(const ScriptCode& code, std::uint8_t slots = 4, std::uint8_t controls = 0) {
    ScriptDesc s;
    s.globals = slots;
    s.controls.assign(controls, 0);
    s.code = code.code();
    blob_ = write_script(s);
    // header_ points into blob_, so blob_ has to be filled before this and left alone afterwards.
    if (!lf_script_header(blob_.data(), static_cast<std::uint32_t>(blob_.size()), &header_) ||
        !lf_script_verify(header_)) {
      throw std::invalid_argument("fixture script does not verify");
    }
    // The environment points at this object's own header_, so a copied Machine would still refer
    // to the original. Tests build each one in place.
    env_.script = &header_;
    // Starts with no palette records. A test that needs some sets the count and the slots through
    // env() before run().
    env_.palettes.count = 0;
    env_.palettes.clip = nullptr;
  }

  ScriptEnv& env() { return env_; }
  std::int32_t var(int i) const { return vars_[i]; }
  Rgb16 pixel() const { return pixel_; }

  // Runs the script and returns the number of instructions executed, at most `budget`. The pixel
  // is reset to black first, but the variables keep their values from one run to the next.
  std::uint32_t run(std::uint32_t budget = 1024) {
    pixel_ = Rgb16{0, 0, 0};
    return lf_script_run(env_, 0, budget, vars_, &pixel_);
  }

 private:
  std::vector<std::uint8_t> blob_;
  ScriptHeader header_{};
  ScriptEnv env_{};
  // Zero at the start and sized for the largest slot count, whatever number the script declares.
  std::int32_t vars_[kScriptMaxSlots] = {};
  Rgb16 pixel_{0, 0, 0};
};

// Pushes `args` in order, runs one instruction (an opcode, or CALL of a built-in), stores the result
// in slot 0.
struct ValueCase {
  std::string name;
  std::vector<std::int32_t> args;
  std::uint8_t op;
  std::int16_t builtin;  // -1: `op` is the instruction
  std::int32_t expected;
};

// Builds a fresh program and Machine per case, so nothing carries over. The arguments are pushed
// as raw 32-bit values with the last one on top. A case with the wrong number of arguments does
// not verify, and the constructor throws.
std::int32_t evaluate(const ValueCase& c) {
  ScriptCode code;
  for (std::int32_t a : c.args) code.push(a);
  if (c.builtin < 0) {
    code.op(c.op);
  } else {
    code.call(static_cast<std::uint8_t>(c.builtin));
  }
  code.store(0).end();
  Machine m(code);
  m.run();
  return m.var(0);
}

// Makes a case for a plain opcode; -1 in `builtin` tells evaluate() to emit the opcode itself.
ValueCase op(std::string name, std::vector<std::int32_t> args, std::uint8_t opcode, std::int32_t expected) {
  return {std::move(name), std::move(args), opcode, -1, expected};
}

// Makes a case for a built-in. Its number is 0 to 255 and is stored in a 16-bit field, so it
// cannot be mistaken for the -1 marker.
ValueCase fn(std::string name, std::vector<std::int32_t> args, std::uint8_t builtin, std::int32_t expected) {
  return {std::move(name), std::move(args), kOpCall, builtin, expected};
}

// Results that do not fit are held at kMin or kMax instead of wrapping, and dividing by 0 gives 0.
// The cases with kMin and -1 matter because that quotient does not fit in 32 bits, which is
// undefined behaviour for a plain C++ division.
TEST(ScriptVm, Arithmetic) {
  // MUL shifts the wide product right by 16, so raw -1 * 1 gives -1, while DIV truncates: 7.0 /
  // 3.0 is 458752 / 3 = 152917.33, stored as 152917. MOD takes the sign of the divisor: -7.0 by
  // 3.0 is -7 + 9 = 2.0. For kMin by kMax the remainder is -1, and adding the divisor gives kMax -
  // 1.
  const ValueCase cases[] = {
      op("ADD saturates at the top", {kMax, 1}, kOpAdd, kMax),
      op("ADD of 32767.0 and 1.0 saturates", {q(32767), q(1)}, kOpAdd, kMax),
      op("ADD saturates at the bottom", {kMin, -1}, kOpAdd, kMin),
      op("ADD", {q(1.5), q(-0.25)}, kOpAdd, q(1.25)),
      op("SUB saturates", {kMin, 1}, kOpSub, kMin),
      op("SUB of INT32_MIN from 0", {0, kMin}, kOpSub, kMax),
      op("MUL", {q(1.5), q(2)}, kOpMul, q(3)),
      op("MUL rounds down (arithmetic shift)", {-1, 1}, kOpMul, -1),
      op("MUL of tiny values", {1, 1}, kOpMul, 0),
      op("MUL saturates", {q(32767), q(4)}, kOpMul, kMax),
      op("MUL saturates negative", {q(-30000), q(30000)}, kOpMul, kMin),
      op("DIV", {q(3), q(2)}, kOpDiv, q(1.5)),
      op("DIV truncates toward zero", {-1, q(2)}, kOpDiv, 0),
      op("DIV truncates 7 / 3", {q(7), q(3)}, kOpDiv, 152917),
      op("DIV by 0", {q(1), 0}, kOpDiv, 0),
      op("DIV of 0 by 0", {0, 0}, kOpDiv, 0),
      op("DIV of INT32_MIN by raw -1", {kMin, -1}, kOpDiv, kMax),
      op("DIV of INT32_MIN by -1.0", {kMin, q(-1)}, kOpDiv, kMax),
      op("DIV saturates negative", {q(30000), -1}, kOpDiv, kMin),
      op("MOD by 0", {q(5), 0}, kOpMod, 0),
      op("MOD of -1.0 by 3.0 is positive", {q(-1), q(3)}, kOpMod, q(2)),
      op("MOD of -7.0 by 3.0", {q(-7), q(3)}, kOpMod, q(2)),
      op("MOD of 1.0 by -3.0 takes the divisor's sign", {q(1), q(-3)}, kOpMod, q(-2)),
      op("MOD of -1.0 by -3.0", {q(-1), q(-3)}, kOpMod, q(-1)),
      op("MOD of -6.0 by 3.0", {q(-6), q(3)}, kOpMod, 0),
      op("MOD of 7.5 by 2.0", {q(7.5), q(2)}, kOpMod, q(1.5)),
      op("MOD of INT32_MIN by raw -1", {kMin, -1}, kOpMod, 0),
      op("MOD of INT32_MIN by -1.0", {kMin, q(-1)}, kOpMod, 0),
      op("MOD of INT32_MIN by INT32_MAX", {kMin, kMax}, kOpMod, kMax - 1),
      op("NEG", {q(2)}, kOpNeg, q(-2)),
      op("NEG of INT32_MIN saturates", {kMin}, kOpNeg, kMax),
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c), c.expected) << c.name;
}

// Truth is returned as 65536, which is 1.0, and falsehood as 0. As an operand, any raw value other
// than 0 counts as true, even 1 or -1. Comparisons are signed. SEL takes the condition first, then
// the value for true, then the one for false.
TEST(ScriptVm, ComparisonsAndLogic) {
  const ValueCase cases[] = {
      op("LT", {kMin, kMax}, kOpLt, 65536),
      op("LT equal", {3, 3}, kOpLt, 0),
      op("LE equal", {3, 3}, kOpLe, 65536),
      op("GT signed", {-1, 1}, kOpGt, 0),
      op("GE", {1, -1}, kOpGe, 65536),
      op("EQ", {7, 7}, kOpEq, 65536),
      op("NE", {7, 7}, kOpNe, 0),
      op("NOT of 0", {0}, kOpNot, 65536),
      op("NOT of a tiny value", {1}, kOpNot, 0),
      op("AND", {2, -1}, kOpAnd, 65536),
      op("AND with 0", {0, 1}, kOpAnd, 0),
      op("OR", {0, 5}, kOpOr, 65536),
      op("OR of zeros", {0, 0}, kOpOr, 0),
      op("SEL true", {1, 10, 20}, kOpSel, 10),
      op("SEL false", {0, 10, 20}, kOpSel, 20),
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c), c.expected) << c.name;
}

// Angles are in turns, so only the fraction counts: -2.75 is the same as 0.25. SIN peaks at 65534
// because it doubles a 16-bit sine that reaches 32767. COS adds a quarter turn, 16384, before the
// lookup; for kMax that sum exceeds 32 bits, so the expected value is worked out in 64.
TEST(ScriptVm, ValueBuiltins) {
  // CLAMP tests the lower bound first, so with bounds 4 and 2 an x of 3 gives 4 but 5 gives 2.
  // SQRT is the integer root of the raw value times 65536: raw 1 gives 256, and 2.0 gives 92681.9,
  // cut to 92681. SMOOTH is t * t * (3 - 2t): at 0.25 that is 0.0625 * 2.5 = 0.15625, or 10240.
  // ROUND adds a half and rounds down, so -1.5 becomes -1.0.
  const ValueCase cases[] = {
      fn("SIN 0", {0}, kFnSin, 0),
      fn("SIN quarter turn", {q(0.25)}, kFnSin, 65534),
      fn("SIN three quarters", {q(0.75)}, kFnSin, -65534),
      fn("SIN wraps whole turns", {q(-2.75)}, kFnSin, 65534),
      fn("COS 0", {0}, kFnCos, 65534),
      fn("COS near INT32_MAX wraps instead of overflowing", {kMax}, kFnCos,
         2 * lf_sin16(0x7FFFFFFFll + 16384)),
      fn("WAVE 0", {0}, kFnWave, 32768),
      fn("WAVE quarter turn", {q(0.25)}, kFnWave, 65535),
      fn("TRIANGLE quarter", {q(0.25)}, kFnTriangle, 32768),
      fn("TRIANGLE half", {q(0.5)}, kFnTriangle, 65536),
      fn("TRIANGLE of a negative value", {q(-0.25)}, kFnTriangle, 32768),
      fn("SQUARE inside the duty", {q(1.25), q(0.5)}, kFnSquare, 65536),
      fn("SQUARE at the duty", {q(0.5), q(0.5)}, kFnSquare, 0),
      fn("NOISE at a lattice point", {q(3), q(-2)}, kFnNoise,
         static_cast<std::int32_t>(lf_hash3(0, 3, static_cast<std::uint32_t>(-2)) >> 16)),
      fn("RAND", {12345}, kFnRand, static_cast<std::int32_t>(lf_hash32(12345) >> 16)),
      fn("CLAMP above", {5, 0, 3}, kFnClamp, 3),
      fn("CLAMP below", {-1, 0, 3}, kFnClamp, 0),
      fn("CLAMP inside", {2, 0, 3}, kFnClamp, 2),
      fn("CLAMP with lo above hi", {3, 4, 2}, kFnClamp, 4),
      fn("CLAMP with lo above hi, x above both", {5, 4, 2}, kFnClamp, 2),
      fn("MIX", {0, q(1), q(0.25)}, kFnMix, q(0.25)),
      fn("MIX clamps the fraction", {q(-1), q(1), q(2)}, kFnMix, q(1)),
      fn("MIX across the whole range", {kMin, kMax, q(1)}, kFnMix, kMax),
      fn("MIX rounds down", {0, 1, q(0.5)}, kFnMix, 0),
      fn("MIN", {-3, 2}, kFnMin, -3),
      fn("MAX", {-3, 2}, kFnMax, 2),
      fn("ABS", {q(-2.5)}, kFnAbs, q(2.5)),
      fn("ABS of INT32_MIN saturates", {kMin}, kFnAbs, kMax),
      fn("FLOOR", {q(1.75)}, kFnFloor, q(1)),
      fn("FLOOR of a negative value", {q(-0.5)}, kFnFloor, q(-1)),
      fn("CEIL", {q(1.25)}, kFnCeil, q(2)),
      fn("CEIL of a whole number", {q(2)}, kFnCeil, q(2)),
      fn("CEIL of a negative value", {q(-1.5)}, kFnCeil, q(-1)),
      fn("CEIL saturates", {kMax}, kFnCeil, kMax),
      fn("ROUND halves up", {q(0.5)}, kFnRound, q(1)),
      fn("ROUND of -0.5 goes up to 0", {q(-0.5)}, kFnRound, 0),
      fn("ROUND of -1.5", {q(-1.5)}, kFnRound, q(-1)),
      fn("ROUND just below a half", {q(2.5) - 1}, kFnRound, q(2)),
      fn("ROUND saturates", {kMax}, kFnRound, kMax),
      fn("FRAC of a negative value", {q(-0.25)}, kFnFrac, q(0.75)),
      fn("SQRT 4.0", {q(4)}, kFnSqrt, q(2)),
      fn("SQRT 2.0 rounds down", {q(2)}, kFnSqrt, 92681),
      fn("SQRT of the smallest value", {1}, kFnSqrt, 256),
      fn("SQRT of INT32_MAX", {kMax}, kFnSqrt, 11863283),
      fn("SQRT 0", {0}, kFnSqrt, 0),
      fn("SQRT of a negative value", {q(-1)}, kFnSqrt, 0),
      fn("SMOOTH half", {q(0.5)}, kFnSmooth, 32768),
      fn("SMOOTH quarter", {q(0.25)}, kFnSmooth, 10240),
      fn("SMOOTH clamps below", {q(-1)}, kFnSmooth, 0),
      fn("SMOOTH reaches 1.0", {q(2)}, kFnSmooth, 65536),
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c), c.expected) << c.name;
}

TEST(ScriptVm, PushForms) {
  ScriptCode code;
  // PUSHS holds a signed byte of whole units, so -128 and 127 are its ends and are scaled by
  // 65536, while PUSH carries a raw 32-bit value unscaled. DUP and ADD then turn 3.0 into 6.0.
  code.pushs(-128)
      .store(0)
      .pushs(127)
      .store(1)
      .push(kMin)
      .store(2)
      .pushs(3)
      .op(kOpDup)
      .op(kOpAdd)
      .store(3)
      .end();
  Machine m(code);
  m.run();
  EXPECT_EQ(m.var(0), -128 * 65536);
  EXPECT_EQ(m.var(1), 127 * 65536);
  EXPECT_EQ(m.var(2), kMin);
  EXPECT_EQ(m.var(3), q(6));
}

// Gives the expected pixel for a 0xRRGGBB colour. Each 8-bit level is multiplied by 257, so 0xFF
// becomes 65535.
Rgb16 rgb16(std::uint32_t rgb) {
  return lf_rgb16(rgb);
}

// Output built-ins: the pixel after pushing `args` and calling `builtin`.
struct OutputCase {
  std::string name;
  std::vector<std::int32_t> args;
  std::uint8_t builtin;
  Rgb16 expected;
};

// PALETTE rounds its first argument down to choose the source: -0.5 becomes -1, the heat palette,
// and 1.9 becomes slot 1. Below -1, or at or above the record count, it falls back to the rainbow.
TEST(ScriptVm, OutputBuiltins) {
  // HSV ignores whole turns: 3.5 is raw 0x38000, whose bits 8 to 15 are 0x80, hue 128. Its levels
  // are rounded, so 0.5 * 255 = 127.5 becomes 128. PAINT at half rounds down: 65535 becomes 32767
  // and 32896 becomes 16448. The rainbow has 16 steps and joins its end to its start, so position
  // 15.5 is an even blend of the last colour and the first.
  const OutputCase cases[] = {
      {"RGB clamps each channel", {-5, 70000, 1234}, kFnRgb, {0, 65535, 1234}},
      {"HSV red", {0, q(1), q(1)}, kFnHsv, rgb16(0xFF0000)},
      {"HSV hue from bits 8..15",
       {q(0.5) + q(3), q(1), q(1)},
       kFnHsv,
       lf_rgb8_to_16(lf_hsv_to_rgb(128, 255, 255))},
      {"HSV without saturation is white", {q(0.3), 0, q(1)}, kFnHsv, rgb16(0xFFFFFF)},
      {"HSV clamps saturation and value", {0, q(2), q(-1)}, kFnHsv, {0, 0, 0}},
      {"HSV rounds the levels", {0, q(0.5), q(0.5)}, kFnHsv, lf_rgb8_to_16(lf_hsv_to_rgb(0, 128, 128))},
      {"PAINT", {0xFF8000, q(1)}, kFnPaint, {65535, 0x80 * 257, 0}},
      {"PAINT at half", {0xFF8000, q(0.5)}, kFnPaint, {32767, 16448, 0}},
      {"PAINT clamps the level", {0x00FF00, q(3)}, kFnPaint, {0, 65535, 0}},
      {"PAINT of a negative level", {0x00FF00, -1}, kFnPaint, {0, 0, 0}},
      {"PAINT reads the low 24 bits", {-1, q(1)}, kFnPaint, rgb16(0xFFFFFF)},
      {"PALETTE -1.0 is heat without wrapping", {q(-1), q(0.99)}, kFnPalette, rgb16(0xFFFFFF)},
      {"PALETTE -1.0 at 0 is black", {q(-1), 0}, kFnPalette, {0, 0, 0}},
      {"PALETTE -2.0 is the rainbow", {q(-2), 0}, kFnPalette, rgb16(0xFF0000)},
      {"PALETTE rainbow wraps",
       {q(-2), q(15.0 / 16) + q(0.5 / 16)},
       kFnPalette,
       lf_lerp_colour(0xD5002B, 0xFF0000, 32768)},
      {"PALETTE -0.5 has the integer part -1: heat", {q(-0.5), q(0.99)}, kFnPalette, rgb16(0xFFFFFF)},
      {"PALETTE -3.0 is the rainbow", {q(-3), 0}, kFnPalette, rgb16(0xFF0000)},
      {"PALETTE reads x modulo 1", {q(-2), q(1)}, kFnPalette, rgb16(0xFF0000)},
      {"PALETTE 0 is slot 0", {0, 0}, kFnPalette, rgb16(0x123456)},
      {"PALETTE 1.9 is slot 1", {q(1.9), 0}, kFnPalette, rgb16(0x654321)},
      {"PALETTE 3.0 with two records is the rainbow", {q(3), 0}, kFnPalette, rgb16(0xFF0000)},
  };
  for (const auto& c : cases) {
    ScriptCode code;
    for (std::int32_t a : c.args) code.push(a);
    code.call(c.builtin).end();
    Machine m(code);
    // The records are set after construction, because the constructor sets the count to 0. The two
    // slots hold different colours, so the pixel shows which was chosen.
    ScriptPalettes& p = m.env().palettes;
    p.count = 2;
    p.slots[0] = ColourSource{kSourceOne, PaletteView{nullptr, 0}, 0x123456, 0};
    p.slots[1] = ColourSource{kSourceOne, PaletteView{nullptr, 0}, 0x654321, 0};
    m.run();
    EXPECT_EQ(m.pixel(), c.expected) << c.name;
  }
}

TEST(ScriptVm, LastOutputWins) {
  ScriptCode code;
  // Red is written first, then blue. If the calls added up the pixel would be magenta; pure blue
  // shows that the second replaces the first.
  code.pushs(1).pushs(0).pushs(0).call(kFnRgb).push(0x0000FF).pushs(1).call(kFnPaint).end();
  Machine m(code);
  m.run();
  EXPECT_EQ(m.pixel(), rgb16(0x0000FF));
}

// The budget counts every instruction, END included. With 3 the run stops before the CALL and the
// pixel is still black, with 4 the colour is out, and with 1024 the run ends by itself after 5.
TEST(ScriptVm, BudgetStopsTheRun) {
  ScriptCode code;  // PUSHS 1, PUSHS 0, PUSHS 0, CALL RGB, END
  code.pushs(1).pushs(0).pushs(0).call(kFnRgb).end();
  const struct {
    std::uint32_t budget;
    std::uint32_t executed;
    Rgb16 pixel;
  } cases[] = {
      {1, 1, {0, 0, 0}},     {3, 3, {0, 0, 0}},        {4, 4, {65535, 0, 0}},
      {5, 5, {65535, 0, 0}}, {1024, 5, {65535, 0, 0}},
  };
  for (const auto& c : cases) {
    Machine m(code);
    EXPECT_EQ(m.run(c.budget), c.executed) << c.budget;
    EXPECT_EQ(m.pixel(), c.pixel) << c.budget;
  }
}

TEST(ScriptVm, LoopsRunToTheBudgetAndKeepTheirLastColour) {
  ScriptCode code;  // paint red (4 instructions), then count in slot 0 for ever (5 a turn)
  code.pushs(1).pushs(0).pushs(0).call(kFnRgb);
  const auto top = code.mark();
  // PUSH adds a raw 1, not 1.0, so slot 0 holds the plain number of turns.
  code.load(0).push(1).op(kOpAdd).store(0).jmp(top);
  const struct {
    std::uint32_t budget;
    std::int32_t count;
  } cases[] = {{1024, 204}, {1023, 204}, {1022, 203}, {4, 0}};
  // After the 4 painting instructions, 1024 leaves 1020, exactly 204 turns. 1023 leaves 1019: 203
  // turns and four more instructions, which still reach the STORE, so 204 again. 1022 stops just
  // before that STORE, leaving 203.
  for (const auto& c : cases) {
    Machine m(code);
    // The program has no END, so the budget is always used up completely.
    EXPECT_EQ(m.run(c.budget), c.budget);
    EXPECT_EQ(m.pixel(), rgb16(0xFF0000)) << c.budget;
    EXPECT_EQ(m.var(0), c.count) << c.budget;
  }
}

TEST(ScriptVm, JzTakesTheJumpOnZeroOnly) {
  // The test is on the whole raw value, so the smallest fractions, 1 and -1, count as non-zero.
  for (const std::int32_t c : {0, 1, -1, kMin}) {
    ScriptCode code;
    const auto zero = code.label();
    // Each branch stores its own value and ends, so slot 0 tells which one ran: 1.0 for falling
    // through, 2.0 for the jump.
    code.push(c).jz(zero).pushs(1).store(0).end().bind(zero).pushs(2).store(0).end();
    Machine m(code);
    m.run();
    EXPECT_EQ(m.var(0), c == 0 ? q(2) : q(1)) << c;
  }
}

TEST(ScriptVm, InputsAndControlsComeFromTheEnvironment) {
  ScriptCode code;
  code.input(kInAngle).store(0).input(kInSeed).store(1).ctrl(1).store(2).end();
  // Two controls are declared because CTRL 1 would not verify with fewer.
  Machine m(code, 4, 2);
  m.env().inputs[kInAngle] = -65536;
  m.env().inputs[kInSeed] = 77;
  // The script's own default for this control is 0, so reading 0.5 back shows that CTRL takes the
  // value from the environment.
  m.env().controls[1] = q(0.5);
  m.run();
  EXPECT_EQ(m.var(0), -65536);
  EXPECT_EQ(m.var(1), 77);
  EXPECT_EQ(m.var(2), q(0.5));
}

}  // namespace
