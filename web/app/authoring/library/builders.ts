// Pixel builders of the built-in patterns: a solid run, equal blocks, a repeated sequence, an
// interpolated gradient and the engine's hue wheel.
import { hsvToRgb } from '../color/hsv';

const hex2 = (n: number) => n.toString(16).padStart(2, '0');
export const rgbHex = ([r, g, b]: readonly number[]) => `#${hex2(r!)}${hex2(g!)}${hex2(b!)}`;
const channels = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

export const solidPixels = (n: number, color: string) => Array.from({ length: n }, () => color);

/** n pixels in k equal blocks: pixel i shows colour ⌊i·k/n⌋. */
export const blockPixels = (n: number, colors: readonly string[]) =>
  Array.from({ length: n }, (_, i) => colors[Math.floor((i * colors.length) / n)]!);

/** The sequence repeated until n pixels are filled. */
export const repeatPixels = (n: number, seq: readonly string[]) =>
  Array.from({ length: n }, (_, i) => seq[i % seq.length]!);

/** n pixels from the first colour to the last through the others, each channel rounded. */
export function gradientPixels(n: number, colors: readonly string[]): string[] {
  const rgb = colors.map(channels);
  if (rgb.length === 1 || n === 1) return solidPixels(n, rgbHex(rgb[0]!));
  const segs = rgb.length - 1;
  return Array.from({ length: n }, (_, i) => {
    const x = (i / (n - 1)) * segs;
    const j = Math.min(segs - 1, Math.floor(x));
    const f = x - j;
    const a = rgb[j]!;
    const b = rgb[j + 1]!;
    return rgbHex(a.map((c, k) => Math.round(c + (b[k]! - c) * f)));
  });
}

/** n pixels around the hue wheel `cycles` times, at the given saturation and value. */
export function rainbowPixels(n: number, cycles = 1, sat = 255, val = 255): string[] {
  return Array.from({ length: n }, (_, i) => rgbHex(hsvToRgb(Math.floor((i * 256 * cycles) / n) & 255, sat, val)));
}
