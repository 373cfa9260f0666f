// The render-blob writer and readers: the header and section layout, both checksums, every
// section back through the inspection, the writer's range texts at each bound, the inspection's
// refusals of blobs whose entries leave their sections, and curve evaluation at its extremes.
import { describe, expect, it } from 'vitest';
import {
  evalLfsbCurve,
  formatLfsbInspection,
  inspectLfsb,
  LfsbFormatError,
  readLfsbHeader,
  SCRIPT_RAINBOW_STOPS,
  toI32,
  toQ16,
  toU16Unit,
  colorToU24,
  verifyLfsb,
  writeLfsb,
  type LfsbBlob,
  type LfsbCurve,
} from '../../app/authoring/compiler/lfsb';
import { crc32, fnv1a32 } from '../../app/authoring/hash';
import { fullBlob, scriptBlob } from './lfsbFixtures';

const u16 = (b: Uint8Array, o: number) => b[o]! | (b[o + 1]! << 8);
const u32 = (b: Uint8Array, o: number) => (b[o]! | (b[o + 1]! << 8) | (b[o + 2]! << 16) | (b[o + 3]! << 24)) >>> 0;
const put32 = (b: Uint8Array, o: number, v: number) => new DataView(b.buffer).setUint32(o, v >>> 0, true);

describe('writeLfsb', () => {
  it('lays out the header, the section table and aligned sections, with both checksums', () => {
    const b = writeLfsb(fullBlob());
    const h = readLfsbHeader(b);
    expect(String.fromCharCode(...b.subarray(0, 4))).toBe('LFSB');
    expect([h.version, h.headerSize, h.totalSize, h.showId, h.durationMs, h.pixelCount, h.layerCount]).toEqual([
      1,
      64,
      b.length,
      0x12345678,
      10_000,
      8,
      2,
    ]);
    expect([h.clipCount, h.sectionCount, h.flags, h.sectionTableOffset, h.fpsHint, h.deviceSlot]).toEqual([
      2, 10, 1, 64, 60, 2,
    ]);
    // min_column_rate_hz is rounded up.
    expect([h.maxClipLenMs, h.minColumnRateHz]).toEqual([4000, 1201]);
    expect(b.subarray(54, 64).every((x) => x === 0)).toBe(true);
    expect(b.length % 4).toBe(0);

    const types: number[] = [];
    let end = 64 + 12 * h.sectionCount;
    for (let i = 0; i < h.sectionCount; i++) {
      const e = 64 + 12 * i;
      types.push(u16(b, e));
      expect(u16(b, e + 2)).toBe(0);
      const off = u32(b, e + 4);
      expect(off).toBe((end + 3) & ~3);
      end = off + u32(b, e + 8);
    }
    expect(types).toEqual([1, 2, 3, 4, 5, 6, 7, 10, 8, 9]);
    expect(b.length).toBe((end + 3) & ~3);

    const z = b.slice();
    put32(z, 12, 0);
    expect(crc32(z)).toBe(h.crc32);
    put32(z, 20, 0);
    expect(fnv1a32(z)).toBe(h.buildId);
    expect(verifyLfsb(b)).toEqual({ crcOk: true, buildIdOk: true });
  });

  it('leaves optional sections out and writes empty tables as a zero count', () => {
    const b = writeLfsb(
      fullBlob({
        clips: [],
        params: [],
        curves: [],
        patterns: [],
        pictures: [],
        palettes: [],
        scripts: [],
        meta: undefined,
      }),
    );
    const r = inspectLfsb(b);
    expect(r.sections.map((s) => `${s.name}+${s.length}`)).toEqual([
      'LAYERS+16',
      'CLIPS+0',
      'PARAMS+0',
      'CURVES+4',
      'PATTERNS+4',
      'MASTER+8',
    ]);
  });

  it('reads every section back as written', () => {
    const blob = fullBlob();
    const r = inspectLfsb(writeLfsb(blob));
    expect(r.layers).toEqual(blob.layers);
    expect(r.clips.map(({ effect, paramList, ...c }) => c)).toEqual(blob.clips);
    expect(r.clips.map((c) => c.effect)).toEqual(['solid', 'pattern']);
    expect(r.clips[1]!.paramList.map((p) => p.name)).toEqual(['PATTERN', 'SPEED']);
    expect(r.curves).toEqual(blob.curves);
    expect(r.patterns).toEqual(blob.patterns);
    expect(r.pictures).toEqual(blob.pictures);
    expect(r.palettes).toEqual(blob.palettes);
    expect(r.scripts).toEqual(blob.scripts);
    expect(r.master).toEqual(blob.master);
    expect(r.meta).toEqual(blob.meta);
  });

  it('gives the range texts at each bound', () => {
    const clip = fullBlob().clips[0]!;
    const cases: [Partial<LfsbBlob>, string][] = [
      [{ pixelCount: 0 }, 'LFSB pixel_count out of range: 0 (allowed 1..4096)'],
      [{ pixelCount: 4097 }, 'LFSB pixel_count out of range: 4097 (allowed 1..4096)'],
      [{ layers: [] }, 'LFSB layer_count out of range: 0 (allowed 1..64)'],
      [
        { layers: Array.from({ length: 65 }, () => fullBlob().layers[0]!) },
        'LFSB layer_count out of range: 65 (allowed 1..64)',
      ],
      [{ layers: [{ ...fullBlob().layers[0]!, blend: 256 }] }, 'LFSB blend out of range: 256 (allowed 0..255)'],
      [{ clips: [{ ...clip, layer: 2 }] }, 'LFSB clip.layer out of range: 2 (allowed 0..1)'],
      [{ clips: [{ ...clip, pxStart: 65536 }] }, 'LFSB px_start out of range: 65536 (allowed 0..65535)'],
      [{ clips: [{ ...clip, pxLen: -1 }] }, 'LFSB px_len out of range: -1 (allowed 0..65535)'],
      [{ clips: [{ ...clip, paramCount: 65536 }] }, 'LFSB param_count out of range: 65536 (allowed 0..65535)'],
      [{ clips: [{ ...clip, endMs: 0 }] }, 'LFSB clip end 0 <= start 0'],
      [{ curves: [{ points: [] }] }, 'LFSB curve needs >= 1 point'],
      [
        { curves: [{ points: Array.from({ length: 65536 }, (_, t) => ({ tMs: t, value: 0, shape: 1 })) }] },
        'LFSB curve point_count out of range: 65536 (allowed 1..65535)',
      ],
      [{ patterns: [{ length: 0, rgb: new Uint8Array(0) }] }, 'LFSB pattern length out of range: 0 (allowed 1..65535)'],
      [
        { pictures: [{ width: 0, height: 1, flags: 0, rgb: new Uint8Array(0) }] },
        'LFSB picture width out of range: 0 (allowed 1..65535)',
      ],
      [
        { pictures: [{ width: 1, height: 65536, flags: 0, rgb: new Uint8Array(0) }] },
        'LFSB picture height out of range: 65536 (allowed 1..65535)',
      ],
      [{ pictures: [{ width: 2, height: 2, flags: 0, rgb: new Uint8Array(11) }] }, 'LFSB picture data size mismatch'],
      [
        { palettes: [{ stops: [SCRIPT_RAINBOW_STOPS[0]!] }] },
        'LFSB palette stop_count out of range: 1 (allowed 2..16)',
      ],
      [
        { palettes: [{ stops: [...SCRIPT_RAINBOW_STOPS, SCRIPT_RAINBOW_STOPS[0]!] }] },
        'LFSB palette stop_count out of range: 17 (allowed 2..16)',
      ],
      [{ scripts: [new Uint8Array(15)] }, 'LFSB script 0: blob size mismatch'],
      [{ scripts: [scriptBlob(1), scriptBlob(2).subarray(0, 20)] }, 'LFSB script 1: blob size mismatch'],
    ];
    for (const [over, text] of cases) expect(() => writeLfsb(fullBlob(over)), text).toThrow(new RangeError(text));
    // The bounds themselves are accepted.
    expect(() => writeLfsb(fullBlob({ pixelCount: 4096, clips: [] }))).not.toThrow();
    expect(() => writeLfsb(fullBlob({ palettes: [{ stops: [...SCRIPT_RAINBOW_STOPS] }] }))).not.toThrow();
  });

  it('encodes values with rounding and clamping', () => {
    expect([toQ16(1.5), toQ16(-1), toQ16(1e9), toQ16(-1e9), toQ16(NaN)]).toEqual([
      98304, -65536, 0x7fffffff, -0x80000000, 0,
    ]);
    expect([toU16Unit(0.5), toU16Unit(2), toU16Unit(-1)]).toEqual([32768, 65535, 0]);
    expect([toI32(2.5), toI32(-2.5), toI32(3e10)]).toEqual([3, -2, 0x7fffffff]);
    expect([colorToU24('#ff8000'), colorToU24('00FF01'), colorToU24('#fff'), colorToU24(7)]).toEqual([
      0xff8000, 0x00ff01, 0xffffff, 0xffffff,
    ]);
    expect(SCRIPT_RAINBOW_STOPS.map((s) => s.pos)).toEqual([
      0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255,
    ]);
  });
});

describe('reading blobs', () => {
  it('refuses short or foreign headers and notices a changed byte', () => {
    expect(() => readLfsbHeader(new Uint8Array(63))).toThrow(new LfsbFormatError('LFSB: file shorter than header'));
    const b = writeLfsb(fullBlob());
    const bad = b.slice();
    bad[0] = 0x58;
    expect(() => readLfsbHeader(bad)).toThrow(new LfsbFormatError('LFSB: bad magic "XFSB"'));
    const flipped = b.slice();
    flipped[200] = flipped[200]! ^ 1;
    expect(verifyLfsb(flipped)).toEqual({ crcOk: false, buildIdOk: false });
    const crcOnly = b.slice();
    crcOnly[12] = crcOnly[12]! ^ 1;
    expect(verifyLfsb(crcOnly)).toEqual({ crcOk: false, buildIdOk: true });
  });

  it('fails with LfsbFormatError, never a RangeError, when an entry leaves its section', () => {
    const b = writeLfsb(fullBlob());
    const r = inspectLfsb(b);
    const sec = (name: string) => r.sections.find((s) => s.name === name)!;
    const entryOf = (name: string) => 64 + 12 * r.sections.indexOf(sec(name));
    const edits: [string, (x: Uint8Array) => void, string][] = [
      ['truncated', (x) => x, `LFSB: truncated (${b.length - 4} < ${b.length})`],
      ['no MASTER', (x) => put32(x, entryOf('MASTER'), 77), 'LFSB: missing required section MASTER'],
      [
        'curve count',
        (x) => put32(x, sec('CURVES').offset, 1000),
        'LFSB: offset table overflows its section (1000 entries)',
      ],
      [
        'curve offset',
        (x) => put32(x, sec('CURVES').offset + 4, 0xfffffff0),
        'LFSB: CURVES entry 0 overflows its section',
      ],
      [
        'curve points',
        (x) => new DataView(x.buffer).setUint16(sec('CURVES').offset + 12, 60000, true),
        'LFSB: CURVES entry 0 overflows its section',
      ],
      [
        'pattern length',
        (x) => new DataView(x.buffer).setUint16(sec('PATTERNS').offset + 8, 9999, true),
        'LFSB: PATTERNS entry 0 overflows its section',
      ],
      [
        'picture size',
        (x) => new DataView(x.buffer).setUint16(sec('PICTURES').offset + 8, 9999, true),
        'LFSB: PICTURES entry 0 overflows its section',
      ],
      ['palette stops', (x) => (x[sec('PALETTES').offset + 8] = 200), 'LFSB: PALETTES entry 0 overflows its section'],
      [
        'script header',
        (x) => put32(x, sec('SCRIPTS').offset + 4, sec('SCRIPTS').length - 8),
        'LFSB: script entry header overflows its section',
      ],
      ['script length', (x) => (x[sec('SCRIPTS').offset + 8 + 3] = 200), 'LFSB: script entry overflows its section'],
      ['clip count', (x) => put32(x, 32, 1000), 'LFSB: CLIPS entry 2 overflows its section'],
      ['section length', (x) => put32(x, entryOf('META') + 8, 0x7fffffff), 'LFSB: section META out of bounds'],
    ];
    for (const [what, edit, text] of edits) {
      const x = what === 'truncated' ? b.slice(0, b.length - 4) : b.slice();
      edit(x);
      let err: unknown;
      try {
        inspectLfsb(x);
      } catch (e) {
        err = e;
      }
      expect(err, what).toBeInstanceOf(LfsbFormatError);
      expect((err as Error).message, what).toBe(text);
    }
  });

  it('names unknown sections and gives null for an unreadable meta', () => {
    const b = writeLfsb(fullBlob({ meta: 'x' }));
    const r0 = inspectLfsb(b);
    const meta = r0.sections.find((s) => s.name === 'META')!;
    const x = b.slice();
    x[meta.offset] = 0xff;
    new DataView(x.buffer).setUint16(
      64 + 12 * r0.sections.indexOf(r0.sections.find((s) => s.name === 'PICTURES')!),
      42,
      true,
    );
    const r = inspectLfsb(x);
    expect(r.meta).toBeNull();
    expect(r.sections.map((s) => s.name)).toContain('UNKNOWN_42');
  });

  it('formats the inspection as text', () => {
    const b = writeLfsb(fullBlob());
    const h = readLfsbHeader(b);
    const text = formatLfsbInspection(inspectLfsb(b)).split('\n');
    const hex = (n: number) => `0x${n.toString(16).padStart(8, '0')}`;
    expect(text[0]).toBe(`version 1  size ${b.length} bytes  crc ${hex(h.crc32)} OK  build ${hex(h.buildId)} OK`);
    expect(text[1]).toBe('show 0x12345678  slot 2  pixels 8  layers 2  clips 2  duration 10.000 s');
    expect(text[2]).toBe('flags 1  fps_hint 60  max_clip_len 4000 ms  min_column_rate 1201 Hz');
    expect(text[3]).toMatch(/^sections {2}LAYERS@184\+16 {2}CLIPS@200\+64 {2}PARAMS@264\+24 /);
    expect(text[4]).toBe('pools  curves 2  patterns 1  pictures 1 (3x8)  palettes 1  scripts 1 (30 B)');
    expect(text[5]).toBe('layer 0  blend 0  flags 0  opacity 1.000  curve -');
    expect(text[6]).toBe('layer 1  blend 1  flags 1  opacity 0.500  curve 0');
    expect(text[7]).toBe(
      'clip 0  0-4000 ms  solid  layer 0  flags 0  px 0+8  fade 100/200  opacity 1.000  curve -  COLOR=#ff8000',
    );
    expect(text[8]).toContain('PATTERN=0  SPEED=curve#1');
    expect(text[9]).toBe('meta  {"format":"lfsb-meta","note":"Levá"}');
    const cut = formatLfsbInspection(inspectLfsb(b), { maxClips: 1 }).split('\n');
    expect(cut).toContain('... 1 more clips');
  });
});

describe('evalLfsbCurve', () => {
  const c = (...pts: [number, number, number][]): LfsbCurve => ({
    points: pts.map(([tMs, value, shape]) => ({ tMs, value, shape })),
  });
  it('follows each shape in integer steps', () => {
    expect(evalLfsbCurve(c([0, 0, 2], [1000, 65536, 1]), 500_000)).toBe(32768);
    const hold = c([0, 5, 0], [1000, 9, 1]);
    expect([evalLfsbCurve(hold, 999_999), evalLfsbCurve(hold, 1_000_000)]).toEqual([5, 9]);
    const seg = (shape: number) => c([0, 0, shape], [1000, 65536, 1]);
    expect([1, 2, 3, 4, 9].map((s) => evalLfsbCurve(seg(s), 250_000))).toEqual([16384, 10240, 4096, 28672, 16384]);
    expect(evalLfsbCurve({ points: [] }, 5)).toBe(0);
    expect([evalLfsbCurve(hold, -5n), evalLfsbCurve(hold, 10n ** 18n)]).toEqual([5, 9]);
  });
  it('keeps the engine arithmetic past 2^53 and wraps to 32 bits', () => {
    // A segment of 4e9 ms: (t − t0)·65536 passes 2^53 long before its end.
    const long = c([0, -0x80000000, 1], [4_000_000_000, 0x7fffffff, 1]);
    const t = 3_999_999_999_999n;
    const u = (t << 16n) / 4_000_000_000_000n;
    const want = Number(BigInt.asIntN(32, -0x80000000n + ((0xffffffffn * u) >> 16n)));
    expect(evalLfsbCurve(long, t)).toBe(want);
    // Arithmetic shift of a negative difference.
    expect(evalLfsbCurve(c([0, 10, 1], [3, 0, 1]), 1000)).toBe(6);
  });
});
