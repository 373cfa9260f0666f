// A small assembler for script blobs in tests: instructions by name, jumps to labels, and a header
// whose every field can be set to anything, so the refused blobs are as easy to build as the good ones.
import { Fn, Input, Op, SCRIPT_NO_FRAME_ENTRY } from '../../app/authoring/script';

export const q = (v: number) => Math.trunc(v * 65536);

export class Asm {
  readonly bytes: number[] = [];
  private labels = new Map<string, number>();
  private fixups: { at: number; label: string }[] = [];

  get here(): number {
    return this.bytes.length;
  }
  op(code: number): this {
    this.bytes.push(code);
    return this;
  }
  push(v: number): this {
    this.bytes.push(Op.PUSH, v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >>> 24) & 255);
    return this;
  }
  pushs(v: number): this {
    this.bytes.push(Op.PUSHS, v & 255);
    return this;
  }
  load(slot: number): this {
    this.bytes.push(Op.LOAD, slot);
    return this;
  }
  store(slot: number): this {
    this.bytes.push(Op.STORE, slot);
    return this;
  }
  input(name: keyof typeof Input): this {
    this.bytes.push(Op.INPUT, Input[name]);
    return this;
  }
  ctrl(k: number): this {
    this.bytes.push(Op.CTRL, k);
    return this;
  }
  call(name: keyof typeof Fn): this {
    this.bytes.push(Op.CALL, Fn[name]);
    return this;
  }
  end(): this {
    return this.op(Op.END);
  }
  /** A jump by a raw offset from the end of the jump. */
  jumpBy(code: number, rel: number): this {
    this.bytes.push(code, rel & 255, (rel >> 8) & 255);
    return this;
  }
  jmp(label: string): this {
    this.fixups.push({ at: this.here, label });
    return this.jumpBy(Op.JMP, 0);
  }
  jz(label: string): this {
    this.fixups.push({ at: this.here, label });
    return this.jumpBy(Op.JZ, 0);
  }
  label(name: string): this {
    this.labels.set(name, this.here);
    return this;
  }
  code(): Uint8Array {
    const out = Uint8Array.from(this.bytes);
    for (const f of this.fixups) {
      const target = this.labels.get(f.label);
      if (target === undefined) throw new Error(`label ${f.label} never bound`);
      const rel = target - (f.at + 3);
      out[f.at + 1] = rel & 255;
      out[f.at + 2] = (rel >> 8) & 255;
    }
    return out;
  }
}

export interface BlobFields {
  version?: number;
  globals?: number;
  locals?: number;
  controls?: number[];
  nControls?: number;
  codeLen?: number;
  renderEntry?: number;
  frameEntry?: number;
  pixelBudget?: number;
  frameBudget?: number;
  reserved?: number;
}

/** A script blob: header, control defaults, code (fields default to a valid blob). */
export function blob(code: Uint8Array | Asm, f: BlobFields = {}): Uint8Array {
  const bytes = code instanceof Asm ? code.code() : code;
  const controls = f.controls ?? [];
  const out = new Uint8Array(16 + 4 * controls.length + bytes.length);
  const v = new DataView(out.buffer);
  v.setUint8(0, f.version ?? 1);
  v.setUint8(1, f.globals ?? 0);
  v.setUint8(2, f.locals ?? 0);
  v.setUint8(3, f.nControls ?? controls.length);
  v.setUint16(4, f.codeLen ?? bytes.length, true);
  v.setUint16(6, f.renderEntry ?? 0, true);
  v.setUint16(8, f.frameEntry ?? SCRIPT_NO_FRAME_ENTRY, true);
  v.setUint16(10, f.pixelBudget ?? 1024, true);
  v.setUint16(12, f.frameBudget ?? 4096, true);
  v.setUint16(14, f.reserved ?? 0, true);
  controls.forEach((c, k) => v.setInt32(16 + 4 * k, c, true));
  out.set(bytes, 16 + 4 * controls.length);
  return out;
}
