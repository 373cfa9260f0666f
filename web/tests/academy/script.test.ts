// The script widgets' rules: the script-show writer (records, sections, checksums, refusals), the
// automation curve and its integer evaluation, the runner's backends and time clamp, and the
// disassembly text.
import { describe, expect, it, vi } from 'vitest';
import { inspectLfsb, readLfsbHeader, verifyLfsb } from '../../app/authoring/compiler/lfsb';
import { crc32, fnv1a32 } from '../../app/authoring/hash';
import { compileScript, renderScript, SNIPPETS, type CompileResult } from '../../app/authoring/script';
import { disassemble, q16Text } from '../../academy/src/widgets/script/disassemble';
import { COMET_SOURCE, LANGUAGE, snippetDescription } from '../../academy/src/widgets/script/language';
import {
  LF_FEATURE_SCRIPT,
  NOTE_NO_FEATURE,
  NOTE_NOT_LOADED,
  ScriptRunner,
  type ScriptEngine,
} from '../../academy/src/widgets/script/runner';
import {
  automationCurve,
  buildScriptShow,
  curveValueAt,
  scriptShowParams,
  type ScriptShowInput,
} from '../../academy/src/widgets/script/scriptShow';

const comet = compileScript(COMET_SOURCE);
const script = comet.bytecode!;
const ok = (r: CompileResult) => r.ok && r.bytecode !== null;
const records = (bytes: Uint8Array) => inspectLfsb(bytes).params.map((p) => [p.id, p.kind, p.value]);

describe('the comet and the examples', () => {
  it('the comet compiles without any diagnostic, with its three controls', () => {
    expect(comet.diagnostics).toEqual([]);
    const round = (v: number | undefined) => (v === undefined ? v : Math.round(v * 1000) / 1000);
    expect(comet.controls.map((c) => [c.name, c.kind, c.label, round(c.default), round(c.min), round(c.max)])).toEqual([
      ['speed', 'slider', 'Speed', 1, 0, 4],
      ['width', 'slider', 'Width', 0.3, 0.05, 1],
      ['tint', 'color', 'tint', 0xff6600, undefined, undefined],
    ]);
  });

  it.each(SNIPPETS.map((s) => [s.id, s] as const))('%s compiles and has a Czech description', (_, s) => {
    expect(ok(compileScript(s.source))).toBe(true);
    expect(snippetDescription(s, 'cs')).not.toBe(s.description);
    expect(snippetDescription(s, 'en')).toBe(s.description);
  });

  it('describes the 23 built-ins in their order with the compiler signatures', () => {
    const names = LANGUAGE.builtins.map((b) => b.name);
    expect(names).toEqual(
      'sin cos wave triangle square noise rand clamp mix min max abs floor ceil round frac sqrt smooth beat hsv rgb palette paint'.split(
        ' ',
      ),
    );
    // Each signature is the one the compiler's arity message quotes.
    for (const b of LANGUAGE.builtins) {
      const wrong = compileScript(`export function render(index, count, time) {\n  var x = ${b.name}(1, 2, 3, 4)\n}\n`);
      const arity = wrong.diagnostics.find((d) => d.code === 'arity' || d.code === 'output-in-expression');
      if (arity?.code === 'arity') expect(arity.message, b.name).toContain(b.signature);
    }
    expect(LANGUAGE.inputs.map((i) => i.name)).toEqual(
      'index count pos time showtime duration progress beats bpm angle seed'.split(' '),
    );
  });
});

describe('script show', () => {
  const base: ScriptShowInput = { pixelCount: 72, durationMs: 32000, script };

  it.each([
    ['no controls and no tempo', {}, [[34, 0, 0]]],
    [
      'a tempo',
      { bpm: 120.5 },
      [
        [34, 0, 0],
        [32, 0, Math.round(120.5 * 65536)],
      ],
    ],
    [
      'values, curves, tempo, seed and palettes',
      {
        controls: [65536, undefined, 0xff6600, 7, undefined, -3],
        curves: [undefined, [{ tMs: 0, value: 1 }], undefined, [{ tMs: 5, value: 2 }], []],
        bpm: 90,
        seed: 99,
        palettes: [
          [
            { pos: 0, r: 0, g: 0, b: 0 },
            { pos: 255, r: 255, g: 255, b: 255 },
          ],
          [
            { pos: 0, r: 9, g: 0, b: 0 },
            { pos: 255, r: 0, g: 9, b: 0 },
          ],
        ],
      },
      [
        [34, 0, 0],
        [64, 0, 65536],
        [65, 1, 0],
        [66, 0, 0xff6600],
        [67, 1, 1],
        [69, 0, -3],
        [32, 0, 90 * 65536],
        [19, 0, 99],
        [4, 0, 0],
        [4, 0, 1],
      ],
    ],
  ] as const)('records with %s', (_, extra, expected) => {
    const input = { ...base, ...extra } as ScriptShowInput;
    const bytes = buildScriptShow(input);
    expect(records(bytes)).toEqual(expected);
    expect(scriptShowParams(input).params.map((p) => [p.id, p.kind, p.value])).toEqual(expected);
    const r = inspectLfsb(bytes);
    expect(
      r.clips.map((c) => [c.startMs, c.endMs, c.effectId, c.pxStart, c.pxLen, c.paramsIndex, c.paramCount]),
    ).toEqual([[0, 32000, 18, 0, 0, 0, expected.length]]);
  });

  it('lays the header and the sections out in type order, each on a 4-byte boundary', () => {
    for (const [palettes, types] of [
      [undefined, [1, 2, 3, 4, 5, 8, 10]],
      [
        [
          [
            { pos: 0, r: 1, g: 2, b: 3 },
            { pos: 255, r: 4, g: 5, b: 6 },
          ],
        ],
        [1, 2, 3, 4, 5, 7, 8, 10],
      ],
    ] as const) {
      const bytes = buildScriptShow({ ...base, durationMs: 1234.4, palettes } as ScriptShowInput);
      const r = inspectLfsb(bytes);
      expect(r.sections.map((s) => s.type)).toEqual(types);
      let end = 64 + 12 * types.length;
      for (const s of r.sections) {
        expect(s.offset).toBe((end + 3) & ~3);
        end = s.offset + s.length;
      }
      const h = r.header;
      expect(h.totalSize).toBe(bytes.length);
      expect(bytes.length).toBe((end + 3) & ~3);
      expect([h.version, h.headerSize, h.showId, h.durationMs, h.pixelCount, h.layerCount, h.clipCount]).toEqual([
        1,
        64,
        fnv1a32(new TextEncoder().encode('academy.lfscript')),
        1234,
        72,
        1,
        1,
      ]);
      expect([h.flags, h.sectionTableOffset, h.fpsHint, h.deviceSlot, h.maxClipLenMs, h.minColumnRateHz]).toEqual([
        0, 64, 100, 0, 1234, 0,
      ]);
      expect([...bytes.subarray(54, 64)]).toEqual(new Array(10).fill(0));
      expect(r.layers).toEqual([{ blend: 0, flags: 0, opacity: 65535, opacityCurve: 0xffffffff }]);
      expect(r.master).toEqual({ brightnessCurve: 0xffffffff, staticBrightness: 65535 });
      expect(r.patterns).toEqual([]);
      expect(r.scripts).toEqual([script]);
    }
  });

  it('takes the build id over the blob without both checksums, then the CRC over it without the CRC', () => {
    const bytes = buildScriptShow({ ...base, controls: [65536], bpm: 120 });
    const h = readLfsbHeader(bytes);
    const copy = bytes.slice();
    const v = new DataView(copy.buffer);
    v.setUint32(12, 0, true);
    v.setUint32(20, 0, true);
    expect(fnv1a32(copy)).toBe(h.buildId);
    v.setUint32(20, h.buildId, true);
    expect(crc32(copy)).toBe(h.crc32);
    expect(verifyLfsb(bytes)).toEqual({ crcOk: true, buildIdOk: true });
    // Any change of content gives another build id.
    expect(readLfsbHeader(buildScriptShow({ ...base, controls: [65537], bpm: 120 })).buildId).not.toBe(h.buildId);
  });

  it('sorts curve points, rounds their times to whole ms at least 0 and keeps the given shapes', () => {
    const bytes = buildScriptShow({
      ...base,
      curves: [
        [
          { tMs: 20.6, value: 3, shape: 0 },
          { tMs: -4, value: 1 },
          { tMs: 10.2, value: 2 },
        ],
      ],
    });
    expect(inspectLfsb(bytes).curves).toEqual([
      {
        points: [
          { tMs: 0, value: 1, shape: 1 },
          { tMs: 10, value: 2, shape: 1 },
          { tMs: 21, value: 3, shape: 0 },
        ],
      },
    ]);
  });

  it.each([
    ['pixel count 0', { pixelCount: 0 }, 'pixelCount 0 out of range 1..4096'],
    ['pixel count 4,097', { pixelCount: 4097 }, 'pixelCount 4097 out of range 1..4096'],
    ['a 15-byte script', { script: script.subarray(0, 15) }, 'script blob too short'],
    ['a one-stop palette', { palettes: [[{ pos: 0, r: 0, g: 0, b: 0 }]] }, 'palette needs 2..16 stops'],
    [
      'a 17-stop palette',
      { palettes: [Array.from({ length: 17 }, (_, i) => ({ pos: i, r: 0, g: 0, b: 0 }))] },
      'palette needs 2..16 stops',
    ],
  ] as const)('refuses %s', (_, extra, text) => {
    expect(() => buildScriptShow({ ...base, ...extra } as ScriptShowInput)).toThrow(new Error(text));
  });

  it.each([1, 4096])('accepts %d pixels', (n) => {
    expect(readLfsbHeader(buildScriptShow({ ...base, pixelCount: n })).pixelCount).toBe(n);
  });
});

describe('automation curve', () => {
  const slider = { kind: 'slider' as const, min: 2, max: 4 };
  it('has two points per beat: 192 over 32 s at 180 BPM, for beats 0 to 95', () => {
    const pts = automationCurve(slider, 180, 32000);
    expect(pts).toHaveLength(192);
    expect(pts.slice(0, 6)).toEqual([
      { tMs: 0, value: 4 * 65536, shape: 1 },
      { tMs: 267, value: Math.round(2.2 * 65536), shape: 1 },
      { tMs: 333, value: Math.round(3.4 * 65536), shape: 1 },
      { tMs: 600, value: Math.round(2.2 * 65536), shape: 1 },
      { tMs: 667, value: Math.round(3.4 * 65536), shape: 1 },
      { tMs: 933, value: Math.round(2.2 * 65536), shape: 1 },
    ]);
    expect(pts[8]).toEqual({ tMs: 1333, value: 4 * 65536, shape: 1 });
    expect(pts.slice(-2).map((p) => p.tMs)).toEqual([31667, 31933]);
  });

  it.each([
    [60, 32000, 64],
    [120, 32000, 128],
    [120, 500, 2],
    [120, 501, 4],
  ])('at %d BPM over %d ms has %d points', (bpm, ms, n) => {
    expect(automationCurve(slider, bpm, ms)).toHaveLength(n);
  });

  it('defaults to the range 0..1', () => {
    expect(automationCurve({ kind: 'slider' }, 120, 1000).map((p) => p.value)).toEqual([65536, 6554, 45875, 6554]);
  });

  const pts = [
    { tMs: 100, value: 1000, shape: 1 },
    { tMs: 200, value: 0, shape: 0 },
    { tMs: 300, value: 7, shape: 1 },
    { tMs: 303, value: -1, shape: 1 },
  ];
  it.each([
    [0, 1000],
    [100, 1000],
    [150, 500],
    [133, 670], // f = ⌊33 × 65536 / 100⌋ = 21626; 1000 + ⌊−1000 × 21626 / 65536⌋ = 1000 − 330
    [199.9, 10],
    [250, 0],
    [301, 4], // f = 21845; 7 + ⌊−8 × 21845 / 65536⌋ = 7 − 3
    [303, -1],
    [9999, -1],
  ])('evaluates at %d ms to %d', (ms, v) => {
    expect(curveValueAt(pts, ms)).toBe(v);
  });
});

class FakeHandle {
  closed = false;
  times: number[] = [];
  constructor(readonly pixelCount: number) {}
  render8(t: number, out = new Uint8Array(this.pixelCount * 3)) {
    this.times.push(t);
    return out.fill(7);
  }
  close() {
    this.closed = true;
  }
}

function fakeEngine(features: number, fail?: string) {
  const handles: FakeHandle[] = [];
  const opens: { verifyCrc?: boolean }[] = [];
  const engine: ScriptEngine = {
    features,
    openShow(bytes, options = {}) {
      opens.push(options);
      if (fail) throw new Error(fail);
      const h = new FakeHandle(readLfsbHeader(bytes).pixelCount);
      handles.push(h);
      return h;
    },
  };
  return { engine, handles, opens };
}

describe('runner', () => {
  const setup = { result: comet, pixelCount: 36, durationMs: 32000, bpm: 120 };

  it.each([
    ['no engine', null, 'vm', NOTE_NOT_LOADED],
    ['an engine without the script feature', fakeEngine(2).engine, 'vm', NOTE_NO_FEATURE],
    [
      'an engine that refuses the show',
      fakeEngine(LF_FEATURE_SCRIPT, 'LFSB open failed (-9)').engine,
      'vm',
      'LFSB open failed (-9)',
    ],
    ['a script engine', fakeEngine(LF_FEATURE_SCRIPT | 2).engine, 'wasm', ''],
  ] as const)('with %s runs on %s', (_, engine, backend, note) => {
    const r = new ScriptRunner(engine);
    r.load(setup);
    expect([r.backend, r.note]).toEqual([backend, note]);
    expect(r.show).toEqual(
      buildScriptShow({ pixelCount: 36, durationMs: 32000, script, controls: r.raw, curves: [], bpm: 120 }),
    );
  });

  it('opens with the CRC checked and closes the previous handle on every load', () => {
    const { engine, handles, opens } = fakeEngine(LF_FEATURE_SCRIPT);
    const r = new ScriptRunner(engine);
    r.load(setup);
    r.load({ ...setup, pixelCount: 72 });
    expect(opens).toEqual([{ verifyCrc: true }, { verifyCrc: true }]);
    expect(handles.map((h) => h.closed)).toEqual([true, false]);
    r.dispose();
    expect(handles[1]!.closed).toBe(true);
  });

  it('refuses a script that does not compile and keeps what it had', () => {
    const r = new ScriptRunner(null);
    r.load(setup);
    const before = r.show;
    expect(() => r.load({ ...setup, result: compileScript('export function render() { x }') })).toThrow(
      'script does not compile',
    );
    expect(() => r.load({ ...setup, pixelCount: 0 })).toThrow('pixelCount 0 out of range 1..4096');
    expect(r.show).toBe(before);
  });

  it('renders 32,000 ms at 31,999.999 ms and clamps below 0, on both backends', () => {
    const { engine, handles } = fakeEngine(LF_FEATURE_SCRIPT);
    const r = new ScriptRunner(engine);
    r.load(setup);
    for (const t of [32_000_000, 40_000_000, -5, 1500.7]) r.render(t);
    expect(handles[0]!.times).toEqual([31_999_999, 31_999_999, 0, 1500]);

    const vm = new ScriptRunner(null);
    vm.load(setup);
    expect(vm.clampTime(32_000_000)).toBe(31_999_999);
    const ref = renderScript(script, 36, { tUs: 31_999_999, TUs: 32_000_000, showTUs: 31_999_999, bpmQ16: 120 << 16 });
    expect(Array.from(vm.render(32_000_000))).toEqual(Array.from(ref, (c) => Math.floor((c + 128) / 257)));
    expect(Array.from(vm.frame16)).toEqual(Array.from(ref));
  });

  it('renders nothing before a load', () => {
    expect(Array.from(new ScriptRunner(null).render(1000))).toEqual([]);
  });

  it('puts control values by slot and evaluates automated sliders at the whole millisecond', () => {
    const pulse = compileScript(SNIPPETS.find((s) => s.id === 'energy-pulse')!.source);
    const r = new ScriptRunner(null);
    r.load({ ...setup, result: pulse, values: { tint: 0x123456, centre: 0 }, automated: ['energy', 'tint'], bpm: 150 });
    expect(r.raw).toEqual([32768, 0x123456, 0]);
    expect(r.curves.map((c) => c?.length)).toEqual([160]); // the colour is no slider
    const t = 1_234_567;
    const controls = [curveValueAt(r.curves[0]!, 1234), 0x123456, 0];
    const ref = renderScript(pulse.bytecode!, 36, {
      tUs: t,
      TUs: 32_000_000,
      showTUs: t,
      bpmQ16: 150 << 16,
      controls,
    });
    expect(Array.from(r.render(t))).toEqual(Array.from(ref, (c) => Math.floor((c + 128) / 257)));
    expect(records(r.show!)).toEqual([
      [34, 0, 0],
      [64, 1, 0],
      [65, 0, 0x123456],
      [66, 0, 0],
      [32, 0, 150 << 16],
    ]);
  });

  it('logs nothing on its own', () => {
    const warn = vi.spyOn(console, 'warn');
    new ScriptRunner(null).load(setup);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('disassembly', () => {
  // globals 1, locals 2, one control (1.5), render at 0, frame at 0x14.
  const code = [
    0x05,
    0x02, //        0000 INPUT pos
    0x21,
    0x07,
    0x00, //  0002 JZ +7 -> 000C
    0x01,
    0x00,
    0x00,
    0x01,
    0x00, // 0005 PUSH 65536
    0x04,
    0x00, //        000A STORE g0
    0x06,
    0x00, //        000C CTRL 0
    0x30,
    0x00, //        000E CALL sin
    0x04,
    0x02, //        0010 STORE l1
    0x03,
    0x00, //        0012 LOAD g0
    0x02,
    0xfd, //        0014 PUSHS -3
    0x01,
    0x00,
    0x80,
    0xff,
    0xff, // 0016 PUSH -32768 (−0.5)
    0x20,
    0xf0,
    0xff, //  001B JMP -16 -> 000E
    0x0f, //              001E .byte 0x0F
    0x00, //              001F END
    0x01,
    0x00, //        0020 a PUSH cut off by the end: .byte 0x01, then END
  ];
  const blob = new Uint8Array([
    1,
    1,
    2,
    1,
    code.length,
    0,
    0,
    0,
    0x14,
    0,
    9,
    0,
    3,
    0,
    0,
    0,
    0x00,
    0x80,
    0x01,
    0x00,
    ...code,
  ]);

  it('writes the header, the controls, the labels, the targets and the operands', () => {
    expect(disassemble(blob).split('\n')).toEqual([
      '; Lumascript v1  globals=1 locals=2 controls=1 code=34 bytes',
      '; render=@0000 frame=@0014 pixel_budget=9 frame_budget=3',
      '; ctrl0 default=98304 (0x00018000)',
      'render:',
      '0000  INPUT pos',
      '0002  JZ @000C',
      '0005  PUSH 65536  ; 1',
      '000A  STORE g0',
      '000C> CTRL 0',
      '000E> CALL sin',
      '0010  STORE l1',
      '0012  LOAD g0',
      'frame:',
      '0014  PUSHS -3',
      '0016  PUSH -32768  ; -0.50000',
      '001B  JMP @000E',
      '001E  .byte 0x0F',
      '001F  END',
      '0020  .byte 0x01',
      '0021  END',
    ]);
  });

  it.each([
    [new Uint8Array(10), '; invalid script blob: blob too short (10 < 16 bytes)'],
    [blob.subarray(0, 40), '; invalid script blob: blob too short: header declares 54 bytes, blob has 40'],
  ])('names a blob it cannot read (%#)', (b, text) => {
    expect(disassemble(b)).toBe(text);
  });

  it.each([
    [65536, '1'],
    [-131072, '-2'],
    [98304, '1.50000'],
    [6554, '0.10001'],
    [0, '0'],
  ])('shows PUSH %d as %s', (raw, text) => {
    expect(q16Text(raw)).toBe(text);
  });

  it('labels the comet’s entries and marks its jump targets; without frame() the frame is none', () => {
    const lines = disassemble(script).split('\n');
    expect(lines.slice(2, 6)).toEqual([
      '; ctrl0 default=65536 (0x00010000)',
      '; ctrl1 default=19661 (0x00004CCD)',
      '; ctrl2 default=16737792 (0x00FF6600)',
      'render:',
    ]);
    expect(lines).toContain('frame:');
    expect(lines[1]).toMatch(/^; render=@0000 frame=@[0-9A-F]{4} /);
    const targets = lines.flatMap((x) => /(?:JMP|JZ) @([0-9A-F]{4})/.exec(x)?.[1] ?? []);
    expect(targets.length).toBeGreaterThan(0);
    for (const t of targets) expect(lines.some((x) => x.startsWith(`${t}> `))).toBe(true);
    const none = compileScript('export function render(index, count, time) {\n  rgb(1, 0, 0)\n}\n').bytecode!;
    expect(disassemble(none).split('\n')[1]).toMatch(/ frame=none /);
  });
});
