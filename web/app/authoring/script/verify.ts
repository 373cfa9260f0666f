// The checks a script blob passes before it may run: the header rules, then one linear pass over the
// code with the stack depth, then the jumps and the entries. It accepts exactly the blobs the render
// engine accepts, and names the first fault it finds.
//
// Because jumps happen only at an empty stack, the depth at each instruction is the same on every
// path, and the interpreter needs no run-time checks once a blob has passed.
import {
  builtinInfo,
  Op,
  opInfo,
  readScriptHeader,
  SCRIPT_HEADER_SIZE,
  SCRIPT_INPUT_COUNT,
  SCRIPT_MAX_CODE,
  SCRIPT_MAX_CONTROLS,
  SCRIPT_MAX_FRAME_BUDGET,
  SCRIPT_MAX_PIXEL_BUDGET,
  SCRIPT_MAX_SLOTS,
  SCRIPT_MAX_STACK,
  SCRIPT_NO_FRAME_ENTRY,
  SCRIPT_VERSION,
  scriptBlobLengthOf,
  type ScriptHeader,
} from './bytecode';

export type ScriptVerdict = { ok: true } | { ok: false; error: string };

const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, '0');
const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

function headerError(blob: Uint8Array, h: ScriptHeader): string | null {
  const declared = scriptBlobLengthOf(h);
  if (declared > blob.length) return `blob too short: header declares ${declared} bytes, blob has ${blob.length}`;
  if (h.version !== SCRIPT_VERSION) return `unsupported script version ${h.version}`;
  if (h.nGlobals + h.nLocals > SCRIPT_MAX_SLOTS)
    return `too many variable slots (${h.nGlobals} + ${h.nLocals} > ${SCRIPT_MAX_SLOTS})`;
  if (h.nControls > SCRIPT_MAX_CONTROLS) return `too many controls (${h.nControls} > ${SCRIPT_MAX_CONTROLS})`;
  if (h.codeLen < 1 || h.codeLen > SCRIPT_MAX_CODE) return `code_len ${h.codeLen} out of range 1..${SCRIPT_MAX_CODE}`;
  if (h.renderEntry >= h.codeLen) return `render_entry ${h.renderEntry} outside the code`;
  if (h.frameEntry !== SCRIPT_NO_FRAME_ENTRY && h.frameEntry >= h.codeLen)
    return `frame_entry ${h.frameEntry} outside the code`;
  if (h.pixelBudget < 1 || h.pixelBudget > SCRIPT_MAX_PIXEL_BUDGET)
    return `pixel_budget ${h.pixelBudget} out of range 1..${SCRIPT_MAX_PIXEL_BUDGET}`;
  if (h.frameBudget < 1 || h.frameBudget > SCRIPT_MAX_FRAME_BUDGET)
    return `frame_budget ${h.frameBudget} out of range 1..${SCRIPT_MAX_FRAME_BUDGET}`;
  if (h.reserved !== 0) return `reserved header field must be 0 (is ${h.reserved})`;
  return null;
}

function codeError(h: ScriptHeader, code: Uint8Array): string | null {
  const len = h.codeLen;
  const slots = h.nGlobals + h.nLocals;
  const starts = new Uint8Array(len); // 1: an instruction starts here, 2: and the stack is empty
  let depth = 0;
  let last: number = Op.END;
  for (let pc = 0; pc < len;) {
    starts[pc] = depth === 0 ? 2 : 1;
    const at = `@${hex4(pc)}`;
    const opcode = code[pc]!;
    const info = opInfo(opcode);
    if (info === undefined) return `${at}: unknown opcode 0x${hex2(opcode)}`;
    if (pc + info.length > len) return `${at}: operand of ${hex2(opcode)} runs past the end of the code`;
    const operand = info.length > 1 ? code[pc + 1]! : 0;
    let name = info.name;
    let pops = info.pops;
    let pushes = info.pushes;
    switch (opcode) {
      case Op.LOAD:
      case Op.STORE:
        if (operand >= slots) return `${at}: slot ${operand} >= ${slots}`;
        break;
      case Op.INPUT:
        if (operand >= SCRIPT_INPUT_COUNT) return `${at}: unknown input ${operand}`;
        break;
      case Op.CTRL:
        if (operand >= h.nControls) return `${at}: control ${operand} >= ${h.nControls}`;
        break;
      case Op.CALL: {
        const fn = builtinInfo(operand);
        if (fn === undefined) return `${at}: unknown builtin ${operand}`;
        name = `CALL ${fn.name}`;
        pops = fn.args;
        pushes = fn.pushes;
        break;
      }
      default:
        break;
    }
    if (depth < pops) return `${at}: stack underflow (${name})`;
    depth -= pops;
    if (opcode === Op.JZ && depth !== 0) return `${at}: ${name} with non-empty stack (depth ${depth})`;
    depth += pushes;
    if (depth > SCRIPT_MAX_STACK) return `${at}: stack overflow (depth ${depth} > ${SCRIPT_MAX_STACK})`;
    if ((opcode === Op.END || opcode === Op.JMP) && depth !== 0)
      return `${at}: ${name} with non-empty stack (depth ${depth})`;
    last = opcode;
    pc += info.length;
  }
  if (last !== Op.END && last !== Op.JMP) return 'code does not end with END or JMP (execution could fall off the end)';

  for (let pc = 0; pc < len;) {
    const opcode = code[pc]!;
    if (opcode === Op.JMP || opcode === Op.JZ) {
      const rel = ((code[pc + 1]! | (code[pc + 2]! << 8)) << 16) >> 16;
      const target = pc + 3 + rel;
      const at = `@${hex4(pc)}`;
      if (target < 0 || target >= len) return `${at}: jump target ${target} outside the code`;
      if (starts[target] === 0) return `${at}: jump target ${hex4(target)} is not an instruction boundary`;
      if (starts[target] !== 2) return `${at}: jump target ${hex4(target)} has a non-empty stack`;
    }
    pc += opInfo(opcode)!.length;
  }

  if (starts[h.renderEntry] !== 2) return `render_entry ${h.renderEntry} is not a depth-0 instruction boundary`;
  if (h.frameEntry !== SCRIPT_NO_FRAME_ENTRY && starts[h.frameEntry] !== 2)
    return `frame_entry ${h.frameEntry} is not a depth-0 instruction boundary`;
  return null;
}

/** Checks a script blob: `ok`, or `ok` false with the first fault found. Bytes after the code are allowed. */
export function verifyScriptBlob(blob: Uint8Array): ScriptVerdict {
  if (blob.length < SCRIPT_HEADER_SIZE) return { ok: false, error: `blob too short (${blob.length} < 16 bytes)` };
  const h = readScriptHeader(blob);
  const error = headerError(blob, h) ?? codeError(h, scriptCode(blob, h));
  return error === null ? { ok: true } : { ok: false, error };
}

/** The code bytes of a blob whose header has been checked. */
export function scriptCode(blob: Uint8Array, h: ScriptHeader): Uint8Array {
  const start = SCRIPT_HEADER_SIZE + 4 * h.nControls;
  return blob.subarray(start, start + h.codeLen);
}
