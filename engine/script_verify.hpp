// The checks a script blob passes before it may run: the header rules and the static verifier.
//
// The verifier proves, once, everything the machine then relies on without run-time checks: every
// opcode, built-in, slot, input and control number is valid; no operand runs past the code; the
// stack never underflows nor holds more than 32 values; jumps and entries land on instruction starts
// where the stack is empty, and execution cannot fall off the end of the code. Because jumps happen
// only at an empty stack, the stack depth at each instruction is the same on every path.
#pragma once

#include <stdint.h>

#include "engine/script_bytecode.hpp"

// Reads the header of the script blob at `blob`, of which `available` bytes may be read, and checks
// its rules in this order: version and the 16 header bytes, reserved, globals plus locals, controls,
// codeLen, renderEntry, frameEntry, pixelBudget, frameBudget, and that the controls and the code fit
// in `available`. False on the first failure (`out` is then unspecified).
bool lf_script_header(const uint8_t* blob, uint32_t available, ScriptHeader* out);

// The static verifier over a header that passed lf_script_header. True when the script is safe to run.
bool lf_script_verify(const ScriptHeader& script);
