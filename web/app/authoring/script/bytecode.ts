// Lumascript bytecode: the script blob's header, the instruction set, the inputs and the built-in
// functions, as the verifier, the interpreter and the compiler all read them. Every value a script
// handles is a signed 32-bit Q16.16 number (1.0 is 65536).
//
// A script blob (little-endian): u8 version (1), u8 global slots, u8 local slots, u8 controls (n),
// u16 code length (1..4096), u16 render entry, u16 frame entry (65535: none), u16 pixel budget
// (1..1024), u16 frame budget (1..4096), u16 reserved (0), then n i32 control defaults, then the code.

export const SCRIPT_HEADER_SIZE = 16;
export const SCRIPT_VERSION = 1;
export const SCRIPT_MAX_SLOTS = 64;
export const SCRIPT_MAX_CONTROLS = 32;
export const SCRIPT_MAX_CODE = 4096;
export const SCRIPT_MAX_PIXEL_BUDGET = 1024;
export const SCRIPT_MAX_FRAME_BUDGET = 4096;
export const SCRIPT_NO_FRAME_ENTRY = 0xffff;
export const SCRIPT_MAX_STACK = 32;
export const SCRIPT_INPUT_COUNT = 11;

export const Op = {
  END: 0,
  PUSH: 1,
  PUSHS: 2,
  LOAD: 3,
  STORE: 4,
  INPUT: 5,
  CTRL: 6,
  DUP: 7,
  POP: 8,
  ADD: 16,
  SUB: 17,
  MUL: 18,
  DIV: 19,
  MOD: 20,
  NEG: 21,
  LT: 22,
  LE: 23,
  GT: 24,
  GE: 25,
  EQ: 26,
  NE: 27,
  NOT: 28,
  AND: 29,
  OR: 30,
  SEL: 31,
  JMP: 32,
  JZ: 33,
  CALL: 48,
} as const;

export const Fn = {
  sin: 0,
  cos: 1,
  wave: 2,
  triangle: 3,
  square: 4,
  noise: 5,
  rand: 6,
  clamp: 7,
  mix: 8,
  min: 9,
  max: 10,
  abs: 11,
  floor: 12,
  ceil: 13,
  round: 14,
  frac: 15,
  sqrt: 16,
  smooth: 17,
  hsv: 32,
  rgb: 33,
  palette: 34,
  paint: 35,
} as const;

export const Input = {
  index: 0,
  count: 1,
  pos: 2,
  time: 3,
  showtime: 4,
  duration: 5,
  progress: 6,
  beats: 7,
  bpm: 8,
  angle: 9,
  seed: 10,
} as const;

// The built-in palettes' numbers for the palette built-in (the integer part of its first argument).
export const PALETTE_HEAT = -65536;
export const PALETTE_RAINBOW = -131072;

export interface OpInfo {
  readonly name: string;
  readonly length: number; // opcode byte plus operand
  readonly pops: number;
  readonly pushes: number;
}

export interface BuiltinInfo {
  readonly name: string;
  readonly id: number;
  readonly args: number;
  readonly pushes: number; // 1 for value built-ins, 0 for the output ones
}

const OPS: (OpInfo | undefined)[] = [];
function op(code: number, name: string, length: number, pops: number, pushes: number): void {
  OPS[code] = { name, length, pops, pushes };
}
op(Op.END, 'END', 1, 0, 0);
op(Op.PUSH, 'PUSH', 5, 0, 1);
op(Op.PUSHS, 'PUSHS', 2, 0, 1);
op(Op.LOAD, 'LOAD', 2, 0, 1);
op(Op.STORE, 'STORE', 2, 1, 0);
op(Op.INPUT, 'INPUT', 2, 0, 1);
op(Op.CTRL, 'CTRL', 2, 0, 1);
op(Op.DUP, 'DUP', 1, 1, 2);
op(Op.POP, 'POP', 1, 1, 0);
for (const [name, code] of Object.entries(Op)) {
  if (code >= Op.ADD && code <= Op.OR && code !== Op.NEG && code !== Op.NOT) op(code, name, 1, 2, 1);
}
op(Op.NEG, 'NEG', 1, 1, 1);
op(Op.NOT, 'NOT', 1, 1, 1);
op(Op.SEL, 'SEL', 1, 3, 1);
op(Op.JMP, 'JMP', 3, 0, 0);
op(Op.JZ, 'JZ', 3, 1, 0);
op(Op.CALL, 'CALL', 2, 0, 0); // pops and pushes come from the built-in

const ARGS: Record<keyof typeof Fn, number> = {
  sin: 1,
  cos: 1,
  wave: 1,
  triangle: 1,
  square: 2,
  noise: 2,
  rand: 1,
  clamp: 3,
  mix: 3,
  min: 2,
  max: 2,
  abs: 1,
  floor: 1,
  ceil: 1,
  round: 1,
  frac: 1,
  sqrt: 1,
  smooth: 1,
  hsv: 3,
  rgb: 3,
  palette: 2,
  paint: 2,
};

const BUILTINS: (BuiltinInfo | undefined)[] = [];
for (const [name, id] of Object.entries(Fn) as [keyof typeof Fn, number][]) {
  BUILTINS[id] = { name, id, args: ARGS[name], pushes: id >= Fn.hsv ? 0 : 1 };
}

/** The instruction `code`, or undefined for an unused opcode. */
export function opInfo(code: number): OpInfo | undefined {
  return OPS[code];
}

/** The built-in `id`, or undefined for an unused number. */
export function builtinInfo(id: number): BuiltinInfo | undefined {
  return BUILTINS[id];
}

/** Every built-in, by name. */
export const BUILTIN_BY_NAME: ReadonlyMap<string, BuiltinInfo> = new Map(
  BUILTINS.filter((b): b is BuiltinInfo => b !== undefined).map((b) => [b.name, b]),
);

export interface ScriptHeader {
  readonly version: number;
  readonly nGlobals: number;
  readonly nLocals: number;
  readonly nControls: number;
  readonly codeLen: number;
  readonly renderEntry: number;
  readonly frameEntry: number;
  readonly pixelBudget: number;
  readonly frameBudget: number;
  readonly reserved: number;
}

/** The header fields of a blob of at least 16 bytes. */
export function readScriptHeader(blob: Uint8Array): ScriptHeader {
  const u16 = (o: number) => blob[o]! | (blob[o + 1]! << 8);
  return {
    version: blob[0]!,
    nGlobals: blob[1]!,
    nLocals: blob[2]!,
    nControls: blob[3]!,
    codeLen: u16(4),
    renderEntry: u16(6),
    frameEntry: u16(8),
    pixelBudget: u16(10),
    frameBudget: u16(12),
    reserved: u16(14),
  };
}

/** The length of a script blob from its header: 16 + 4 per control + the code. */
export function scriptBlobLengthOf(h: Pick<ScriptHeader, 'nControls' | 'codeLen'>): number {
  return SCRIPT_HEADER_SIZE + 4 * h.nControls + h.codeLen;
}
