// Pictures for visual poi, drawn on black: text in the built-in font, a heart, a star, a rainbow
// wave and countdown numbers, and the PNG bytes of a picture.
import { encodePng } from '../compiler/pictures';
import { FONT_CHARS, glyphCell } from './font';

export { FONT_CHARS };

/** An RGBA image, row by row from the top. */
export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8Array;
}

type Rgb = [number, number, number];

const blank = (width: number, height: number): RgbaImage => {
  const data = new Uint8Array(width * height * 4);
  for (let i = 3; i < data.length; i += 4) data[i] = 255;
  return { width, height, data };
};

const put = (img: RgbaImage, x: number, y: number, [r, g, b]: Rgb) => {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  const i = (y * img.width + x) * 4;
  img.data[i] = Math.max(0, Math.min(255, Math.round(r)));
  img.data[i + 1] = Math.max(0, Math.min(255, Math.round(g)));
  img.data[i + 2] = Math.max(0, Math.min(255, Math.round(b)));
};

/** Hue, saturation and value in 0..1 (the hue wraps) to 8-bit RGB. */
export function hsv(h: number, s = 1, v = 1): Rgb {
  const hh = ((h % 1) + 1) % 1;
  const i = Math.floor(hh * 6);
  const f = hh * 6 - i;
  const p = v * (1 - s);
  const q = v * (1 - f * s);
  const t = v * (1 - (1 - f) * s);
  const [r, g, b] = [
    [v, t, p],
    [q, v, p],
    [p, v, t],
    [p, q, v],
    [t, p, v],
    [v, p, q],
  ][i % 6]!;
  return [Math.round(r! * 255), Math.round(g! * 255), Math.round(b! * 255)];
}

/** The text in capitals, each lit pixel coloured by its x position. */
export function renderText(
  text: string,
  height = 72,
  color: (x: number, width: number) => Rgb = (x, w) => hsv((0.85 * x) / w),
): RgbaImage {
  const chars = [...text.toUpperCase()].map((c) => (FONT_CHARS.includes(c) ? c : ' '));
  const c = Math.max(1, Math.floor((0.8 * height) / 7));
  const width = Math.max(1, chars.length * 6 * c + 4 * c);
  const img = blank(width, height);
  const top = Math.floor((height - 7 * c) / 2);
  chars.forEach((ch, n) => {
    for (let row = 0; row < 7; row++)
      for (let col = 0; col < 5; col++) {
        if (!glyphCell(ch, col, row)) continue;
        for (let dy = 0; dy < c; dy++)
          for (let dx = 0; dx < c; dx++) {
            const x = 2 * c + n * 6 * c + col * c + dx;
            put(img, x, top + row * c + dy, color(x, width));
          }
      }
  });
  return img;
}

/** Coordinates −1..1 of a pixel's centre, v pointing up. */
const uv = (x: number, y: number, w: number, h: number) => [((x + 0.5) / w) * 2 - 1, 1 - ((y + 0.5) / h) * 2] as const;

export function renderHeart(size = 72): RgbaImage {
  const img = blank(size, size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const [u, v] = uv(x, y, size, size);
      const X = 1.25 * u;
      const Y = 1.25 * v + 0.15;
      if ((X * X + Y * Y - 1) ** 3 - X * X * Y ** 3 <= 0) put(img, x, y, [255, 40 + 45 * (1 - v), 90 + 30 * (1 - v)]);
    }
  return img;
}

export function renderStar(size = 72): RgbaImage {
  const img = blank(size, size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const [u, v] = uv(x, y, size, size);
      const r = Math.hypot(u, v);
      if (r <= 0.42 + 0.5 * Math.abs(Math.cos(2.5 * Math.atan2(u, v))) ** 3)
        put(img, x, y, [255, 200 + 55 * (1 - r), 40 + 120 * (1 - r)]);
    }
  return img;
}

export function renderRainbowWave(width = 96, height = 72): RgbaImage {
  const img = blank(width, height);
  for (let x = 0; x < width; x++) {
    const yc = height / 2 + 0.3 * height * Math.sin((4 * Math.PI * x) / width);
    for (let y = Math.ceil(yc - 5); y < yc + 5; y++) put(img, x, y, hsv(x / width));
  }
  for (let i = 0; i < 12; i++) {
    const x0 = Math.round(((i + 0.5) * width) / 12) - 1;
    const y0 = i % 2 === 0 ? 6 : height - 10;
    for (let dy = 0; dy < 4; dy++) for (let dx = 0; dx < 3; dx++) put(img, x0 + dx, y0 + dy, [255, 255, 255]);
  }
  return img;
}

/** A countdown number in one colour, from blue (t 0) to red (t 1). */
export function renderCount(text: string, t: number, height = 72): RgbaImage {
  const colour = hsv(0.62 - 0.62 * Math.max(0, Math.min(1, t)));
  return renderText(text, height, () => colour);
}

/** The picture as RGB PNG bytes. */
export function toPng(img: RgbaImage): Uint8Array {
  const rgb = new Uint8Array(img.width * img.height * 3);
  for (let i = 0, j = 0; i < img.data.length; i += 4, j += 3) {
    rgb[j] = img.data[i]!;
    rgb[j + 1] = img.data[i + 1]!;
    rgb[j + 2] = img.data[i + 2]!;
  }
  return encodePng({ width: img.width, height: img.height, data: rgb, channels: 3 });
}
