import { describe, expect, it } from 'vitest';
import { Op, PALETTE_HEAT, renderScript, type RenderScriptOptions } from '../../app/authoring/script';
import { hsvToRgb } from '../../app/authoring/color/hsv';
import { Asm, blob, q } from './asm';

const MAX = 0x7fffffff;
const MIN = -0x80000000;

// Renders a script that computes one value per pixel (`expr` leaves it on the stack) and reads the
// value back from the pixel: red = its low 16 bits, green = its high 16 bits + 32768.
function values(expr: (a: Asm) => Asm, n = 1, opts: RenderScriptOptions = {}, fields = {}): number[] {
  const a = expr(new Asm()).store(0);
  a.load(0).call('frac').load(0).push(1).op(Op.MUL).push(32768).op(Op.ADD).pushs(0).call('rgb').end();
  const px = renderScript(blob(a, { globals: 0, locals: 1, ...fields }), n, opts);
  return Array.from({ length: n }, (_, i) => (px[3 * i + 1]! - 32768) * 65536 + px[3 * i]!);
}
const value = (expr: (a: Asm) => Asm, opts: RenderScriptOptions = {}) => values(expr, 1, opts)[0];
const binary = (op: number, x: number, y: number) => value((a) => a.push(x).push(y).op(op));
const unary = (fn: Parameters<Asm['call']>[0], x: number) => value((a) => a.push(x).call(fn));

describe('renderScript arithmetic', () => {
  const cases: [string, number, number, number, number][] = [
    ['7 / 0', Op.DIV, q(7), 0, 0],
    ['7 mod 0', Op.MOD, q(7), 0, 0],
    ['-7 mod 3', Op.MOD, q(-7), q(3), q(2)],
    ['-1 mod 3', Op.MOD, q(-1), q(3), q(2)],
    ['7 mod -3', Op.MOD, q(7), q(-3), q(-2)],
    ['INT32_MIN mod -1', Op.MOD, MIN, -1, 0],
    ['32767 + 1', Op.ADD, q(32767), q(1), MAX],
    ['-32768 - 1', Op.SUB, MIN, q(1), MIN],
    ['INT32_MIN / -1 (raw)', Op.DIV, MIN, -1, MAX],
    ['INT32_MIN / -1.0', Op.DIV, MIN, q(-1), MAX],
    ['1 / 3', Op.DIV, q(1), q(3), 21845],
    ['-1 / 3 truncates', Op.DIV, q(-1), q(3), -21845],
    ['large / 3 where the float quotient rounds', Op.DIV, MAX, 3, 46912496118442],
    ['1.5 × -2.5', Op.MUL, q(1.5), q(-2.5), q(-3.75)],
    ['-1 raw × 1 raw floors', Op.MUL, -1, 1, -1],
    ['MAX × MAX', Op.MUL, MAX, MAX, MAX],
    ['MIN × MAX', Op.MUL, MIN, MAX, MIN],
    ['LT true', Op.LT, 1, 2, 65536],
    ['GE false', Op.GE, 1, 2, 0],
    ['AND of both', Op.AND, 5, -1, 65536],
    ['OR of neither', Op.OR, 0, 0, 0],
  ];
  it.each(cases)('%s', (_name, op, x, y, want) => {
    // The large quotient saturates; its case checks the correction does not go wrong on the way.
    expect(binary(op, x, y)).toBe(Math.max(MIN, Math.min(MAX, want)));
  });

  const builtins: [string, Parameters<Asm['call']>[0], number, number][] = [
    ['NEG-like abs of INT32_MIN', 'abs', MIN, MAX],
    ['abs -2.5', 'abs', q(-2.5), q(2.5)],
    ['floor -0.5', 'floor', q(-0.5), q(-1)],
    ['ceil 1.25', 'ceil', q(1.25), q(2)],
    ['ceil at the top', 'ceil', 0x7fff0001, MAX],
    ['ceil of a whole top', 'ceil', 0x7fff0000, 0x7fff0000],
    ['round 2.5 up', 'round', q(2.5), q(3)],
    ['round -2.5 up', 'round', q(-2.5), q(-2)],
    ['round at the top', 'round', MAX, MAX],
    ['frac -0.25', 'frac', q(-0.25), q(0.75)],
    ['sqrt 4', 'sqrt', q(4), q(2)],
    ['sqrt of the largest', 'sqrt', MAX, 11863283],
    ['sqrt of MAX - 1', 'sqrt', MAX - 1, 11863283],
    ['sqrt of one raw', 'sqrt', 1, 256],
    ['sqrt of a negative', 'sqrt', -5, 0],
    ['smooth 0.5', 'smooth', q(0.5), q(0.5)],
    ['smooth 1', 'smooth', q(1), q(1)],
    ['smooth above 1', 'smooth', q(7), q(1)],
    ['sin 0.25', 'sin', q(0.25), 65534],
    ['sin 0.75', 'sin', q(0.75), -65534],
    ['cos 0', 'cos', 0, 65534],
    ['cos of the top wraps its turn', 'cos', MAX, 65534],
    ['wave 0', 'wave', 0, 32768],
    ['triangle 0.25', 'triangle', q(0.25), q(0.5)],
    ['triangle 0.75', 'triangle', q(0.75), q(0.5)],
    ['rand 0', 'rand', 0, 0],
  ];
  it.each(builtins)('%s', (_name, fn, x, want) => {
    expect(unary(fn, x)).toBe(want);
  });

  it('NEG of INT32_MIN saturates', () => {
    expect(value((a) => a.push(MIN).op(Op.NEG))).toBe(MAX);
  });

  it('clamp, mix, square, min and max', () => {
    expect(value((a) => a.push(q(5)).push(q(1)).push(q(3)).call('clamp'))).toBe(q(3));
    expect(value((a) => a.push(q(0)).push(q(1)).push(q(3)).call('clamp'))).toBe(q(1));
    // lo above hi: lo wins below it, hi above it.
    expect(value((a) => a.push(q(2)).push(q(3)).push(q(1)).call('clamp'))).toBe(q(3));
    expect(value((a) => a.push(q(4)).push(q(3)).push(q(1)).call('clamp'))).toBe(q(1));
    expect(value((a) => a.push(q(1)).push(q(3)).push(q(0.5)).call('mix'))).toBe(q(2));
    expect(value((a) => a.push(MIN).push(MAX).push(q(2)).call('mix'))).toBe(MAX);
    expect(value((a) => a.push(q(0.25)).push(q(0.5)).call('square'))).toBe(q(1));
    expect(value((a) => a.push(q(1.75)).push(q(0.5)).call('square'))).toBe(0);
    expect(value((a) => a.push(-3).push(2).call('min'))).toBe(-3);
    expect(value((a) => a.push(-3).push(2).call('max'))).toBe(2);
  });
});

describe('renderScript inputs', () => {
  const input = (name: Parameters<Asm['input']>[0], opts: RenderScriptOptions, n = 1) =>
    values((a) => a.input(name), n, opts);

  it('index, pos and count per pixel', () => {
    expect(input('index', {}, 3)).toEqual([0, 65536, 131072]);
    expect(input('pos', {}, 3)).toEqual([0, 21845, 43690]);
    expect(input('count', {}, 3)).toEqual([q(3), q(3), q(3)]);
  });

  const times: [string, Parameters<Asm['input']>[0], RenderScriptOptions, number][] = [
    ['time 1.5 s', 'time', { tUs: 1_500_000 }, q(1.5)],
    ['time floors a negative', 'time', { tUs: -1 }, -1],
    ['time saturates', 'time', { tUs: 40_000_000_000 }, MAX],
    ['showtime from its own option', 'showtime', { tUs: 0, showTUs: 2_000_000 }, q(2)],
    ['showtime defaults to tUs', 'showtime', { tUs: 3_000_000 }, q(3)],
    ['duration', 'duration', { TUs: 250_000 }, q(0.25)],
    ['progress', 'progress', { tUs: 1_000_000, TUs: 4_000_000 }, q(0.25)],
    ['progress of no length', 'progress', { tUs: 1_000_000, TUs: 0 }, 0],
    ['bpm default', 'bpm', {}, q(120)],
    ['beats from the show time', 'beats', { showTUs: 1_500_000 }, q(3)],
    ['beats floor before zero', 'beats', { showTUs: -1_500_001 }, -196609],
    ['beats exact far out', 'beats', { showTUs: 16_000_000_001, bpmQ16: q(120) }, 2097152000],
    ['beats at large show times', 'beats', { showTUs: 10n ** 15n }, MAX],
    ['beats at large negative show times', 'beats', { showTUs: -(10n ** 18n) }, MIN],
    ['beats from the beat option', 'beats', { showTUs: 1_500_000, beatQ16: 12345 }, 12345],
    ['angle absent', 'angle', {}, -65536],
    ['angle null', 'angle', { angleQ16: null }, -65536],
    ['angle masked', 'angle', { angleQ16: 0x12345 }, 0x2345],
    ['seed', 'seed', { seed: -77 }, -77],
  ];
  it.each(times)('%s', (_name, name, opts, want) => {
    expect(input(name, opts)[0]).toBe(want);
  });

  it('controls take the given values, the defaults for missing ones', () => {
    const c = (opts: RenderScriptOptions) =>
      values((a) => a.ctrl(0).ctrl(1).op(Op.ADD), 1, opts, { controls: [q(1), q(10)] })[0];
    expect(c({})).toBe(q(11));
    expect(c({ controls: [q(2)] })).toBe(q(12));
    expect(c({ controls: [undefined, q(3)] })).toBe(q(4));
  });
});

describe('renderScript frames', () => {
  const rgb = (r: number, g: number, b: number) => [r, g, b];

  it('a frame entry global is seen by every pixel; locals restart at zero per pixel, globals do not', () => {
    // frame: g0 = 2. render: g1 += 1; l2 += 1; rgb(g0, g1, l2) as raw values.
    const a = new Asm().pushs(2).store(0).end();
    const render = a.here;
    a.load(1).push(1).op(Op.ADD).store(1).load(2).push(1).op(Op.ADD).store(2);
    a.load(0).push(1).op(Op.MUL).load(1).load(2).call('rgb').end();
    const b = blob(a, { globals: 2, locals: 1, renderEntry: render, frameEntry: 0 });
    expect(Array.from(renderScript(b, 3))).toEqual([...rgb(2, 1, 1), ...rgb(2, 2, 1), ...rgb(2, 3, 1)]);
    // The next frame starts again from zero.
    expect(Array.from(renderScript(b, 1))).toEqual(rgb(2, 1, 1));
  });

  it('a budget stops the pixel with the colour set so far', () => {
    const a = new Asm().pushs(1).pushs(0).pushs(0).call('rgb').end();
    expect(Array.from(renderScript(blob(a, { pixelBudget: 1 }), 1))).toEqual(rgb(0, 0, 0));
    expect(Array.from(renderScript(blob(a, { pixelBudget: 3 }), 1))).toEqual(rgb(0, 0, 0));
    expect(Array.from(renderScript(blob(a, { pixelBudget: 4 }), 1))).toEqual(rgb(65535, 0, 0));
    // A loop that never ends keeps the last colour painted.
    const loop = new Asm().label('top').input('index').pushs(0).pushs(0).call('rgb').jmp('top');
    expect(Array.from(renderScript(blob(loop), 2))).toEqual([...rgb(0, 0, 0), ...rgb(65535, 0, 0)]);
  });

  it('the last output call wins', () => {
    const a = new Asm().pushs(1).pushs(1).pushs(1).call('rgb').push(0x102030).pushs(1).call('paint').end();
    expect(Array.from(renderScript(blob(a), 1))).toEqual(rgb(0x10 * 257, 0x20 * 257, 0x30 * 257));
  });

  it('hsv scales 8-bit channels by 257', () => {
    const a = new Asm().push(q(0.3)).push(q(0.5)).push(q(0.75)).call('hsv').end();
    const [r, g, b] = hsvToRgb((q(0.3) >> 8) & 255, 128, 191);
    expect(Array.from(renderScript(blob(a), 1))).toEqual(rgb(r * 257, g * 257, b * 257));
  });

  it('paint at half and beyond full brightness', () => {
    const paint = (v: number) =>
      Array.from(renderScript(blob(new Asm().push(0xff8001).push(v).call('paint').end()), 1));
    expect(paint(q(0.5))).toEqual(rgb(32767, 16448, 128));
    expect(paint(q(3))).toEqual(rgb(65535, 128 * 257, 257));
    expect(paint(-1)).toEqual(rgb(0, 0, 0));
  });

  const palette = (p: number, x: number, opts: RenderScriptOptions = {}) =>
    Array.from(renderScript(blob(new Asm().push(p).push(x).call('palette').end()), 1, opts));
  const two = {
    palettes: [
      [
        { pos: 0, r: 255, g: 0, b: 0 },
        { pos: 128, r: 0, g: 255, b: 0 },
        { pos: 255, r: 0, g: 0, b: 255 },
      ],
    ],
  };

  it('palettes: a clip slot, a missing slot, heat and rainbow', () => {
    expect(palette(0, 0, two)).toEqual(rgb(65535, 0, 0));
    expect(palette(0, 64 * 256, two)).toEqual(rgb(32767, 32767, 0));
    expect(palette(0, 65535, two)).toEqual(rgb(0, 0, 65535));
    // Slot 1 is missing: the rainbow.
    expect(palette(q(1), 0, two)).toEqual(rgb(65535, 0, 0));
    expect(palette(q(1), 4096, two)).toEqual(palette(q(-2), 4096));
    expect(palette(q(1), 4096, two)).toEqual(rgb(0xd5 * 257, 0x2a * 257, 0));
    // Heat at 0.99 is white, without wrapping to black.
    expect(palette(PALETTE_HEAT, q(0.99))).toEqual(rgb(65535, 65535, 65535));
    expect(palette(PALETTE_HEAT, 0)).toEqual(rgb(0, 0, 0));
    // The rainbow wraps from its last entry towards its first.
    expect(palette(q(-2), 65535)).toEqual(
      rgb(
        0xd5 * 257 + Math.floor((65520 * (0xff - 0xd5) * 257) / 65536),
        0,
        0x2b * 257 + Math.floor((65520 * -0x2b * 257) / 65536),
      ),
    );
    // A slot with fewer than two stops draws the rainbow.
    expect(palette(0, 0, { palettes: [[{ pos: 0, r: 1, g: 2, b: 3 }]] })).toEqual(rgb(65535, 0, 0));
  });

  it('refuses an invalid blob with the verifier text', () => {
    expect(() => renderScript(blob(new Asm().end(), { version: 2 }), 1)).toThrow(
      'renderScript: invalid script blob: unsupported script version 2',
    );
  });

  it('pixel 32768 and above see the index the engine forms in 32 bits', () => {
    const idx = values((a) => a.input('index'), 32770);
    expect(idx[32767]).toBe(32767 * 65536);
    expect(idx[32768]).toBe(MIN);
  });
});
