// Pictures for POV clips: PNG and JPEG decoded to 8-bit RGBA, prepared into the column-major RGB
// a blob stores (rows averaged or cropped to the clip's pixels, or a square for polar drawing),
// and a small PNG encoder (8-bit RGB or RGBA, filter 1 on every row, zlib level 6).
import { zlibSync, unzlibSync } from 'fflate';
import { decode as fastPngDecode } from 'fast-png';
import jpeg from 'jpeg-js';
import { concatBytes, crc32 } from '../hash';
import type { Picture } from '../model/schema';

/** An image as 8-bit RGBA, row-major from the top. */
export interface DecodedImage {
  width: number;
  height: number;
  data: Uint8Array;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
export const isPng = (b: Uint8Array) => b.length >= 8 && PNG_SIGNATURE.every((x, i) => b[i] === x);
export const isJpeg = (b: Uint8Array) => b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;

const be32 = (b: Uint8Array, o: number) => ((b[o]! << 24) | (b[o + 1]! << 16) | (b[o + 2]! << 8) | b[o + 3]!) >>> 0;

/** The PNG's chunks in order, each type with its data. */
function pngChunks(b: Uint8Array): { type: string; data: Uint8Array }[] {
  const out: { type: string; data: Uint8Array }[] = [];
  for (let at = 8; at + 12 <= b.length;) {
    const len = be32(b, at);
    const type = String.fromCharCode(b[at + 4]!, b[at + 5]!, b[at + 6]!, b[at + 7]!);
    out.push({ type, data: b.subarray(at + 8, Math.min(b.length, at + 8 + len)) });
    if (type === 'IEND') break;
    at += 12 + len;
  }
  return out;
}

const scaleSample = (v: number, depth: number) =>
  depth === 16 ? Math.round(v / 257) : depth === 8 ? v : Math.round((v * 255) / ((1 << depth) - 1));

/** Unpacks one row of `count` samples of `depth` bits. */
function unpackRow(row: Uint8Array, count: number, depth: number, out: Uint16Array, at: number): void {
  if (depth === 8) for (let i = 0; i < count; i++) out[at + i] = row[i]!;
  else if (depth === 16) for (let i = 0; i < count; i++) out[at + i] = (row[2 * i]! << 8) | row[2 * i + 1]!;
  else {
    const per = 8 / depth;
    const mask = (1 << depth) - 1;
    for (let i = 0; i < count; i++) out[at + i] = (row[Math.floor(i / per)]! >> (8 - depth * ((i % per) + 1))) & mask;
  }
}

const paeth = (a: number, b: number, c: number) => {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

/**
 * The samples of an interlaced image of fewer than 8 bits per sample, pass by pass (fast-png lays
 * those passes out as whole bytes per pixel, which they are not).
 */
function adam7LowDepth(raw: Uint8Array, width: number, height: number, channels: number, depth: number): Uint16Array {
  const passes = [
    [0, 0, 8, 8],
    [4, 0, 8, 8],
    [0, 4, 4, 8],
    [2, 0, 4, 4],
    [0, 2, 2, 4],
    [1, 0, 2, 2],
    [0, 1, 1, 2],
  ] as const;
  const out = new Uint16Array(width * height * channels);
  let at = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx);
    const ph = Math.ceil((height - y0) / dy);
    if (pw <= 0 || ph <= 0) continue;
    const lineBytes = Math.ceil((pw * channels * depth) / 8);
    let prev = new Uint8Array(lineBytes);
    const samples = new Uint16Array(pw * channels);
    for (let y = 0; y < ph; y++) {
      const filter = raw[at++]!;
      const line = raw.slice(at, at + lineBytes);
      at += lineBytes;
      for (let i = 0; i < lineBytes; i++) {
        const a = i >= 1 ? line[i - 1]! : 0;
        const b = prev[i]!;
        const c = i >= 1 ? prev[i - 1]! : 0;
        const x = line[i]!;
        if (filter === 0) continue;
        else if (filter === 1) line[i] = x + a;
        else if (filter === 2) line[i] = x + b;
        else if (filter === 3) line[i] = x + ((a + b) >> 1);
        else if (filter === 4) line[i] = x + paeth(a, b, c);
        else throw new Error(`PNG: bad filter type ${filter}`);
      }
      prev = line;
      unpackRow(line, pw * channels, depth, samples, 0);
      for (let x = 0; x < pw; x++)
        for (let k = 0; k < channels; k++)
          out[((y0 + y * dy) * width + x0 + x * dx) * channels + k] = samples[x * channels + k]!;
    }
  }
  return out;
}

/** A PNG of any colour type, depth and interlace as 8-bit RGBA. */
export function decodePng(bytes: Uint8Array): DecodedImage {
  if (!isPng(bytes)) throw new Error('Not a PNG file');
  const chunks = pngChunks(bytes);
  const ihdr = chunks[0];
  if (!ihdr || ihdr.type !== 'IHDR' || ihdr.data.length < 13) throw new Error('PNG: missing IHDR');
  const width = be32(ihdr.data, 0);
  const height = be32(ihdr.data, 4);
  const depth = ihdr.data[8]!;
  const colorType = ihdr.data[9]!;
  const interlace = ihdr.data[12]!;
  const channels = ({ 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 } as Record<number, number>)[colorType];
  if (channels === undefined) throw new Error(`PNG: unsupported colour type ${colorType}`);

  let samples: Uint16Array | Uint8Array;
  let palette: number[][] | undefined;
  let transparency: Uint16Array | undefined;
  if (interlace === 1 && depth < 8) {
    const raw = unzlibSync(concatBytes(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
    samples = adam7LowDepth(raw, width, height, channels, depth);
    const plte = chunks.find((c) => c.type === 'PLTE');
    const trns = chunks.find((c) => c.type === 'tRNS');
    if (plte) {
      palette = [];
      for (let i = 0; i + 2 < plte.data.length; i += 3)
        palette.push([plte.data[i]!, plte.data[i + 1]!, plte.data[i + 2]!, trns?.data[i / 3] ?? 255]);
    }
    if (trns && colorType === 0) transparency = Uint16Array.of((trns.data[0]! << 8) | trns.data[1]!);
  } else {
    let png;
    try {
      png = fastPngDecode(bytes);
    } catch (e) {
      const m = /Unsupported filter: (\d+)/.exec((e as Error).message);
      if (m) throw new Error(`PNG: bad filter type ${m[1]}`);
      throw e;
    }
    palette = png.palette;
    transparency = png.transparency;
    if (depth < 8) {
      const packed = png.data as Uint8Array;
      const lineBytes = Math.ceil((width * channels * depth) / 8);
      const out = new Uint16Array(width * height * channels);
      for (let y = 0; y < height; y++)
        unpackRow(
          packed.subarray(y * lineBytes, (y + 1) * lineBytes),
          width * channels,
          depth,
          out,
          y * width * channels,
        );
      samples = out;
    } else samples = png.data as Uint16Array | Uint8Array;
  }

  const data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const s = i * channels;
    let r: number, g: number, b: number, a: number;
    if (colorType === 3) {
      const e = palette?.[samples[s]!] ?? [0, 0, 0, 255];
      [r, g, b, a] = [e[0]!, e[1]!, e[2]!, e[3] ?? 255];
    } else if (colorType === 0 || colorType === 4) {
      r = g = b = scaleSample(samples[s]!, depth);
      a =
        colorType === 4
          ? scaleSample(samples[s + 1]!, depth)
          : transparency && samples[s] === transparency[0]
            ? 0
            : 255;
    } else {
      r = scaleSample(samples[s]!, depth);
      g = scaleSample(samples[s + 1]!, depth);
      b = scaleSample(samples[s + 2]!, depth);
      a =
        colorType === 6
          ? scaleSample(samples[s + 3]!, depth)
          : transparency &&
              samples[s] === transparency[0] &&
              samples[s + 1] === transparency[1] &&
              samples[s + 2] === transparency[2]
            ? 0
            : 255;
    }
    data.set([r, g, b, a], 4 * i);
  }
  return { width, height, data };
}

/** PNG or JPEG by their signatures. */
export function decodeImage(bytes: Uint8Array): DecodedImage {
  if (isPng(bytes)) return decodePng(bytes);
  if (isJpeg(bytes)) {
    const j = jpeg.decode(bytes, { useTArray: true, formatAsRGBA: true, maxMemoryUsageInMB: 512 });
    return { width: j.width, height: j.height, data: j.data as Uint8Array };
  }
  throw new Error('Unsupported image format (expected JPEG or PNG)');
}

/** 8-bit RGB (3 channels) or RGBA (4) as PNG: filter 1 on every row, zlib level 6, CRC-32 chunks. */
export function encodePng(image: { width: number; height: number; data: Uint8Array; channels?: 3 | 4 }): Uint8Array {
  const ch = image.channels ?? 4;
  const { width, height } = image;
  const stride = width * ch;
  const raw = new Uint8Array(height * (stride + 1));
  for (let y = 0; y < height; y++) {
    const row = image.data.subarray(y * stride, (y + 1) * stride);
    const o = y * (stride + 1);
    raw[o] = 1;
    for (let i = 0; i < stride; i++) raw[o + 1 + i] = (row[i]! - (i >= ch ? row[i - ch]! : 0)) & 255;
  }
  const ihdr = new Uint8Array(13);
  const v = new DataView(ihdr.buffer);
  v.setUint32(0, width);
  v.setUint32(4, height);
  ihdr.set([8, ch === 4 ? 6 : 2, 0, 0, 0], 8);
  const chunk = (type: string, data: Uint8Array) => {
    const c = new Uint8Array(12 + data.length);
    const cv = new DataView(c.buffer);
    cv.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) c[4 + i] = type.charCodeAt(i);
    c.set(data, 8);
    cv.setUint32(8 + data.length, crc32(c.subarray(4, 8 + data.length)));
    return c;
  };
  return concatBytes([
    Uint8Array.from(PNG_SIGNATURE),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlibSync(raw, { level: 6 })),
    chunk('IEND', new Uint8Array(0)),
  ]);
}

// ---- Preparation ---------------------------------------------------------------------------------

/** A picture as a blob stores it: column-major RGB, `height` pixels per column. */
export interface PreparedPicture {
  width: number;
  height: number;
  flags: number;
  rgb: Uint8Array;
}

/** The side of the square a polar picture is prepared as. */
export function polarPictureSide(pxLen: number, innerRatio: number): number {
  const r = Math.min(0.95, Math.max(0, innerRatio));
  return Math.min(512, Math.max(8, Math.round((2 * pxLen) / Math.max(0.05, 1 - r))));
}

const threshold = (rgb: Uint8Array, t: number) => {
  if (t <= 0) return;
  for (let i = 0; i < rgb.length; i += 3)
    if (rgb[i]! < t && rgb[i + 1]! < t && rgb[i + 2]! < t) rgb[i] = rgb[i + 1] = rgb[i + 2] = 0;
};

/** Premultiplied channel k (0..2) of pixel (x, y). */
const pm = (img: DecodedImage, x: number, y: number, k: number) => {
  const o = 4 * (y * img.width + x);
  return (img.data[o + k]! * img.data[o + 3]!) / 255;
};

/** One column per image column and `n` rows: cropped (or flipped) when fit is crop or the height is `n`, else rows averaged. */
export function preparePicture(
  pic: Pick<Picture, 'fit' | 'flipVertical' | 'blackThreshold'>,
  img: DecodedImage,
  n: number,
): PreparedPicture {
  if (img.width > 65535) throw new Error(`Picture too wide (${img.width} columns, max 65535)`);
  const w = img.width;
  const h = img.height;
  const rgb = new Uint8Array(w * n * 3);
  const direct = pic.fit === 'crop' || h === n;
  for (let x = 0; x < w; x++) {
    for (let r = 0; r < n; r++) {
      const o = (x * n + r) * 3;
      if (direct) {
        if (r >= h) continue;
        const y = pic.flipVertical ? h - 1 - r : r;
        for (let k = 0; k < 3; k++) rgb[o + k] = Math.round(pm(img, x, y, k));
      } else {
        // Output row r covers image rows [r·h/n, (r+1)·h/n).
        const y0 = (r * h) / n;
        const y1 = ((r + 1) * h) / n;
        const acc = [0, 0, 0];
        for (let y = Math.floor(y0); y < Math.min(h, Math.ceil(y1)); y++) {
          const wgt = Math.min(y1, y + 1) - Math.max(y0, y);
          const sy = pic.flipVertical ? h - 1 - y : y;
          for (let k = 0; k < 3; k++) acc[k]! += pm(img, x, sy, k) * wgt;
        }
        for (let k = 0; k < 3; k++) rgb[o + k] = Math.round(acc[k]! / (y1 - y0));
      }
    }
  }
  threshold(rgb, pic.blackThreshold);
  return { width: w, height: n, flags: 0, rgb };
}

/** A square of `side` pixels for polar drawing: the whole image (stretch) or its centred largest square (crop), area-averaged. */
export function preparePolarPicture(
  pic: Pick<Picture, 'fit' | 'blackThreshold'>,
  img: DecodedImage,
  side: number,
): PreparedPicture {
  let sx0 = 0;
  let sy0 = 0;
  let sw = img.width;
  let sh = img.height;
  if (pic.fit === 'crop') {
    const s = Math.min(sw, sh);
    sx0 = (sw - s) / 2;
    sy0 = (sh - s) / 2;
    sw = sh = s;
  }
  const rgb = new Uint8Array(side * side * 3);
  for (let c = 0; c < side; c++) {
    const x0 = sx0 + (c * sw) / side;
    const x1 = sx0 + ((c + 1) * sw) / side;
    for (let r = 0; r < side; r++) {
      const y0 = sy0 + (r * sh) / side;
      const y1 = sy0 + ((r + 1) * sh) / side;
      const acc = [0, 0, 0];
      for (let y = Math.floor(y0); y < Math.ceil(y1); y++) {
        const wy = Math.min(y1, y + 1) - Math.max(y0, y);
        for (let x = Math.floor(x0); x < Math.ceil(x1); x++) {
          const wx = Math.min(x1, x + 1) - Math.max(x0, x);
          for (let k = 0; k < 3; k++) acc[k]! += pm(img, x, y, k) * wx * wy;
        }
      }
      const area = (x1 - x0) * (y1 - y0);
      const o = (c * side + r) * 3;
      for (let k = 0; k < 3; k++) rgb[o + k] = Math.round(acc[k]! / area);
    }
  }
  threshold(rgb, pic.blackThreshold);
  return { width: side, height: side, flags: 1, rgb };
}
