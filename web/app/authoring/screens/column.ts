// The column arithmetic of painting a picture one column at a time: which column a heading or a
// moment shows, that column's bytes, and trimming dark edges off a picture.

/** A picture: RGBA bytes row by row. */
export interface Picture {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

const mod360 = (a: number) => ((a % 360) + 360) % 360;

/** The angle equivalent to `target` nearest to `current`, so a heading stays continuous across 0°. */
export function wrapAngle(current: number, target: number): number {
  let d = target - mod360(current);
  if (d > 180) d -= 360;
  else if (d < -180) d += 360;
  return current + d;
}

/** The column a heading shows within an arc centred on `centre`, or −1 outside it. */
export function columnForAngle(angle: number, centre: number, arc: number, width: number, mirror = false): number {
  if (width <= 0 || arc <= 0) return -1;
  const a = (angle - centre) / arc + 0.5;
  if (a < 0 || a >= 1) return -1;
  const col = Math.floor(a * width);
  return mirror ? width - 1 - col : col;
}

/** The column shown `elapsedMs` after the start at `rate` columns per second, −1 in the dark gap. */
export function columnForTime(elapsedMs: number, rate: number, width: number, gap = 0): number {
  if (width <= 0 || rate <= 0) return -1;
  const period = width + gap;
  const a = ((Math.floor((elapsedMs / 1000) * rate) % period) + period) % period;
  return a < width ? a : -1;
}

/** The column's RGB bytes from row 0, each channel weighted by the pixel's alpha. */
export function columnPixels(picture: Picture, column: number, buffer?: Uint8Array): Uint8Array {
  const { width, height, data } = picture;
  const out = buffer && buffer.length === height * 3 ? buffer : new Uint8Array(height * 3);
  if (column < 0 || column >= width || !Number.isInteger(column)) {
    out.fill(0);
    return out;
  }
  for (let y = 0; y < height; y++) {
    const o = 4 * (y * width + column);
    const alpha = data[o + 3]! / 255;
    out[3 * y] = Math.trunc(data[o]! * alpha);
    out[3 * y + 1] = Math.trunc(data[o + 1]! * alpha);
    out[3 * y + 2] = Math.trunc(data[o + 2]! * alpha);
  }
  return out;
}

function columnLit(p: Picture, x: number, threshold: number): boolean {
  for (let y = 0; y < p.height; y++) {
    const o = 4 * (y * p.width + x);
    if (p.data[o]! + p.data[o + 1]! + p.data[o + 2]! > threshold) return true;
  }
  return false;
}

/** The picture without dark columns at either end; an all-dark picture keeps its last column. */
export function trimImage<P extends Picture>(picture: P, threshold = 8): P | Picture {
  const { width, height, data } = picture;
  if (width <= 0) return picture;
  let left = 0;
  let right = width - 1;
  while (left < right && !columnLit(picture, left, threshold)) left++;
  while (right > left && !columnLit(picture, right, threshold)) right--;
  if (left === 0 && right === width - 1) return picture;
  const w = right - left + 1;
  const out = new Uint8Array(w * height * 4);
  for (let y = 0; y < height; y++) {
    out.set(data.subarray(4 * (y * width + left), 4 * (y * width + right + 1)), 4 * y * w);
  }
  return { width: w, height, data: out };
}

/** The size a photo is drawn at: `height` rows, the width kept in proportion, at most 400. */
export function photoSize(imageWidth: number, imageHeight: number, height: number): { width: number; height: number } {
  const width = Math.max(1, Math.min(400, Math.round((imageWidth / Math.max(1, imageHeight)) * height)));
  return { width, height };
}
