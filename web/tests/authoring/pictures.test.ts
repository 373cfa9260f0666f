// @vitest-environment node
// The picture decoders against ImageMagick (every PNG colour type and depth, Adam7, palettes with
// tRNS; baseline and progressive JPEG), our PNG encoder read back by identify and by ourselves, the
// decoder's error texts, and picture preparation (stretch averaging, crop, flip, threshold, polar).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { zlibSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import {
  decodeImage,
  decodePng,
  encodePng,
  polarPictureSide,
  preparePicture,
  preparePolarPicture,
  type DecodedImage,
} from '../../app/authoring/compiler/pictures';
import { crc32 } from '../../app/authoring/hash';

// Debian's ImageMagick itself, not a wrapper earlier on PATH.
const CONVERT = '/usr/bin/convert';
const IDENTIFY = '/usr/bin/identify';
const dir = mkdtempSync(join(tmpdir(), 'pictures-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const W = 13;
const H = 7;
/** A source image with smooth and sharp changes and a transparent region. */
function source(): Uint8Array {
  const d = new Uint8Array(W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++)
      d.set(
        [(x * 19) & 255, (y * 37) & 255, (x * y * 11) & 255, x < 4 && y < 2 ? 0 : x === 12 ? 128 : 255],
        4 * (y * W + x),
      );
  return d;
}
const srcRaw = join(dir, 'src.rgba');
writeFileSync(srcRaw, source());
// Grey sources at 16 bits (ImageMagick keeps grey made from colour as linear at 16 bits and reads
// it back converted, so grey files are made from grey samples).
const grey16 = join(dir, 'grey16.gray');
writeFileSync(
  grey16,
  Uint8Array.from({ length: W * H * 2 }, (_, i) => (i % 2 ? i * 89 : i * 37) & 255),
);
const greyA16 = join(dir, 'greya16.rgba');
writeFileSync(
  greyA16,
  Uint8Array.from({ length: W * H * 8 }, (_, i) => {
    const px = i >> 3;
    const k = (i >> 1) % 4;
    return k === 3 ? (px % 5 === 0 ? 0 : 255 - px) : i % 2 ? (px * 71) & 255 : (px * 29) & 255;
  }),
);
const SRC = ['-size', `${W}x${H}`, '-depth', '8', `rgba:${srcRaw}`];
const GREY = ['-endian', 'MSB', '-size', `${W}x${H}`, '-depth', '16', `gray:${grey16}`];
const GREY_A = ['-endian', 'MSB', '-size', `${W}x${H}`, '-depth', '16', `rgba:${greyA16}`];

const magick = (args: string[]) => execFileSync(CONVERT, args, { maxBuffer: 1 << 26 });
/**
 * ImageMagick's RGBA samples of a file at 16 bits, brought to 8 bits by rounding (its own `-depth 8`
 * truncates 16-bit samples; the decoder rounds, as the PNG format recommends).
 */
function imPixels(file: string): Uint8Array {
  const b = magick([file, '-endian', 'MSB', '-depth', '16', 'rgba:-']);
  const out = new Uint8Array(b.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = Math.round(((b[2 * i]! << 8) | b[2 * i + 1]!) / 257);
  return out;
}

describe('PNG decoding against ImageMagick', { timeout: 60_000 }, () => {
  const variants: [string, string[], number, number, string[]?][] = [
    // name, convert options, expected colour type, bit depth, source (default: the colour source)
    [
      'gray1',
      ['-threshold', '50%', '-depth', '1', '-define', 'png:color-type=0', '-define', 'png:bit-depth=1'],
      0,
      1,
      GREY,
    ],
    [
      'gray2',
      ['-type', 'Grayscale', '-depth', '2', '-define', 'png:color-type=0', '-define', 'png:bit-depth=2'],
      0,
      2,
      GREY,
    ],
    [
      'gray4',
      ['-type', 'Grayscale', '-depth', '4', '-define', 'png:color-type=0', '-define', 'png:bit-depth=4'],
      0,
      4,
      GREY,
    ],
    [
      'gray8',
      ['-type', 'Grayscale', '-depth', '8', '-define', 'png:color-type=0', '-define', 'png:bit-depth=8'],
      0,
      8,
      GREY,
    ],
    ['gray16', ['-type', 'Grayscale', '-define', 'png:color-type=0', '-define', 'png:bit-depth=16'], 0, 16, GREY],
    ['rgb8', ['-alpha', 'off', '-define', 'png:color-type=2', '-define', 'png:bit-depth=8'], 2, 8],
    ['rgb16', ['-alpha', 'off', '-depth', '16', '-define', 'png:color-type=2', '-define', 'png:bit-depth=16'], 2, 16],
    [
      'graya8',
      ['-type', 'GrayscaleAlpha', '-depth', '8', '-define', 'png:color-type=4', '-define', 'png:bit-depth=8'],
      4,
      8,
      GREY_A,
    ],
    [
      'graya16',
      ['-type', 'GrayscaleAlpha', '-define', 'png:color-type=4', '-define', 'png:bit-depth=16'],
      4,
      16,
      GREY_A,
    ],
    ['rgba8', ['-define', 'png:color-type=6', '-define', 'png:bit-depth=8'], 6, 8],
    ['rgba16', ['-depth', '16', '-define', 'png:color-type=6', '-define', 'png:bit-depth=16'], 6, 16],
    [
      'pal1',
      ['-alpha', 'off', '+dither', '-colors', '2', '-type', 'Palette', '-define', 'png:exclude-chunk=bKGD'],
      3,
      1,
    ],
    [
      'pal2',
      ['-alpha', 'off', '+dither', '-colors', '4', '-type', 'Palette', '-define', 'png:exclude-chunk=bKGD'],
      3,
      2,
    ],
    [
      'pal4',
      ['-alpha', 'off', '+dither', '-colors', '16', '-type', 'Palette', '-define', 'png:exclude-chunk=bKGD'],
      3,
      4,
    ],
    ['pal8trns', ['-channel', 'A', '-threshold', '50%', '+channel', '-colors', '40', 'PNG8:'], 3, 8],
  ];
  for (const interlace of ['None', 'PNG']) {
    it(`decodes every colour type and depth to ImageMagick's pixels (interlace ${interlace})`, () => {
      const seen: string[] = [];
      for (const [name, opts, type, depth, src] of variants) {
        const out = join(dir, `${name}-${interlace}.png`);
        const target = opts[opts.length - 1] === 'PNG8:' ? `PNG8:${out}` : out;
        magick([...(src ?? SRC), ...opts.filter((o) => o !== 'PNG8:'), '-interlace', interlace, target]);
        const bytes = new Uint8Array(readFileSync(out));
        expect([bytes[25], bytes[24], bytes[28]], `${name} ${interlace}: colour type, depth, interlace`).toEqual([
          type,
          depth,
          interlace === 'PNG' ? 1 : 0,
        ]);
        if (name === 'pal8trns') expect(Buffer.from(bytes).includes(Buffer.from('tRNS')), name).toBe(true);
        const ours = decodePng(bytes);
        expect([ours.width, ours.height]).toEqual([W, H]);
        expect(Array.from(ours.data), `${name} ${interlace}`).toEqual(Array.from(imPixels(out)));
        seen.push(name);
      }
      expect(seen.length).toBe(variants.length);
    });
  }

  it('reads a grey and an RGB transparent colour (tRNS) as alpha 0', () => {
    const out = join(dir, 'rgb-trns.png');
    magick([
      '-size',
      `${W}x${H}`,
      '-depth',
      '8',
      `rgba:${srcRaw}`,
      '-background',
      '#000000',
      '-alpha',
      'remove',
      '-transparent',
      '#000000',
      '-define',
      'png:color-type=2',
      out,
    ]);
    const bytes = new Uint8Array(readFileSync(out));
    expect(bytes[25]).toBe(2);
    const ours = decodePng(bytes);
    const im = imPixels(out);
    expect(Array.from(ours.data.filter((_, i) => i % 4 === 3))).toEqual(Array.from(im.filter((_, i) => i % 4 === 3)));
    expect(ours.data[3]).toBe(0);
  });
});

describe('JPEG decoding against ImageMagick', { timeout: 60_000 }, () => {
  for (const [name, opts] of [
    ['baseline', []],
    ['progressive', ['-interlace', 'JPEG']],
  ] as const) {
    it(`decodes a ${name} JPEG within one level`, () => {
      const out = join(dir, `${name}.jpg`);
      magick(['-size', `${W * 3}x${H * 3}`, 'gradient:red-blue', '-quality', '92', ...opts, out]);
      const bytes = new Uint8Array(readFileSync(out));
      const ours = decodeImage(bytes);
      const im = imPixels(out);
      let worst = 0;
      for (let i = 0; i < im.length; i++) worst = Math.max(worst, Math.abs(im[i]! - ours.data[i]!));
      expect(worst).toBeLessThanOrEqual(1);
    });
  }
});

describe('our PNG encoder', { timeout: 60_000 }, () => {
  it('writes files identify accepts and that decode back equal, by us and by ImageMagick', () => {
    const rgba = { width: W, height: H, data: source(), channels: 4 as const };
    const rgb = { width: W, height: H, data: source().filter((_, i) => i % 4 !== 3), channels: 3 as const };
    for (const [name, img] of [
      ['rgba', rgba],
      ['rgb', rgb],
    ] as const) {
      const png = encodePng(img);
      const f = join(dir, `ours-${name}.png`);
      writeFileSync(f, png);
      expect(execFileSync(IDENTIFY, [f]).toString()).toMatch(new RegExp(`PNG ${W}x${H}`));
      const back = decodePng(png);
      const want =
        name === 'rgba'
          ? source()
          : new Uint8Array(W * H * 4).map((_, i) => (i % 4 === 3 ? 255 : rgb.data[(i >> 2) * 3 + (i % 4)]!));
      expect(Array.from(back.data)).toEqual(Array.from(want));
      expect(Array.from(imPixels(f))).toEqual(Array.from(want));
      // Filter 1 on every row.
      const idat = png.indexOf(0x49, 33);
      expect(String.fromCharCode(...png.subarray(idat, idat + 4))).toBe('IDAT');
    }
  });
});

describe('decoder errors', () => {
  const chunk = (type: string, data: Uint8Array) => {
    const c = new Uint8Array(12 + data.length);
    new DataView(c.buffer).setUint32(0, data.length);
    for (let i = 0; i < 4; i++) c[4 + i] = type.charCodeAt(i);
    c.set(data, 8);
    new DataView(c.buffer).setUint32(8 + data.length, crc32(c.subarray(4, 8 + data.length)));
    return c;
  };
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const png = (colorType: number, rows: number[][]) => {
    const ihdr = new Uint8Array(13);
    new DataView(ihdr.buffer).setUint32(0, 1);
    new DataView(ihdr.buffer).setUint32(4, rows.length);
    ihdr.set([8, colorType, 0, 0, 0], 8);
    return Uint8Array.from([
      ...sig,
      ...chunk('IHDR', ihdr),
      ...chunk('IDAT', zlibSync(Uint8Array.from(rows.flat()))),
      ...chunk('IEND', new Uint8Array(0)),
    ]);
  };
  it('gives each text', () => {
    const cases: [Uint8Array, string][] = [
      [Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9]), 'Not a PNG file'],
      [Uint8Array.from([...sig, ...chunk('tEXt', new Uint8Array(3))]), 'PNG: missing IHDR'],
      [png(5, [[0, 1]]), 'PNG: unsupported colour type 5'],
      [
        png(0, [
          [0, 1],
          [7, 1],
        ]),
        'PNG: bad filter type 7',
      ],
    ];
    for (const [bytes, text] of cases) expect(() => decodePng(bytes), text).toThrow(text);
    expect(() => decodeImage(new Uint8Array(20))).toThrow('Unsupported image format (expected JPEG or PNG)');
    expect(
      decodePng(
        png(0, [
          [0, 9],
          [2, 1],
        ]),
      ).data.subarray(4, 8),
    ).toEqual(Uint8Array.of(10, 10, 10, 255));
  });
});

describe('preparePicture', () => {
  // One column, rows of grey levels; alpha 255 unless given.
  const column = (levels: number[], alpha: number[] = []): DecodedImage => ({
    width: 1,
    height: levels.length,
    data: Uint8Array.from(levels.flatMap((v, i) => [v, v, v, alpha[i] ?? 255])),
  });
  const rows = (p: { rgb: Uint8Array }) => Array.from(p.rgb.filter((_, i) => i % 3 === 0));
  const pic = { fit: 'stretch' as const, flipVertical: false, blackThreshold: 0 };
  it('averages covered rows weighted by the covered fraction when stretching', () => {
    expect(rows(preparePicture(pic, column([0, 30, 60, 90]), 2))).toEqual([15, 75]);
    expect(rows(preparePicture(pic, column([0, 90, 30]), 2))).toEqual([30, 50]); // (0 + 90/2)/1.5, (90/2 + 30)/1.5
    expect(rows(preparePicture(pic, column([100, 200]), 4))).toEqual([100, 100, 200, 200]);
  });
  it('crops, flips, premultiplies and thresholds', () => {
    expect(rows(preparePicture({ ...pic, fit: 'crop' }, column([10, 20, 30]), 5))).toEqual([10, 20, 30, 0, 0]);
    expect(rows(preparePicture({ ...pic, fit: 'crop', flipVertical: true }, column([10, 20, 30]), 2))).toEqual([
      30, 20,
    ]);
    expect(rows(preparePicture({ ...pic, flipVertical: true }, column([10, 20, 30]), 3))).toEqual([30, 20, 10]);
    expect(rows(preparePicture(pic, column([200, 200], [255, 51]), 2))).toEqual([200, 40]);
    expect(rows(preparePicture({ ...pic, blackThreshold: 25 }, column([24, 25, 30]), 3))).toEqual([0, 25, 30]);
    expect(() => preparePicture(pic, { width: 65536, height: 1, data: new Uint8Array(65536 * 4) }, 1)).toThrow(
      'Picture too wide (65536 columns, max 65535)',
    );
  });
  it('sizes and fills polar squares', () => {
    expect([
      polarPictureSide(2, 0),
      polarPictureSide(72, 0),
      polarPictureSide(72, 0.5),
      polarPictureSide(72, 2),
      polarPictureSide(4000, 0),
    ]).toEqual([8, 144, 288, 512, 512]);
    const img: DecodedImage = {
      width: 4,
      height: 2,
      data: Uint8Array.from({ length: 32 }, (_, i) => (i % 4 === 3 ? 255 : i < 16 ? 0 : 200)),
    };
    const cropped = preparePolarPicture({ fit: 'crop', blackThreshold: 0 }, img, 2);
    expect([cropped.width, cropped.height, cropped.flags]).toEqual([2, 2, 1]);
    expect(rows(cropped)).toEqual([0, 200, 0, 200]);
    const stretched = preparePolarPicture({ fit: 'stretch', blackThreshold: 0 }, img, 1);
    expect(rows(stretched)).toEqual([100]);
  });
});
