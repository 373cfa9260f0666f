// The render engine's hue wheel in the page: 8-bit hue, saturation and value to 8-bit RGB with the
// engine's own integer arithmetic, so that a colour the page computes is the colour a prop shows.
// The hue wheel has eight 32-step sections with the rainbow breakpoints (yellow is 171/170/0);
// saturation blends toward white and value scales, both with the engine's squared dimming.

const u8 = (x: number): number => x & 0xff;

/** Hue, saturation and value (each 0..255; other numbers are taken modulo 256) to [r, g, b]. */
export function hsvToRgb(hue: number, sat: number, val: number): [number, number, number] {
  const h = u8(hue);
  const s = u8(sat);
  const v = u8(val);
  const offset = h & 31;
  const third = (offset * 688) >>> 8;
  const twothirds = (offset * 171) >>> 5;
  let r: number;
  let g: number;
  let b: number;
  switch (h >>> 5) {
    case 0:
      [r, g, b] = [255 - third, third, 0];
      break;
    case 1:
      [r, g, b] = [171, 85 + third, 0];
      break;
    case 2:
      [r, g, b] = [171 - twothirds, 170 + third, 0];
      break;
    case 3:
      [r, g, b] = [0, 255 - third, third];
      break;
    case 4:
      [r, g, b] = [0, 171 - twothirds, 85 + twothirds];
      break;
    case 5:
      [r, g, b] = [third, 0, 255 - third];
      break;
    case 6:
      [r, g, b] = [85 + third, 0, 171 - third];
      break;
    default:
      [r, g, b] = [170 + third, 0, 85 - third];
      break;
  }
  r = u8(r);
  g = u8(g);
  b = u8(b);
  if (s !== 255) {
    if (s === 0) {
      r = g = b = 255;
    } else {
      const desat = (((255 - s) * (255 - s)) >>> 8) + 1;
      const k = 255 - desat;
      r = u8((((k + 1) * r) >>> 8) + desat);
      g = u8((((k + 1) * g) >>> 8) + desat);
      b = u8((((k + 1) * b) >>> 8) + desat);
    }
  }
  if (v !== 255) {
    const v2 = ((v * v) >>> 8) + (v !== 0 ? 1 : 0);
    if (v2 === 0) return [0, 0, 0];
    r = ((v2 + 1) * r) >>> 8;
    g = ((v2 + 1) * g) >>> 8;
    b = ((v2 + 1) * b) >>> 8;
  }
  return [r, g, b];
}
