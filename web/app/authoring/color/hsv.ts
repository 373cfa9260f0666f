// HSV to RGB as the render engine converts it (lf_hsv_to_rgb): hue 0..255 in eight sections of 32
// with the rainbow's balanced sections, a squared saturation curve and a squared value curve. 8-bit
// in, 8-bit out, the same integer arithmetic, so the page's colours equal the props' exactly.

export function hsvToRgb(hue: number, sat: number, val: number): [number, number, number] {
  const h = hue & 255;
  const s = sat & 255;
  const v = val & 255;
  const offset = h & 31;
  const third = (offset * 688) >> 8;
  const twothirds = (offset * 171) >> 5;
  let r: number;
  let g: number;
  let b: number;
  switch (h >> 5) {
    case 0:
      r = 255 - third;
      g = third;
      b = 0;
      break;
    case 1:
      r = 171;
      g = 85 + third;
      b = 0;
      break;
    case 2:
      r = 171 - twothirds;
      g = 170 + third;
      b = 0;
      break;
    case 3:
      r = 0;
      g = 255 - third;
      b = third;
      break;
    case 4:
      r = 0;
      g = 171 - twothirds;
      b = 85 + twothirds;
      break;
    case 5:
      r = third;
      g = 0;
      b = 255 - third;
      break;
    case 6:
      r = 85 + third;
      g = 0;
      b = 171 - third;
      break;
    default:
      r = 170 + third;
      g = 0;
      b = 85 - third;
      break;
  }
  // 8-bit wrapping, as the engine's unsigned channels wrap.
  r &= 255;
  g &= 255;
  b &= 255;
  if (s !== 255) {
    if (s === 0) {
      r = g = b = 255;
    } else {
      const desat = (((255 - s) * (255 - s)) >> 8) + 1;
      const k = 255 - desat;
      r = ((((k + 1) * r) >> 8) + desat) & 255;
      g = ((((k + 1) * g) >> 8) + desat) & 255;
      b = ((((k + 1) * b) >> 8) + desat) & 255;
    }
  }
  if (v !== 255) {
    const v2 = ((v * v) >> 8) + (v !== 0 ? 1 : 0);
    if (v2 === 0) return [0, 0, 0];
    r = ((v2 + 1) * r) >> 8;
    g = ((v2 + 1) * g) >> 8;
    b = ((v2 + 1) * b) >> 8;
  }
  return [r, g, b];
}
