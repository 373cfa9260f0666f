// The Verlet rope of flexible props: fixed 1/240 s steps from a pre-rolled start, a ring of recent
// steps for playing forwards and whole-second snapshots for seeking back, so any time gives the same
// positions however it was reached.
import { Vector3 } from 'three';

export interface RopeOptions {
  segments: number;
  stiffness: number;
  damping: number;
  gravity: number;
  iterations: number;
  length_m: number;
}

export const ROPE_DEFAULTS: Omit<RopeOptions, 'length_m'> = {
  segments: 40,
  stiffness: 0.9,
  damping: 0.02,
  gravity: 9.81,
  iterations: 12,
};

export const ROPE_HZ = 240;
export const PREROLL_S = 2;
export const RING_S = 1.25;
const RING = Math.round(RING_S * ROPE_HZ);
const AHEAD_STEPS = 2 * ROPE_HZ;

/** Where the rope is held at a time: the first end with its direction, an optional second end, the up axis. */
export interface RopeEnds {
  a: Vector3;
  dir: Vector3;
  b?: Vector3;
  up: Vector3;
  /** A point on the floor plane. */
  floor: Vector3;
}

export type EndsAt = (t: number) => RopeEnds;

interface State {
  step: number;
  cur: Float64Array;
  prev: Float64Array;
}

export class VerletRope {
  readonly count: number;
  private readonly seg: number;
  private state: State | undefined;
  /** The last steps' positions, a circular buffer: step k lives at slot k mod RING. */
  private readonly ring: Float64Array[];
  private ringStart = 0;
  private ringLength = 0;
  private snapshots = new Map<number, [Float64Array, Float64Array]>();

  constructor(
    readonly opts: RopeOptions,
    private readonly endsAt: EndsAt,
  ) {
    this.count = Math.max(2, Math.round(opts.segments)) + 1;
    this.seg = opts.length_m / (this.count - 1);
    this.ring = Array.from({ length: RING }, () => new Float64Array(this.count * 3));
  }

  /** Drops everything simulated (after a tempo or choreography change). */
  clear() {
    this.state = undefined;
    this.ringLength = 0;
    this.snapshots.clear();
  }

  private fresh(): State {
    const start = -PREROLL_S * ROPE_HZ;
    const e = this.endsAt(start / ROPE_HZ);
    const cur = new Float64Array(this.count * 3);
    for (let i = 0; i < this.count; i++) {
      cur[i * 3] = e.a.x + e.dir.x * this.seg * i;
      cur[i * 3 + 1] = e.a.y + e.dir.y * this.seg * i;
      cur[i * 3 + 2] = e.a.z + e.dir.z * this.seg * i;
    }
    return { step: start, cur, prev: cur.slice() };
  }

  private stepOnce(s: State) {
    const o = this.opts;
    const dt = 1 / ROPE_HZ;
    const next = s.step + 1;
    const e = this.endsAt(next / ROPE_HZ);
    const keep = 1 - Math.min(0.9, o.damping * dt * 60);
    const n = this.count;
    const cur = s.cur;
    const prev = s.prev;
    for (let i = 0; i < n * 3; i++) {
      const c = cur[i]!;
      const v = (c - prev[i]!) * keep;
      prev[i] = c;
      cur[i] = c + v;
    }
    for (let i = 0; i < n; i++) cur[i * 3 + 1] = cur[i * 3 + 1]! - o.gravity * dt * dt;
    const seg = this.seg;
    const set = (i: number, p: Vector3) => {
      cur[i * 3] = p.x;
      cur[i * 3 + 1] = p.y;
      cur[i * 3 + 2] = p.z;
    };
    for (let it = 0; it < o.iterations; it++) {
      set(0, e.a);
      const tx = e.a.x + e.dir.x * seg;
      const ty = e.a.y + e.dir.y * seg;
      const tz = e.a.z + e.dir.z * seg;
      cur[3] = cur[3]! + (tx - cur[3]!) * o.stiffness;
      cur[4] = cur[4]! + (ty - cur[4]!) * o.stiffness;
      cur[5] = cur[5]! + (tz - cur[5]!) * o.stiffness;
      if (e.b) set(n - 1, e.b);
      for (let i = 0; i + 1 < n; i++) {
        const j = i + 1;
        const dx = cur[j * 3]! - cur[i * 3]!;
        const dy = cur[j * 3 + 1]! - cur[i * 3 + 1]!;
        const dz = cur[j * 3 + 2]! - cur[i * 3 + 2]!;
        const d = Math.sqrt(dx * dx + dy * dy + dz * dz) || 1e-9;
        const diff = (d - seg) / d;
        const fixedI = i === 0;
        const fixedJ = j === n - 1 && e.b !== undefined;
        const wi = fixedI ? 0 : fixedJ ? 1 : 0.5;
        const wj = fixedJ ? 0 : fixedI ? 1 : 0.5;
        cur[i * 3] = cur[i * 3]! + dx * diff * wi;
        cur[i * 3 + 1] = cur[i * 3 + 1]! + dy * diff * wi;
        cur[i * 3 + 2] = cur[i * 3 + 2]! + dz * diff * wi;
        cur[j * 3] = cur[j * 3]! - dx * diff * wj;
        cur[j * 3 + 1] = cur[j * 3 + 1]! - dy * diff * wj;
        cur[j * 3 + 2] = cur[j * 3 + 2]! - dz * diff * wj;
      }
      if (o.stiffness > 0) {
        const target = 2 * seg * 0.985;
        for (let i = 0; i + 2 < n; i++) {
          const j = i + 2;
          const dx = cur[j * 3]! - cur[i * 3]!;
          const dy = cur[j * 3 + 1]! - cur[i * 3 + 1]!;
          const dz = cur[j * 3 + 2]! - cur[i * 3 + 2]!;
          const d = Math.sqrt(dx * dx + dy * dy + dz * dz) || 1e-9;
          if (d >= target) continue;
          const k = ((d - target) / d) * o.stiffness * 0.25 * 0.5;
          // Held ends stay where they are held.
          if (i !== 0) {
            cur[i * 3] = cur[i * 3]! + dx * k;
            cur[i * 3 + 1] = cur[i * 3 + 1]! + dy * k;
            cur[i * 3 + 2] = cur[i * 3 + 2]! + dz * k;
          }
          if (!(j === n - 1 && e.b)) {
            cur[j * 3] = cur[j * 3]! - dx * k;
            cur[j * 3 + 1] = cur[j * 3 + 1]! - dy * k;
            cur[j * 3 + 2] = cur[j * 3 + 2]! - dz * k;
          }
        }
      }
      for (let i = 0; i < n; i++) {
        const rx = cur[i * 3]! - e.floor.x;
        const ry = cur[i * 3 + 1]! - e.floor.y;
        const rz = cur[i * 3 + 2]! - e.floor.z;
        const h = rx * e.up.x + ry * e.up.y + rz * e.up.z;
        if (h < 0.012) {
          const push = 0.012 - h;
          cur[i * 3] = cur[i * 3]! + e.up.x * push;
          cur[i * 3 + 1] = cur[i * 3 + 1]! + e.up.y * push;
          cur[i * 3 + 2] = cur[i * 3 + 2]! + e.up.z * push;
        }
      }
    }
    s.step = next;
  }

  private record(s: State) {
    if (s.step >= 0 && s.step % ROPE_HZ === 0 && !this.snapshots.has(s.step)) {
      this.snapshots.set(s.step, [s.cur.slice(), s.prev.slice()]);
    }
    if (this.ringLength === 0) this.ringStart = s.step;
    this.ring[((s.step % RING) + RING) % RING]!.set(s.cur);
    if (this.ringLength < RING) this.ringLength++;
    else this.ringStart++;
  }

  private positionsAtStep(step: number): Float64Array {
    const slot = (k: number) => this.ring[((k % RING) + RING) % RING]!;
    if (this.state && step >= this.ringStart && step < this.ringStart + this.ringLength) return slot(step);
    const s = this.state;
    if (!s || step < this.ringStart || step > s.step + AHEAD_STEPS) this.restart(step);
    const st = this.state!;
    while (st.step < step) {
      this.stepOnce(st);
      this.record(st);
    }
    return slot(step);
  }

  private restart(step: number) {
    let best = -Infinity;
    for (const k of this.snapshots.keys()) if (k <= step && k > best) best = k;
    this.ringLength = 0;
    if (best > -Infinity) {
      const [cur, prev] = this.snapshots.get(best)!;
      this.state = { step: best, cur: cur.slice(), prev: prev.slice() };
    } else {
      this.state = this.fresh();
    }
    this.record(this.state);
  }

  /** Particle positions at t seconds, interpolated between steps. */
  at(t: number, out?: Vector3[]): Vector3[] {
    const x = t * ROPE_HZ;
    const s0 = Math.floor(x);
    const f = x - s0;
    const a = this.positionsAtStep(s0).slice();
    const b = f > 0 ? this.positionsAtStep(s0 + 1) : a;
    const pts = out ?? Array.from({ length: this.count }, () => new Vector3());
    for (let i = 0; i < this.count; i++) {
      pts[i]!.set(
        a[i * 3]! + (b[i * 3]! - a[i * 3]!) * f,
        a[i * 3 + 1]! + (b[i * 3 + 1]! - a[i * 3 + 1]!) * f,
        a[i * 3 + 2]! + (b[i * 3 + 2]! - a[i * 3 + 2]!) * f,
      );
    }
    return pts;
  }

  get snapshotCount() {
    return this.snapshots.size;
  }
}
