// A still drawing of a profile on a 2D canvas: its body outlines and its LEDs as soft glows, seen
// from the front, the side, the top or at an angle. The geometry (projection, outlines, fit) is
// kept apart from the drawing.
import { propGeometry, type BodyShape, type PropGeometry, type V3 } from '../../../app/explore/geometry/propGeometry';
import { applyPoint, planeBasis } from '../../../app/explore/geometry/vec';
import type { PropProfile } from '../../../app/authoring/props/profile';
import { hsvBytes } from '../../../app/explore/stage/stageMath';
import { displayTable } from './gamma';

export type ThumbnailView = 'auto' | 'front' | 'side' | 'top' | 'iso';
export type FixedView = Exclude<ThumbnailView, 'auto'>;

const ISO_TYPES = new Set(['cube', 'dragon_staff', 'chair']);
const DEG = Math.PI / 180;
const YAW = 35 * DEG;
const TILT = -25 * DEG;

export function resolveView(view: ThumbnailView, type: string): FixedView {
  return view === 'auto' ? (ISO_TYPES.has(type) ? 'iso' : 'front') : view;
}

/** A point seen in a view: (u, v) on the picture, v upwards, and its depth. */
export function project([x, y, z]: V3, view: FixedView): V3 {
  switch (view) {
    case 'front':
      return [x, y, z];
    case 'side':
      return [z, y, x];
    case 'top':
      return [x, -z, y];
    case 'iso': {
      const xr = x * Math.cos(YAW) + z * Math.sin(YAW);
      const zr = -x * Math.sin(YAW) + z * Math.cos(YAW);
      return [xr, y * Math.cos(TILT) - zr * Math.sin(TILT), y * Math.sin(TILT) + zr * Math.cos(TILT)];
    }
  }
}

export interface Outline {
  points: V3[];
  /** Line width in metres before scaling; null for a hairline. */
  radius: number | null;
  /** A fan sheet: drawn 1 px wide, closed and filled. */
  sheet: boolean;
  dark: boolean;
}

const arc = (c: V3, u: V3, v: V3, r: number, a0: number, a1: number, n: number): V3[] =>
  Array.from({ length: n }, (_, k) => {
    const a = (a0 + ((a1 - a0) * k) / (n - 1)) * DEG;
    const cs = Math.cos(a) * r;
    const sn = Math.sin(a) * r;
    return [c[0] + cs * u[0] + sn * v[0], c[1] + cs * u[1] + sn * v[1], c[2] + cs * u[2] + sn * v[2]];
  });

/** A body's outline in the prop's frame (through the body's transform). */
export function bodyOutline(b: BodyShape): Outline {
  let pts: V3[];
  let radius: number | null = null;
  switch (b.shape) {
    case 'cylinder':
    case 'capsule':
      pts = [b.p0, b.p1];
      radius = b.r;
      break;
    case 'tube_path':
      pts = b.closed && b.points.length > 0 ? [...b.points, b.points[0]!] : [...b.points];
      radius = b.r;
      break;
    case 'sphere':
      pts = arc(b.center, [1, 0, 0], [0, 1, 0], b.r, 0, 360, 17);
      radius = b.r;
      break;
    case 'box': {
      const [cx, cy, cz] = b.center;
      const [hx, hy] = [b.size[0] / 2, b.size[1] / 2];
      const z = cz - b.size[2] / 2;
      pts = [
        [cx - hx, cy - hy, z],
        [cx + hx, cy - hy, z],
        [cx + hx, cy + hy, z],
        [cx - hx, cy + hy, z],
        [cx - hx, cy - hy, z],
      ];
      break;
    }
    case 'torus': {
      const { u, v } = planeBasis(b.normal);
      pts = arc(b.center, u, v, b.R, b.a0_deg, b.a1_deg, 33);
      radius = b.r;
      break;
    }
    case 'fan_sheet': {
      const { u, v } = planeBasis(b.normal);
      pts = [b.center, ...arc(b.center, u, v, b.rOuter, b.a0_deg, b.a1_deg, 33)];
      break;
    }
  }
  return {
    points: pts.map((p) => applyPoint(b.transform, p)),
    radius,
    sheet: b.shape === 'fan_sheet',
    dark: b.material === 'black' || b.material === 'metal',
  };
}

export interface Fit {
  scale: number;
  /** Picture coordinates (u, v) to canvas pixels. */
  toCanvas(u: number, v: number): [number, number];
}

/** One scale for both axes that fits the points into W × H with 10 % margins, centred, v upwards. */
export function fitPoints(points: readonly (readonly [number, number])[], W: number, H: number): Fit {
  let [u0, u1, v0, v1] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const [u, v] of points) {
    u0 = Math.min(u0, u);
    u1 = Math.max(u1, u);
    v0 = Math.min(v0, v);
    v1 = Math.max(v1, v);
  }
  if (!points.length) [u0, u1, v0, v1] = [0, 0, 0, 0];
  const scale = Math.min((0.8 * W) / Math.max(u1 - u0, 0.001), (0.8 * H) / Math.max(v1 - v0, 0.001));
  const [uc, vc] = [(u0 + u1) / 2, (v0 + v1) / 2];
  return { scale, toCanvas: (u, v) => [W / 2 + (u - uc) * scale, H / 2 - (v - vc) * scale] };
}

export type ThumbnailColours = Uint8Array | ((i: number, n: number) => readonly [number, number, number]);

export interface ThumbnailOptions {
  view?: ThumbnailView;
  colors?: ThumbnailColours;
  showBodies?: boolean;
  background?: string;
}

export interface ThumbnailLed {
  x: number;
  y: number;
  depth: number;
  /** Display colour (after the prop's gamma and back). */
  rgb: [number, number, number];
  /** The glow's core size g; the glow reaches 3 g. */
  glow: number;
}

export interface ThumbnailLayout {
  outlines: { points: [number, number][]; width: number; sheet: boolean; stroke: string }[];
  /** Lit LEDs, farthest first. */
  leds: ThumbnailLed[];
}

const hueRamp = (i: number, n: number) => hsvBytes(i / n, 0.85, 1);

/** Everything the thumbnail draws, in canvas pixels. */
export function thumbnailLayout(
  geom: PropGeometry,
  W: number,
  H: number,
  opts: Omit<ThumbnailOptions, 'background'> = {},
): ThumbnailLayout {
  const view = resolveView(opts.view ?? 'auto', geom.type);
  const outlines = opts.showBodies === false ? [] : geom.bodies.map(bodyOutline);
  const projOutlines = outlines.map((o) => o.points.map((p) => project(p, view)));
  const leds: V3[] = [];
  for (let i = 0; i < geom.ledCount; i++)
    leds.push(project([geom.positions[i * 3]!, geom.positions[i * 3 + 1]!, geom.positions[i * 3 + 2]!], view));
  const fit = fitPoints(
    [...leds, ...projOutlines.flat()].map((p) => [p[0], p[1]] as const),
    W,
    H,
  );

  const lut = displayTable(geom.gamma);
  const colours = opts.colors ?? hueRamp;
  const n = geom.pixelCount;
  const glow = Math.min(6, Math.max(1.2, geom.ledRadius * fit.scale * 1.3));
  const lit: ThumbnailLed[] = [];
  leds.forEach(([u, v, depth], i) => {
    const px = geom.ledToPixel[i]!;
    if (px < 0 || px >= n) return;
    let c: readonly number[];
    if (typeof colours === 'function') c = colours(px, n);
    else {
      if (px * 3 + 2 >= colours.length) return;
      c = [colours[px * 3]!, colours[px * 3 + 1]!, colours[px * 3 + 2]!];
    }
    const rgb: [number, number, number] = [lut[c[0]! & 255]!, lut[c[1]! & 255]!, lut[c[2]! & 255]!];
    if (rgb[0] + rgb[1] + rgb[2] === 0) return;
    const [x, y] = fit.toCanvas(u, v);
    lit.push({ x, y, depth, rgb, glow });
  });
  lit.sort((a, b) => a.depth - b.depth);

  return {
    outlines: outlines.map((o, k) => ({
      points: projOutlines[k]!.map(([u, v]) => fit.toCanvas(u, v)),
      width: o.sheet ? 1 : o.radius === null ? 1.2 : Math.max(1, 2 * o.radius * fit.scale),
      sheet: o.sheet,
      stroke: o.dark ? 'rgba(90, 96, 112, 0.9)' : 'rgba(170, 190, 230, 0.22)',
    })),
    leds: lit,
  };
}

/** Draws the profile on the canvas context, W × H pixels. */
export function drawThumbnail(
  g: CanvasRenderingContext2D,
  profile: PropProfile,
  W: number,
  H: number,
  opts: ThumbnailOptions = {},
): void {
  const layout = thumbnailLayout(propGeometry(profile), W, H, opts);
  g.save();
  g.globalCompositeOperation = 'source-over';
  g.fillStyle = opts.background ?? '#07080c';
  g.fillRect(0, 0, W, H);
  g.lineCap = 'round';
  g.lineJoin = 'round';
  for (const o of layout.outlines) {
    if (!o.points.length) continue;
    g.beginPath();
    o.points.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
    if (o.sheet) {
      g.closePath();
      g.fillStyle = 'rgba(60, 66, 84, 0.35)';
      g.fill();
    }
    g.lineWidth = o.width;
    g.strokeStyle = o.stroke;
    g.stroke();
  }
  g.globalCompositeOperation = 'lighter';
  for (const { x, y, rgb, glow } of layout.leds) {
    const [r, gr, b] = rgb;
    const grad = g.createRadialGradient(x, y, 0, x, y, 3 * glow);
    grad.addColorStop(0, `rgba(${Math.min(255, r + 90)}, ${Math.min(255, gr + 90)}, ${Math.min(255, b + 90)}, 0.95)`);
    grad.addColorStop(0.28, `rgba(${r}, ${gr}, ${b}, 0.75)`);
    grad.addColorStop(1, `rgba(${r}, ${gr}, ${b}, 0)`);
    g.fillStyle = grad;
    g.beginPath();
    g.arc(x, y, 3 * glow, 0, 2 * Math.PI);
    g.fill();
  }
  g.restore();
}
