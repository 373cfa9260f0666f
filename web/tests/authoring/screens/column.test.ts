// The column arithmetic of light painting: wrapped headings, the column of an angle and of a
// moment, a column's bytes and trimming dark edges.
import { describe, expect, it } from 'vitest';
import {
  columnForAngle,
  columnForTime,
  columnPixels,
  photoSize,
  trimImage,
  wrapAngle,
  type Picture,
} from '../../../app/authoring/screens/column';

const picture = (width: number, height: number, lit: (x: number, y: number) => number[] | null): Picture => {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) data.set(lit(x, y) ?? [0, 0, 0, 255], 4 * (y * width + x));
  return { width, height, data };
};

describe('wrapAngle', () => {
  it.each([
    [350, 10, 370],
    [10, 350, -10],
    [720, 0, 720],
    [0, 180, 180],
    [-350, 5, -355],
    [370, 20, 380],
  ])('(%d, %d) → %d', (cur, target, out) => expect(wrapAngle(cur, target)).toBe(out));
});

describe('columnForAngle (centre 0, arc 70, width 100)', () => {
  it.each([
    [-35, false, 0],
    [-35, true, 99],
    [35, false, -1],
    [34.99, false, 99],
    [0, false, 50],
    [-40, false, -1],
  ])('angle %d mirrored %s → %d', (angle, mirror, col) => expect(columnForAngle(angle, 0, 70, 100, mirror)).toBe(col));
  it.each([
    [0, 70],
    [100, 0],
  ])('width %d, arc %d → -1', (w, arc) => expect(columnForAngle(0, 0, arc, w)).toBe(-1));
});

describe('columnForTime (width 100, rate 240, gap 40)', () => {
  it.each([
    [0, 0],
    [416, 99],
    [417, -1],
    [584, 0],
    [1000, -1], // 240 columns: 240 mod 140 = 100, in the gap
  ])('%d ms → %d', (ms, col) => expect(columnForTime(ms, 240, 100, 40)).toBe(col));
  it('is dark without width or rate', () => {
    expect([columnForTime(10, 0, 100), columnForTime(10, 240, 0)]).toEqual([-1, -1]);
  });
});

describe('columnPixels', () => {
  it('weights each channel by alpha: half-transparent red gives 128, 0, 0', () => {
    const p = picture(2, 2, (x, y) => (x === 1 && y === 0 ? [255, 0, 0, 128] : [10, 20, 30, 255]));
    expect([...columnPixels(p, 1)]).toEqual([128, 0, 0, 10, 20, 30]);
  });
  it('reuses a buffer of the right size, replaces one of another, and zeros outside', () => {
    const p = picture(3, 2, () => [200, 100, 50, 255]);
    const buf = new Uint8Array(6).fill(7);
    expect(columnPixels(p, 0, buf)).toBe(buf);
    expect(columnPixels(p, 0, new Uint8Array(5))).toHaveLength(6);
    expect([...columnPixels(p, 3, buf)]).toEqual([0, 0, 0, 0, 0, 0]);
    expect([...columnPixels(p, -1)]).toEqual([0, 0, 0, 0, 0, 0]);
  });
});

describe('trimImage', () => {
  it('cuts the dark columns at both ends and keeps the lit ones', () => {
    const p = picture(6, 2, (x, y) => (x === 2 || (x === 3 && y === 1) ? [9, 0, 0, 255] : [2, 2, 2, 255]));
    const t = trimImage(p);
    expect([t.width, t.height]).toEqual([2, 2]);
    expect([...columnPixels(t, 0)]).toEqual([9, 0, 0, 9, 0, 0]);
  });
  it('returns the same picture when nothing is cut', () => {
    const p = picture(3, 1, () => [255, 255, 255, 255]);
    expect(trimImage(p)).toBe(p);
  });
  it('keeps only the last column of an all-black picture', () => {
    const p = picture(5, 3, (x) => (x === 4 ? [1, 1, 1, 255] : null));
    const t = trimImage(p);
    expect([t.width, t.height]).toEqual([1, 3]);
    expect([...t.data.subarray(0, 4)]).toEqual([1, 1, 1, 255]);
  });
});

describe('photoSize', () => {
  it.each([
    [4000, 1000, 256],
    [10000, 100, 400],
    [10, 1000, 1],
    [64, 64, 64],
  ])('%d × %d → %d × 64', (w, h, out) => expect(photoSize(w, h, 64)).toEqual({ width: out, height: 64 }));
});
