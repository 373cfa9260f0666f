// Blob descriptions for the writer and reader tests: one small blob with every section filled, and
// a changer that edits a field of its description.
import { NONE, type LfsbBlob } from '../../app/authoring/compiler/lfsb';

/** A compiled script blob of `n` code words, its header length consistent. */
export function scriptBlob(codeWords: number, constBytes = 0): Uint8Array {
  const b = new Uint8Array(16 + 4 * codeWords + constBytes);
  b[0] = 0x4c;
  b[1] = 0x53;
  b[2] = 1;
  b[3] = codeWords;
  b[4] = constBytes & 255;
  b[5] = constBytes >> 8;
  return b;
}

export function fullBlob(over: Partial<LfsbBlob> = {}): LfsbBlob {
  return {
    showId: 0x12345678,
    durationMs: 10_000,
    pixelCount: 8,
    flags: 1,
    fpsHint: 60,
    deviceSlot: 2,
    maxClipLenMs: 4000,
    minColumnRateHz: 1200.2,
    layers: [
      { blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE },
      { blend: 1, flags: 1, opacity: 32768, opacityCurve: 0 },
    ],
    clips: [
      {
        startMs: 0,
        endMs: 4000,
        effectId: 1,
        layer: 0,
        flags: 0,
        pxStart: 0,
        pxLen: 8,
        fadeInMs: 100,
        fadeOutMs: 200,
        paramsIndex: 0,
        paramCount: 1,
        opacity: 65535,
        opacityCurve: NONE,
      },
      {
        startMs: 1000,
        endMs: 3000,
        effectId: 2,
        layer: 1,
        flags: 1,
        pxStart: 2,
        pxLen: 5,
        fadeInMs: 0,
        fadeOutMs: 0,
        paramsIndex: 1,
        paramCount: 2,
        opacity: 40000,
        opacityCurve: 1,
      },
    ],
    params: [
      { id: 1, kind: 0, value: 0x00ff8000 },
      { id: 2, kind: 0, value: 0 },
      { id: 10, kind: 1, value: 1 },
    ],
    curves: [
      {
        points: [
          { tMs: 0, value: 0, shape: 1 },
          { tMs: 5000, value: 65536, shape: 2 },
        ],
      },
      { points: [{ tMs: 0, value: -7, shape: 0 }] },
    ],
    patterns: [{ length: 5, rgb: Uint8Array.from({ length: 15 }, (_, i) => i * 17) }],
    pictures: [{ width: 3, height: 8, flags: 0, rgb: Uint8Array.from({ length: 72 }, (_, i) => (i * 7) & 255) }],
    palettes: [
      {
        stops: [
          { pos: 0, r: 255, g: 0, b: 0 },
          { pos: 255, r: 0, g: 0, b: 255 },
        ],
      },
    ],
    scripts: [scriptBlob(3, 2)],
    master: { brightnessCurve: NONE, staticBrightness: 60000 },
    meta: { format: 'lfsb-meta', note: 'Levá' },
    ...over,
  };
}
