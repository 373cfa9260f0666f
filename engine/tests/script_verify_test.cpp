// Which script blobs open: the header rules and the static verifier, each case checked on the bare
// script and inside a render blob (where a refused script refuses the blob).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/lf_engine.h"
#include "engine/script_bytecode.hpp"
#include "engine/script_verify.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/script_writer.hpp"

namespace {

using namespace engine::testing;

// A script of `code` with two globals, two locals and one control.
ScriptDesc script_of(const ScriptCode& code) {
  ScriptDesc s;
  // Two globals and two locals make four slots, 0 to 3, and the one control has index 0. The
  // operand range cases below depend on these counts: slot 4 and control 1 are the first that must
  // be refused.
  s.globals = 2;
  s.locals = 2;
  s.controls = {65536};
  s.code = code.code();
  return s;
}

// Runs `emit` on an empty ScriptCode and wraps the result with the overload above, so a case can
// write its program inline.
ScriptDesc script_of(const std::function<void(ScriptCode&)>& emit) {
  ScriptCode c;
  emit(c);
  return script_of(c);
}

// The smallest valid script with header fields changed by `edit`.
ScriptDesc header(const std::function<void(ScriptDesc&)>& edit) {
  // The edit comes after the code is filled in, so it can also replace or clear the one END byte.
  ScriptDesc s = script_of([](ScriptCode& c) { c.end(); });
  edit(s);
  return s;
}

// The order matters: the verifier works on the header that lf_script_header fills in, and the &&
// keeps it from running when the header was refused.
bool bare_script_passes(const std::vector<std::uint8_t>& blob) {
  ScriptHeader h{};
  return lf_script_header(blob.data(), static_cast<std::uint32_t>(blob.size()), &h) && lf_script_verify(h);
}

// Returns the status of lf_show_open unchanged, so a caller can tell a refusal for bad content
// from any other error.
int open_with_script(const std::vector<std::uint8_t>& script) {
  const std::vector<std::uint8_t> blob = write_blob(script_show(script, 4));
  lf_show show{};
  return lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), LF_OPEN_VERIFY_CRC);
}

// One program with the verdict expected from both checks; the name is what identifies it when an
// expectation fails.
struct Case {
  std::string name;
  ScriptDesc spec;
  bool accepted;
};

// Code that pushes the arguments of built-in `fn` and calls it, storing a result if it has one.
ScriptDesc calls(std::uint8_t fn) {
  // The stack effect is looked up rather than written per built-in, so `fn` has to be a valid
  // number. For CLAMP, with three arguments and one result, the code becomes three PUSHS, CALL,
  // POP, END.
  const ScriptOpInfo info = lf_script_builtin_info(fn);
  return script_of([&](ScriptCode& c) {
    for (int i = 0; i < info.pops; ++i) c.pushs(1);
    c.call(fn);
    // A result has to be dropped here, because END is refused while a value is on the stack.
    if (info.pushes == 1) c.op(kOpPop);
    c.end();
  });
}

// Builds the table in groups, mostly as pairs on either side of a limit: the last value accepted
// and the first refused. Where a program could break several rules, it is laid out so that the one
// in its name decides.
std::vector<Case> cases() {
  std::vector<Case> v;
  auto add = [&v](std::string name, ScriptDesc spec, bool accepted) {
    v.push_back({std::move(name), std::move(spec), accepted});
  };

  // ---- Header limits ----
  add("smallest script: END", header([](ScriptDesc&) {}), true);
  add("version 0", header([](ScriptDesc& s) { s.version = 0; }), false);
  add("version 2", header([](ScriptDesc& s) { s.version = 2; }), false);
  add("reserved not 0", header([](ScriptDesc& s) { s.reserved = 1; }), false);
  // The limit is on the sum of both counts: 40 + 24 = 64 passes, and one more local is refused.
  add("64 slots", header([](ScriptDesc& s) { s.globals = 40, s.locals = 24; }), true);
  add("65 slots", header([](ScriptDesc& s) { s.globals = 40, s.locals = 25; }), false);
  add("255 + 255 slots", header([](ScriptDesc& s) { s.globals = 255, s.locals = 255; }), false);
  add("32 controls", header([](ScriptDesc& s) { s.controls.assign(32, 7); }), true);
  add("33 controls", header([](ScriptDesc& s) { s.controls.assign(33, 7); }), false);
  add("codeLen 0", header([](ScriptDesc& s) { s.code.clear(); }), false);
  // All 4096 bytes are END, each a complete instruction, so only the length is being tested. The
  // next case differs by a single byte.
  add("codeLen 4096", header([](ScriptDesc& s) { s.code.assign(4096, kOpEnd); }), true);
  add("codeLen 4097", header([](ScriptDesc& s) { s.code.assign(4097, kOpEnd); }), false);
  add("renderEntry at the last byte", header([](ScriptDesc& s) {
        // With two bytes of code, offset 1 is both the last byte and the start of an instruction.
        s.code = {kOpEnd, kOpEnd}, s.render_entry = 1;
      }),
      true);
  // The code is one byte long, so entry 1 points just past it.
  add("renderEntry = codeLen", header([](ScriptDesc& s) { s.render_entry = 1; }), false);
  add("frameEntry = codeLen", header([](ScriptDesc& s) { s.frame_entry = 1; }), false);
  // This is taken as an ordinary offset, far beyond the one-byte code, and not as the marker for
  // having no frame entry.
  add("frameEntry 0xFFFE", header([](ScriptDesc& s) { s.frame_entry = 0xFFFE; }), false);
  add("frameEntry at 0", header([](ScriptDesc& s) { s.frame_entry = 0; }), true);
  add("pixelBudget 0", header([](ScriptDesc& s) { s.pixel_budget = 0; }), false);
  add("pixelBudget 1", header([](ScriptDesc& s) { s.pixel_budget = 1; }), true);
  add("pixelBudget 1024", header([](ScriptDesc& s) { s.pixel_budget = 1024; }), true);
  add("pixelBudget 1025", header([](ScriptDesc& s) { s.pixel_budget = 1025; }), false);
  add("frameBudget 0", header([](ScriptDesc& s) { s.frame_budget = 0; }), false);
  add("frameBudget 1", header([](ScriptDesc& s) { s.frame_budget = 1; }), true);
  add("frameBudget 4096", header([](ScriptDesc& s) { s.frame_budget = 4096; }), true);
  add("frameBudget 4097", header([](ScriptDesc& s) { s.frame_budget = 4097; }), false);
  // The code is declared longer than the bytes there are (more than the writer's padding).
  add("code beyond the blob", header([](ScriptDesc& s) { s.code_len = 5; }), false);
  // Controls take four bytes each, so three need 12 bytes after the 16-byte header, while the one
  // written control and the code byte supply only 5.
  add("controls beyond the blob", header([](ScriptDesc& s) { s.n_controls = 3; }), false);

  // ---- The last instruction ----
  add("ends with JMP", script_of([](ScriptCode& c) { c.jmp(c.mark()); }), true);
  // The stack is balanced here, but execution would run off the end of the code. Only END and JMP
  // never continue to the next instruction.
  add("ends with POP", script_of([](ScriptCode& c) { c.pushs(1).op(kOpPop); }), false);
  add("ends with STORE", script_of([](ScriptCode& c) { c.pushs(1).store(0); }), false);
  add("ends with a JZ, which may fall through", script_of([](ScriptCode& c) {
        // JZ takes the 0 off the stack and its target is an empty-stack start, so the possible
        // fall-through is the only reason to refuse.
        const auto top = c.mark();
        c.pushs(0).jz(top);
      }),
      false);
  // RGB takes three values and returns none, so the stack is empty at the end and the missing END
  // or JMP is what counts.
  add("ends with a CALL of an output built-in",
      script_of([](ScriptCode& c) { c.pushs(1).pushs(1).pushs(1).call(kFnRgb); }), false);
  // Code after END is still checked, starting again from an empty stack. Many cases below rely on
  // this: they put the bad instruction behind an END, where it could not be reached, and still
  // expect a refusal.
  add("unreachable code after END", script_of([](ScriptCode& c) { c.end().pushs(3).op(kOpPop).end(); }),
      true);

  // ---- Operands running past the code ----
  add("PUSH with three operand bytes", script_of([](ScriptCode& c) {
        // PUSH is followed by four operand bytes, and the code stops after three.
        c.end().bytes({kOpPush, 1, 2, 3});
      }),
      false);
  add("PUSHS without its operand", script_of([](ScriptCode& c) { c.end().bytes({kOpPushS}); }), false);
  add("CALL without its built-in", script_of([](ScriptCode& c) { c.end().bytes({kOpCall}); }), false);
  add("JMP with one operand byte", script_of([](ScriptCode& c) { c.end().bytes({kOpJmp, 0}); }), false);

  // ---- Jumps ----
  add("JZ with one value", script_of([](ScriptCode& c) {
        // A forward target needs label() first and bind() at the place it stands for; mark()
        // serves for backward targets, whose position is already known.
        const auto out = c.label();
        c.pushs(1).jz(out).bind(out).end();
      }),
      true);
  // The target is an empty-stack start, so only the depth at the JZ itself refuses this one.
  add("JZ with two values", script_of([](ScriptCode& c) {
        const auto top = c.mark();
        c.pushs(1).pushs(1).jz(top).op(kOpPop).end();
      }),
      false);
  add("JZ with an empty stack", script_of([](ScriptCode& c) {
        const auto out = c.label();
        c.jz(out).bind(out).end();
      }),
      false);
  add("forward and backward jumps to empty-stack starts", script_of([](ScriptCode& c) {
        // A loop with its exit test at the top: JZ leaves forwards and JMP returns backwards, both
        // with nothing on the stack.
        const auto top = c.mark();
        const auto out = c.label();
        c.input(kInIndex).jz(out).pushs(1).store(0).jmp(top).bind(out).end();
      }),
      true);
  // Displacements count from the byte after the jump. PUSH fills bytes 0 to 4, POP is byte 5 and
  // JMP fills 6 to 8, so -7 leads to 9 - 7 = 2, inside the operand.
  add("jump into a PUSH operand",
      script_of([](ScriptCode& c) { c.push(0x00000000).op(kOpPop).jump_by(kOpJmp, -7).end(); }), false);
  // Same layout, but 9 - 9 = 0 is the start of the PUSH.
  add("jump onto the PUSH before it",
      script_of([](ScriptCode& c) { c.push(0).op(kOpPop).jump_by(kOpJmp, -9).end(); }), true);
  add("jump to a start with a value on the stack", script_of([](ScriptCode& c) {
        c.pushs(1);
        // The mark is at offset 2 with one value on the stack. The JMP itself runs at depth 0, so
        // it is the depth at the target that is refused.
        const auto mid = c.mark();
        c.pushs(2).op(kOpAdd).op(kOpPop).jmp(mid);
      }),
      false);
  // JMP is three bytes long, so displacement 0 gives offset 3, equal to the code length and one
  // past the last byte.
  add("jump to codeLen", script_of([](ScriptCode& c) { c.jump_by(kOpJmp, 0); }), false);
  // END is byte 0 and JMP fills bytes 1 to 3, so the target is 4 - 5 = -1.
  add("jump before the code", script_of([](ScriptCode& c) { c.end().jump_by(kOpJmp, -5); }), false);
  add("jump far beyond the code", script_of([](ScriptCode& c) { c.jump_by(kOpJmp, 32767); }), false);
  // 3 - 3 = 0, the JMP's own start. An endless loop is valid for the verifier; it is the
  // instruction budget that ends it at run time.
  add("jump to itself", script_of([](ScriptCode& c) { c.jump_by(kOpJmp, -3); }), true);

  // ---- Stack depth ----
  add("END with a value on the stack", script_of([](ScriptCode& c) { c.pushs(1).end(); }), false);
  // The target is 6 - 6 = 0, a valid empty-stack start, so the value left at the JMP is the only
  // cause.
  add("JMP with a value on the stack", script_of([](ScriptCode& c) { c.end().pushs(1).jump_by(kOpJmp, -6); }),
      false);
  add("ADD on one value", script_of([](ScriptCode& c) { c.pushs(1).op(kOpAdd).op(kOpPop).end(); }), false);
  add("POP on an empty stack", script_of([](ScriptCode& c) { c.op(kOpPop).end(); }), false);
  // SEL takes three values: the condition and the two to choose from.
  add("SEL on two values", script_of([](ScriptCode& c) { c.pushs(1).pushs(1).op(kOpSel).op(kOpPop).end(); }),
      false);
  add("32 values", script_of([](ScriptCode& c) {
        // The deepest point is exactly 32 values, the most the verifier allows; the pops then
        // empty the stack for END.
        for (int i = 0; i < 32; ++i) c.pushs(1);
        for (int i = 0; i < 32; ++i) c.op(kOpPop);
        c.end();
      }),
      true);
  add("33 values", script_of([](ScriptCode& c) {
        for (int i = 0; i < 33; ++i) c.pushs(1);
        for (int i = 0; i < 33; ++i) c.op(kOpPop);
        c.end();
      }),
      false);
  add("DUP to 33 values", script_of([](ScriptCode& c) {
        for (int i = 0; i < 32; ++i) c.pushs(1);
        // DUP needs one value and leaves two, so it too has to respect the limit: 32 becomes 33.
        c.op(kOpDup);
        for (int i = 0; i < 33; ++i) c.op(kOpPop);
        c.end();
      }),
      false);
  add("depth after an output built-in",
      script_of([](ScriptCode& c) { c.pushs(1).pushs(2).call(kFnPaint).end(); }), true);

  // ---- Operand ranges ----
  add("LOAD of the last slot", script_of([](ScriptCode& c) { c.load(3).op(kOpPop).end(); }), true);
  add("LOAD beyond the slots", script_of([](ScriptCode& c) { c.load(4).op(kOpPop).end(); }), false);
  add("STORE beyond the slots", script_of([](ScriptCode& c) { c.pushs(1).store(4).end(); }), false);
  // Inputs are numbered from 0, so 10 is the last of eleven.
  add("INPUT 10", script_of([](ScriptCode& c) { c.input(10).op(kOpPop).end(); }), true);
  add("INPUT 11", script_of([](ScriptCode& c) { c.input(11).op(kOpPop).end(); }), false);
  add("CTRL of the last control", script_of([](ScriptCode& c) { c.ctrl(0).op(kOpPop).end(); }), true);
  add("CTRL beyond the controls", script_of([](ScriptCode& c) { c.ctrl(1).op(kOpPop).end(); }), false);

  // ---- Opcodes and built-ins ----
  for (int op = 0; op < 256; ++op) {
    // The valid opcodes are 0 to 8, 16 to 33 and 48. They are spelled out here, so adding an
    // opcode means widening this condition, or its case will expect a refusal.
    const bool valid = op <= 8 || (op >= 16 && op <= 33) || op == 48;
    if (valid) continue;
    add("invalid opcode " + std::to_string(op),
        script_of([op](ScriptCode& c) { c.end().bytes({static_cast<std::uint8_t>(op)}).end(); }), false);
  }
  for (int fn = 0; fn < 256; ++fn) {
    // Built-ins have two ranges, 0 to 17 and 32 to 35. Each valid number gets a correct call,
    // which is accepted only if its stack effect matches lf_script_builtin_info.
    const bool valid = fn <= 17 || (fn >= 32 && fn <= 35);
    if (valid) {
      add("built-in " + std::to_string(fn), calls(static_cast<std::uint8_t>(fn)), true);
    } else {
      add("invalid built-in " + std::to_string(fn), script_of([fn](ScriptCode& c) {
            c.pushs(1).pushs(1).pushs(1).call(static_cast<std::uint8_t>(fn)).end();
          }),
          false);
    }
  }
  add("CLAMP on two values",
      script_of([](ScriptCode& c) { c.pushs(1).pushs(1).call(kFnClamp).op(kOpPop).end(); }), false);
  // HSV consumes its three arguments and pushes nothing, so the POP finds an empty stack.
  add("HSV leaves nothing to pop",
      script_of([](ScriptCode& c) { c.pushs(1).pushs(1).pushs(1).call(kFnHsv).op(kOpPop).end(); }), false);

  // ---- Entries ----
  auto entries = [](ScriptDesc spec, std::uint16_t render, std::uint16_t frame) {
    spec.render_entry = render;
    spec.frame_entry = frame;
    return spec;
  };
  // END is at 0, PUSH at 1 with its operand in 2 to 5, POP at 6 and END at 7. Entry 1 is therefore
  // a clean start and entry 3 falls inside the operand.
  const ScriptDesc push_pop = script_of([](ScriptCode& c) { c.end().push(0).op(kOpPop).end(); });
  // The second PUSHS starts at offset 2, when the first value is already on the stack. It is a
  // real instruction start, but a run entering there would begin with an empty stack.
  const ScriptDesc sum = script_of([](ScriptCode& c) { c.pushs(1).pushs(2).op(kOpAdd).op(kOpPop).end(); });
  add("renderEntry at a later instruction", entries(push_pop, 1, kScriptNoFrameEntry), true);
  add("renderEntry inside a PUSH operand", entries(push_pop, 3, kScriptNoFrameEntry), false);
  add("renderEntry at a start with a value on the stack", entries(sum, 2, kScriptNoFrameEntry), false);
  add("frameEntry at an empty-stack start", entries(push_pop, 0, 1), true);
  add("frameEntry inside a PUSH operand", entries(push_pop, 0, 3), false);
  add("frameEntry at a start with a value on the stack", entries(sum, 0, 2), false);
  return v;
}

TEST(ScriptVerify, AcceptedAndRefusedPrograms) {
  // EXPECT keeps the loop going after a mismatch, so one run reports every case that fails.
  for (const Case& c : cases()) {
    const std::vector<std::uint8_t> script = write_script(c.spec);
    EXPECT_EQ(bare_script_passes(script), c.accepted) << c.name;
    EXPECT_EQ(open_with_script(script), c.accepted ? LF_OK : LF_ERR_CONTENT) << c.name;
  }
}

TEST(ScriptVerify, HeaderNeedsSixteenBytesAndTheCode) {
  ScriptDesc s;
  s.code = {kOpEnd};
  const std::vector<std::uint8_t> script = write_script(s);
  // Sixteen header bytes, no controls and one code byte. The calls below pass shorter lengths for
  // the same buffer, so only the length argument decides.
  ASSERT_EQ(script.size(), 17u);
  ScriptHeader h{};
  EXPECT_TRUE(lf_script_header(script.data(), 17, &h));
  EXPECT_FALSE(lf_script_header(script.data(), 16, &h));  // the code byte is missing
  EXPECT_FALSE(lf_script_header(script.data(), 15, &h));
}

TEST(ScriptVerify, HeaderFieldsAreRead) {
  ScriptDesc s = script_of([](ScriptCode& c) { c.end().end(); });
  // Nearly every field gets its own value, so reading one from the wrong offset would show. Only
  // the header is parsed here.
  s.globals = 3, s.locals = 5, s.controls = {1, -2}, s.render_entry = 1, s.frame_entry = 0,
  s.pixel_budget = 77, s.frame_budget = 99;
  const std::vector<std::uint8_t> b = write_script(s);
  ScriptHeader h{};
  ASSERT_TRUE(lf_script_header(b.data(), static_cast<std::uint32_t>(b.size()), &h));
  EXPECT_EQ(h.n_globals, 3);
  EXPECT_EQ(h.n_locals, 5);
  EXPECT_EQ(h.n_controls, 2);
  EXPECT_EQ(h.code_len, 2);
  EXPECT_EQ(h.render_entry, 1);
  EXPECT_EQ(h.frame_entry, 0);
  EXPECT_EQ(h.pixel_budget, 77);
  EXPECT_EQ(h.frame_budget, 99);
  // The header stores pointers into the caller's bytes instead of copies, so the buffer must
  // outlive it. The defaults follow the 16-byte header, and two of them at four bytes each put the
  // code at 16 + 8 = 24.
  EXPECT_EQ(h.control_defaults, b.data() + 16);
  EXPECT_EQ(h.code, b.data() + 24);
}

// The section's own table: a short or overlong table is out of bounds, a bad entry offset is bad
// content, and every script of the section is checked.
TEST(ScriptVerify, SectionTable) {
  const std::vector<std::uint8_t> good = write_script(header([](ScriptDesc&) {}));
  const std::vector<std::uint8_t> bad = write_script(header([](ScriptDesc& s) { s.version = 9; }));
  // Starts from a default blob and applies one edit, so the edit alone accounts for the result.
  // The flags are 0 here, so no CRC check is requested.
  auto open_with = [](const std::function<void(BlobDesc&)>& edit) {
    BlobDesc s;
    edit(s);
    const std::vector<std::uint8_t> blob = write_blob(s);
    lf_show show{};
    return lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), 0);
  };
  const struct {
    const char* name;
    std::function<void(BlobDesc&)> edit;
    int code;
  } table[] = {
      {"empty section", [](BlobDesc& s) { s.extra_sections.push_back(raw_section(10, {})); }, LF_OK},
      {"count 0",
       [](BlobDesc& s) {
         // The section starts with a four-byte count, low byte first, followed by one four-byte
         // offset per script.
         s.extra_sections.push_back(raw_section(10, {0, 0, 0, 0}));
       },
       LF_OK},
      {"three bytes",
       [](BlobDesc& s) {
         s.extra_sections.push_back(raw_section(10, {0, 0, 0}));
       },
       LF_ERR_BOUNDS},
      {"count beyond the section",
       [](BlobDesc& s) {
         // A count of 2 needs 4 + 2 * 4 = 12 bytes of table, but the section has 8.
         s.extra_sections.push_back(raw_section(10, {2, 0, 0, 0, 8, 0, 0, 0}));
       },
       LF_ERR_BOUNDS},
      {"offset leaves fewer than 16 bytes",
       [](BlobDesc& s) {
         // One script at offset 8, counted from the start of the section. Resizing to 23 bytes
         // leaves 15 from there, one short of a script header.
         std::vector<std::uint8_t> sec = {1, 0, 0, 0, 8, 0, 0, 0};
         sec.resize(8 + 15);
         s.extra_sections.push_back(raw_section(10, sec));
       },
       LF_ERR_CONTENT},
      {"offset beyond the section",
       [](BlobDesc& s) {
         // The table itself fits in its 8 bytes and only the offset it holds is wrong, hence a
         // content error and not a bounds error.
         s.extra_sections.push_back(raw_section(10, {1, 0, 0, 0, 99, 0, 0, 0}));
       },
       LF_ERR_CONTENT},
      {"two good scripts",
       [&](BlobDesc& s) {
         s.scripts = {good, good};
       },
       LF_OK},
      {"a bad second script",
       [&](BlobDesc& s) {
         // The good script comes first, so a check that stopped after one script would let this
         // blob through.
         s.scripts = {good, bad};
       },
       LF_ERR_CONTENT},
      {"SCRIPT parameter naming the second of two",
       [&](BlobDesc& s) {
         // The last value is the script's index counted from 0: 1 names the second script, and 2
         // in the next case equals the count and is refused.
         s.scripts = {good, good}, s.extra_params = {ParamDesc{34, 0, 1}};
       },
       LF_OK},
      {"SCRIPT parameter beyond the scripts",
       [&](BlobDesc& s) {
         s.scripts = {good, good}, s.extra_params = {ParamDesc{34, 0, 2}};
       },
       LF_ERR_CONTENT},
  };
  for (const auto& c : table) EXPECT_EQ(open_with(c.edit), c.code) << c.name;
}

}  // namespace
