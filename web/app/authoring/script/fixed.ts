// Exact integer arithmetic of the script machine in JavaScript numbers. Every intermediate stays an
// integer below 2^53 in magnitude, so doubles hold it exactly; 32-bit operators (|, &, >>, Math.imul)
// only ever see values that are already 32-bit, and divisions by powers of two are floors of exact
// quotients.

export const I32_MAX = 0x7fffffff;
export const I32_MIN = -0x80000000;

/** An exact integer saturated to the i32 range. */
export function sat32(v: number): number {
  return v > I32_MAX ? I32_MAX : v < I32_MIN ? I32_MIN : v;
}

/** ⌊v / 65536⌋ of an exact integer (|v| < 2^53). */
export function floor16(v: number): number {
  return Math.floor(v / 65536);
}

/** (a × b) >> 16, saturated: the Q16 product. Both halves stay below 2^48. */
export function q16Mul(a: number, b: number): number {
  return sat32((a >> 16) * b + floor16((a & 0xffff) * b));
}

/** (a × 65536) / b truncated toward zero, saturated; 0 when b is 0. The floating quotient is corrected. */
export function q16Div(a: number, b: number): number {
  if (b === 0) return 0;
  const n = Math.abs(a) * 65536; // below 2^48
  const d = Math.abs(b);
  let q = Math.floor(n / d);
  const r = n - q * d; // q × d is within d of n, so below 2^49
  if (r < 0) q -= 1;
  else if (r >= d) q += 1;
  return sat32(a < 0 !== b < 0 ? -q : q);
}

/** a − b × ⌊a / b⌋: the remainder with the sign of b; 0 when b is 0. */
export function q16Mod(a: number, b: number): number {
  if (b === 0) return 0;
  let r = a % b;
  if (r !== 0 && r < 0 !== b < 0) r += b;
  return r | 0; // −0 (INT32_MIN mod −1) becomes 0
}

/** ⌊√(x × 65536)⌋ for x > 0, else 0. The floating estimate is corrected to the exact root. */
export function q16Sqrt(x: number): number {
  if (x <= 0) return 0;
  const n = x * 65536; // below 2^47
  let r = Math.floor(Math.sqrt(n));
  while (r * r > n) r -= 1;
  while ((r + 1) * (r + 1) <= n) r += 1;
  return r;
}

/** Smoothstep of clamp(x, 0, 1) in Q16: 3u² − 2u³, 1.0 maps to exactly 1.0. */
export function q16Smooth(x: number): number {
  const u = x < 0 ? 0 : x > 65536 ? 65536 : x;
  return floor16(floor16(u * u) * (98304 - u) * 2);
}

// Quarter sine wave: entry k = round(32767 × sin(k × π / 512)), k = 0..256.
const SINE_QUARTER = new Int32Array([
  0, 201, 402, 603, 804, 1005, 1206, 1407, 1608, 1809, 2009, 2210, 2410, 2611, 2811, 3012, 3212, 3412, 3612, 3811, 4011,
  4210, 4410, 4609, 4808, 5007, 5205, 5404, 5602, 5800, 5998, 6195, 6393, 6590, 6786, 6983, 7179, 7375, 7571, 7767,
  7962, 8157, 8351, 8545, 8739, 8933, 9126, 9319, 9512, 9704, 9896, 10087, 10278, 10469, 10659, 10849, 11039, 11228,
  11417, 11605, 11793, 11980, 12167, 12353, 12539, 12725, 12910, 13094, 13279, 13462, 13645, 13828, 14010, 14191, 14372,
  14553, 14732, 14912, 15090, 15269, 15446, 15623, 15800, 15976, 16151, 16325, 16499, 16673, 16846, 17018, 17189, 17360,
  17530, 17700, 17869, 18037, 18204, 18371, 18537, 18703, 18868, 19032, 19195, 19357, 19519, 19680, 19841, 20000, 20159,
  20317, 20475, 20631, 20787, 20942, 21096, 21250, 21403, 21554, 21705, 21856, 22005, 22154, 22301, 22448, 22594, 22739,
  22884, 23027, 23170, 23311, 23452, 23592, 23731, 23870, 24007, 24143, 24279, 24413, 24547, 24680, 24811, 24942, 25072,
  25201, 25329, 25456, 25582, 25708, 25832, 25955, 26077, 26198, 26319, 26438, 26556, 26674, 26790, 26905, 27019, 27133,
  27245, 27356, 27466, 27575, 27683, 27790, 27896, 28001, 28105, 28208, 28310, 28411, 28510, 28609, 28706, 28803, 28898,
  28992, 29085, 29177, 29268, 29358, 29447, 29534, 29621, 29706, 29791, 29874, 29956, 30037, 30117, 30195, 30273, 30349,
  30424, 30498, 30571, 30643, 30714, 30783, 30852, 30919, 30985, 31050, 31113, 31176, 31237, 31297, 31356, 31414, 31470,
  31526, 31580, 31633, 31685, 31736, 31785, 31833, 31880, 31926, 31971, 32014, 32057, 32098, 32137, 32176, 32213, 32250,
  32285, 32318, 32351, 32382, 32412, 32441, 32469, 32495, 32521, 32545, 32567, 32589, 32609, 32628, 32646, 32663, 32678,
  32692, 32705, 32717, 32728, 32737, 32745, 32752, 32757, 32761, 32765, 32766, 32767,
]);

/** Q15 sine (−32767..32767) of the 16-bit turn a & 0xFFFF, interpolated between table entries. */
export function sin16(a: number): number {
  const angle = a & 0xffff;
  let q = angle & 0x3fff;
  if ((angle & 0x4000) !== 0) q = 0x4000 - q;
  const k = q >> 6;
  const f = q & 63;
  let v = SINE_QUARTER[k]!;
  if (f !== 0) v += ((SINE_QUARTER[k + 1]! - v) * f + 32) >> 6;
  return (angle & 0x8000) !== 0 ? -v : v;
}

/** The engine's 32-bit integer hash (xor-shift and multiply, wrapping); unsigned result. */
export function hash32(x: number): number {
  x ^= x >>> 16;
  x = Math.imul(x, 0x7feb352d);
  x ^= x >>> 15;
  x = Math.imul(x, 0x846ca68b);
  x ^= x >>> 16;
  return x >>> 0;
}

/** Hash of a seed and two coordinates (each taken modulo 2^32). */
export function hash3(s: number, x: number, y: number): number {
  return hash32(hash32(hash32(s ^ 0x9e3779b9) ^ x ^ 0x85ebca6b) ^ y ^ 0xc2b2ae35);
}

function smoothFrac(u: number): number {
  const uu = u & 0xffff;
  return floor16(floor16(uu * uu) * (98304 - uu) * 2);
}

/** Value noise at Q16.16 coordinates (i32 x, y): the cell's corner hashes blended with smoothstep; 0..65535. */
export function noise2(x: number, y: number, seed: number): number {
  const xi = x >> 16;
  const yi = y >> 16;
  const corner = (i: number, j: number) => hash3(seed, (xi + i) | 0, (yi + j) | 0) >>> 16;
  const c00 = corner(0, 0);
  const c10 = corner(1, 0);
  const c01 = corner(0, 1);
  const c11 = corner(1, 1);
  const sx = smoothFrac(x);
  const sy = smoothFrac(y);
  const a = (c00 + floor16((c10 - c00) * sx)) & 0xffff;
  const b = (c01 + floor16((c11 - c01) * sx)) & 0xffff;
  return (a + floor16((b - a) * sy)) & 0xffff;
}
