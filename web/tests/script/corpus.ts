// The shared corpus of the script comparisons: hand-written programs for every instruction and
// built-in over inputs, controls and extreme values, and the input settings they are rendered with.
import { Fn, Op, type RenderScriptOptions, type ScriptPaletteStop } from '../../app/authoring/script';
import { Asm, blob, q } from './asm';

const MAX = 0x7fffffff;
const MIN = -0x80000000;

type Source = (a: Asm) => Asm;
const sources: Source[] = [
  (a) => a.input('index'),
  (a) => a.input('pos'),
  (a) => a.input('count'),
  (a) => a.input('time'),
  (a) => a.input('showtime'),
  (a) => a.input('duration'),
  (a) => a.input('progress'),
  (a) => a.input('beats'),
  (a) => a.input('bpm'),
  (a) => a.input('angle'),
  (a) => a.input('seed'),
  (a) => a.ctrl(0),
  (a) => a.ctrl(1),
  (a) => a.push(MAX),
  (a) => a.push(MIN),
  (a) => a.push(-1),
  (a) => a.pushs(-3),
  (a) => a.push(q(0.99)),
  // Values that move across the pixels in steps that are not whole.
  (a) => a.input('index').push(q(0.37)).op(Op.MUL).input('time').op(Op.ADD),
  (a) => a.input('pos').push(q(-123.456)).op(Op.MUL).ctrl(0).op(Op.SUB),
  (a) => a.input('index').push(0x01234567).op(Op.MUL).input('beats').op(Op.MUL),
];

// Leaves the value on the stack as the pixel's colour: red its low 16 bits, green its high 16 bits
// (+ 32768), blue a hash of it.
function encode(a: Asm): Asm {
  a.store(0).load(0).call('frac').load(0).push(1).op(Op.MUL).push(32768).op(Op.ADD);
  return a.load(0).call('rand').call('rgb').end();
}

const binaryOps = [Op.ADD, Op.SUB, Op.MUL, Op.DIV, Op.MOD, Op.LT, Op.LE, Op.GT, Op.GE, Op.EQ, Op.NE, Op.AND, Op.OR];
const valueFns = Object.entries(Fn).filter(([, id]) => id < Fn.hsv) as [keyof typeof Fn, number][];
const ARGS: Partial<Record<keyof typeof Fn, number>> = { square: 2, noise: 2, clamp: 3, mix: 3, min: 2, max: 2 };

export interface CorpusScript {
  name: string;
  blob: Uint8Array;
}

/** Hand-written scripts: each binary operator, unary operator and built-in over pairs of sources. */
export function writtenScripts(): CorpusScript[] {
  const out: CorpusScript[] = [];
  const add = (name: string, a: Asm) =>
    out.push({ name, blob: blob(a, { globals: 1, locals: 1, controls: [q(0.5), -7] }) });
  const pick = (k: number) => sources[k % sources.length]!;
  binaryOps.forEach((op, i) => {
    for (let k = 0; k < sources.length; k++) {
      const a = new Asm();
      pick(k)(a);
      pick(k * 7 + i * 3 + 1)(a);
      add(`op ${op} #${k}`, encode(a.op(op)));
    }
  });
  for (const op of [Op.NEG, Op.NOT]) {
    for (let k = 0; k < sources.length; k++) add(`op ${op} #${k}`, encode(pick(k)(new Asm()).op(op)));
  }
  for (let k = 0; k < sources.length; k++) {
    const a = new Asm();
    pick(k)(a);
    pick(k + 5)(a);
    pick(k + 11)(a);
    add(`SEL #${k}`, encode(a.op(Op.SEL)));
    add(`DUP POP #${k}`, encode(pick(k)(new Asm()).op(Op.DUP).op(Op.ADD).pushs(1).op(Op.POP)));
  }
  valueFns.forEach(([name], i) => {
    for (let k = 0; k < sources.length; k++) {
      const a = new Asm();
      const n = ARGS[name] ?? 1;
      for (let j = 0; j < n; j++) pick(k + j * (5 + i))(a);
      add(`${name} #${k}`, encode(a.call(name)));
    }
  });
  for (let k = 0; k < sources.length; k++) {
    const three = (a: Asm) => {
      pick(k)(a);
      pick(k + 3)(a);
      return pick(k + 8)(a);
    };
    add(`hsv #${k}`, three(new Asm()).call('hsv').end());
    add(`rgb #${k}`, three(new Asm()).call('rgb').end());
    const a = new Asm();
    pick(k)(a).push(65536).op(Op.MOD).pushs(3).op(Op.SUB); // palette numbers -3..-1 and 0..
    add(
      `palette #${k}`,
      pick(k + 2)(a)
        .call('palette')
        .end(),
    );
    add(
      `palette slot #${k}`,
      pick(k + 2)(new Asm().pushs(k % 4))
        .call('palette')
        .end(),
    );
    add(
      `paint #${k}`,
      pick(k + 4)(pick(k)(new Asm()))
        .call('paint')
        .end(),
    );
  }
  // Loops and jumps: a counted loop over a global, a frame entry, and a budget cut mid-pixel.
  {
    const a = new Asm().pushs(3).store(0).end();
    const render = a.here;
    a.pushs(0).store(1).label('top').load(1).input('index').op(Op.LT).jz('done');
    a.load(1).pushs(1).op(Op.ADD).store(1).load(0).input('time').op(Op.ADD).store(0).jmp('top');
    a.label('done').load(0).input('pos').load(1).call('hsv').end();
    out.push({ name: 'loop', blob: blob(a, { globals: 1, locals: 1, renderEntry: render, frameEntry: 0 }) });
    out.push({
      name: 'loop cut',
      blob: blob(a, { globals: 1, locals: 1, renderEntry: render, frameEntry: 0, pixelBudget: 40, frameBudget: 2 }),
    });
  }
  return out;
}

export interface InputSetting {
  pixels: number;
  startMs: number;
  endMs: number;
  bpm: number | null;
  beat: number | null;
  seed: number | null;
  controls: number[];
  palettes: ScriptPaletteStop[][];
  angle: number | null;
  times: (number | bigint)[]; // show times, µs, inside the clip
}

const stop = (pos: number, rgb: number): ScriptPaletteStop => ({
  pos,
  r: rgb >> 16,
  g: (rgb >> 8) & 255,
  b: rgb & 255,
});

export const settings: InputSetting[] = [
  {
    pixels: 7,
    startMs: 0,
    endMs: 10_000,
    bpm: null,
    beat: null,
    seed: null,
    controls: [],
    palettes: [],
    angle: null,
    times: [0, 1, 999, 4_321_000, 9_999_999],
  },
  {
    pixels: 24,
    startMs: 250,
    endMs: 60_000,
    bpm: q(97.5),
    beat: null,
    seed: 12345,
    controls: [q(0.5), -7],
    palettes: [
      [stop(0, 0xff0000), stop(128, 0x00ff00), stop(255, 0x0000ff)],
      [stop(30, 0x0a141e), stop(30, 0xc86400), stop(220, 0x005afa)],
    ],
    angle: 40000,
    times: [250_000, 250_001, 1_000_000, 33_333_333, 59_999_999],
  },
  {
    pixels: 3,
    startMs: 0,
    endMs: 4_294_967_295,
    bpm: q(300),
    beat: null,
    seed: -1,
    controls: [MAX, MIN, 5],
    palettes: [[stop(0, 0x102030), stop(255, 0xf0e0d0)]],
    angle: 70000,
    times: [0, 2 ** 40, 4_294_967_294_999n, 32_768_000_000, 32_767_999_999],
  },
  {
    pixels: 33,
    startMs: 1000,
    endMs: 9000,
    bpm: q(-60),
    beat: q(-3.25),
    seed: 7,
    controls: [0, 0],
    palettes: [],
    angle: 0,
    times: [1_000_000, 8_999_999],
  },
];

/** The tool's `show` command for a script and a setting. */
export function showCommand(script: Uint8Array, s: InputSetting): string {
  const opt = (v: number | null) => (v === null ? '-' : String(v));
  const hex = (p: ScriptPaletteStop) => ((p.r << 16) | (p.g << 8) | p.b).toString(16).padStart(6, '0');
  const palettes =
    s.palettes.length === 0 ? '-' : s.palettes.map((p) => p.map((x) => `${x.pos}:${hex(x)}`).join(',')).join(';');
  return [
    'show',
    Buffer.from(script).toString('base64'),
    s.pixels,
    s.startMs,
    s.endMs,
    opt(s.bpm),
    opt(s.beat),
    opt(s.seed),
    s.controls.length === 0 ? '-' : s.controls.join(','),
    palettes,
    opt(s.angle),
    s.times.join(','),
  ].join(' ');
}

/** The interpreter's options for a setting at show time `t` (with or without the angle). */
export function optionsAt(s: InputSetting, t: number | bigint, withAngle: boolean): RenderScriptOptions {
  const start = BigInt(s.startMs) * 1000n;
  const show = BigInt(t);
  return {
    tUs: show - start,
    TUs: BigInt(s.endMs) * 1000n - start,
    showTUs: show,
    bpmQ16: s.bpm,
    beatQ16: s.beat,
    angleQ16: withAngle ? s.angle : null,
    seed: s.seed ?? 0,
    controls: s.controls,
    palettes: s.palettes,
  };
}

/** A blob padded with zeros to a multiple of four bytes, as the show writer stores it. */
export function padded(b: Uint8Array): Uint8Array {
  const out = new Uint8Array((b.length + 3) & ~3);
  out.set(b);
  return out;
}
