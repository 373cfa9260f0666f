// The text form of a script blob: its header, its controls' defaults and every instruction with
// its offset, the jump targets marked, entry labels and readable operands.
import {
  builtinInfo,
  Input,
  Op,
  opInfo,
  readScriptHeader,
  SCRIPT_HEADER_SIZE,
  SCRIPT_NO_FRAME_ENTRY,
  scriptBlobLengthOf,
} from '../../../../app/authoring/script/bytecode';

const INPUT_NAMES = Object.keys(Input);
const hex = (n: number, digits: number) => (n >>> 0).toString(16).toUpperCase().padStart(digits, '0');
const at = (n: number) => `@${hex(n, 4)}`;

/** A Q16.16 value as a number: whole, or with five decimals. */
export function q16Text(raw: number): string {
  return raw % 65536 === 0 ? String(raw / 65536) : (raw / 65536).toFixed(5);
}

/** The disassembly of `blob`, one line per header field, control and instruction. */
export function disassemble(blob: Uint8Array): string {
  if (blob.length < SCRIPT_HEADER_SIZE)
    return `; invalid script blob: blob too short (${blob.length} < ${SCRIPT_HEADER_SIZE} bytes)`;
  const h = readScriptHeader(blob);
  const declared = scriptBlobLengthOf(h);
  if (declared > blob.length)
    return `; invalid script blob: blob too short: header declares ${declared} bytes, blob has ${blob.length}`;
  const view = new DataView(blob.buffer, blob.byteOffset, blob.byteLength);
  const start = SCRIPT_HEADER_SIZE + 4 * h.nControls;
  const code = blob.subarray(start, start + h.codeLen);
  const hasFrame = h.frameEntry !== SCRIPT_NO_FRAME_ENTRY;
  const lines = [
    `; Lumascript v${h.version}  globals=${h.nGlobals} locals=${h.nLocals} controls=${h.nControls} code=${h.codeLen} bytes`,
    `; render=${at(h.renderEntry)} frame=${hasFrame ? at(h.frameEntry) : 'none'} pixel_budget=${h.pixelBudget} frame_budget=${h.frameBudget}`,
  ];
  for (let k = 0; k < h.nControls; k++) {
    const v = view.getInt32(SCRIPT_HEADER_SIZE + 4 * k, true);
    lines.push(`; ctrl${k} default=${v} (0x${hex(v, 8)})`);
  }

  // Instruction boundaries (an operand cut off by the end of the code is no instruction).
  const length = (pc: number) => {
    const info = opInfo(code[pc]!);
    return info && pc + info.length <= code.length ? info.length : 0;
  };
  const targets = new Set<number>();
  for (let pc = 0; pc < code.length; pc += Math.max(1, length(pc))) {
    const op = code[pc]!;
    if ((op === Op.JMP || op === Op.JZ) && length(pc) > 0)
      targets.add(pc + 3 + (((code[pc + 1]! | (code[pc + 2]! << 8)) << 16) >> 16));
  }

  for (let pc = 0; pc < code.length;) {
    if (pc === h.renderEntry) lines.push('render:');
    if (hasFrame && pc === h.frameEntry) lines.push('frame:');
    const n = length(pc);
    const op = code[pc]!;
    const head = `${hex(pc, 4)}${targets.has(pc) ? '>' : ' '} `;
    if (n === 0) {
      lines.push(`${head}.byte 0x${hex(op, 2)}`);
      pc += 1;
      continue;
    }
    const a = code[pc + 1]!;
    const name = opInfo(op)!.name;
    let text = name;
    switch (op) {
      case Op.PUSH: {
        const v = code[pc + 1]! | (code[pc + 2]! << 8) | (code[pc + 3]! << 16) | (code[pc + 4]! << 24);
        text = `${name} ${v}  ; ${q16Text(v)}`;
        break;
      }
      case Op.PUSHS:
        text = `${name} ${(a << 24) >> 24}`;
        break;
      case Op.LOAD:
      case Op.STORE:
        text = `${name} ${a < h.nGlobals ? `g${a}` : `l${a - h.nGlobals}`}`;
        break;
      case Op.INPUT:
        text = `${name} ${INPUT_NAMES[a] ?? a}`;
        break;
      case Op.CTRL:
        text = `${name} ${a}`;
        break;
      case Op.JMP:
      case Op.JZ:
        text = `${name} ${at(pc + 3 + (((a | (code[pc + 2]! << 8)) << 16) >> 16))}`;
        break;
      case Op.CALL:
        text = `${name} ${builtinInfo(a)?.name ?? a}`;
        break;
      default:
        break;
    }
    lines.push(head + text);
    pc += n;
  }
  return lines.join('\n');
}
