// Siteswap juggling: parsing and validation of vanilla siteswaps, the unrolled object sequence with
// its flights and holds, and the pose of every club and hand at a beat.
import { Vector3 } from 'three';

export class SiteswapError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SiteswapError';
  }
}

export interface Siteswap {
  text: string;
  throws: number[];
  period: number;
  objects: number;
}

/** Parses and validates a siteswap: digits 0..9 and letters a..z (10..35), case-insensitive, trimmed. */
export function parseSiteswap(input: string): Siteswap {
  const text = input.trim();
  if (text === '') throw new SiteswapError('empty siteswap');
  const throws: number[] = [];
  for (const ch of text.toLowerCase()) {
    if (ch >= '0' && ch <= '9') throws.push(ch.charCodeAt(0) - 48);
    else if (ch >= 'a' && ch <= 'z') throws.push(ch.charCodeAt(0) - 87);
    else throw new SiteswapError(`unexpected "${ch}" in siteswap "${text}"`);
  }
  const period = throws.length;
  const sum = throws.reduce((a, b) => a + b, 0);
  if (sum % period !== 0) {
    throw new SiteswapError(`siteswap "${text}": the average ${sum}/${period} is not a whole number of objects`);
  }
  const landed = new Set(throws.map((v, i) => (i + v) % period));
  if (landed.size !== period) {
    throw new SiteswapError(`siteswap "${text}": two throws land on the same beat (not jugglable)`);
  }
  return { text, throws, period, objects: sum / period };
}

export const MAX_UNROLL_MULTIPLES = 64;

/** One throw of an object: thrown at `t` (in throws) with `value`, caught by the other side or the same. */
export interface Flight {
  t: number;
  value: number;
  hand: 'R' | 'L';
  catchHand: 'R' | 'L';
}

export interface Unrolled {
  /** Throws in one loop of the pattern after which every object is back where it started. */
  length: number;
  /** Per object its throws in order within the loop. */
  objects: Flight[][];
}

const handAt = (beat: number): 'R' | 'L' => (((beat % 2) + 2) % 2 === 0 ? 'R' : 'L');

/**
 * Unrolls the object sequence until it repeats: the loop length is the smallest multiple of the
 * period (twice the period for odd periods, so hands repeat) at which each object's chain of throws
 * closes, searched up to 64 multiples; past that the longest loop tried is used.
 */
export function unrollSiteswap(ss: Siteswap): Unrolled {
  const unit = ss.period % 2 === 0 ? ss.period : ss.period * 2;
  let best: Unrolled | undefined;
  for (let m = 1; m <= MAX_UNROLL_MULTIPLES; m++) {
    const length = unit * m;
    const seen = new Set<number>();
    const objects: Flight[][] = [];
    let closed = true;
    for (let b = 0; b < length; b++) {
      const v0 = ss.throws[b % ss.period]!;
      if (v0 === 0 || seen.has(b)) continue;
      const chain: Flight[] = [];
      let beat = b;
      let time = 0;
      do {
        seen.add(beat);
        const v = ss.throws[beat % ss.period]!;
        chain.push({ t: beat, value: v, hand: handAt(beat), catchHand: handAt(beat + v) });
        time += v;
        beat = (beat + v) % length;
      } while (beat !== b);
      if (time !== length) closed = false;
      objects.push(chain.sort((x, y) => x.t - y.t));
    }
    best = { length, objects };
    if (closed) return best;
  }
  return best!;
}

export interface JuggleSettings {
  throwsPerBeat: number;
  dwell: number;
  throwX_m: number;
  catchX_m: number;
  height_m: number;
  depth_m: number;
  spins: Record<number, number>;
  catchDeg: number;
}

/** Turns a club makes on a throw of this value unless the track says otherwise. */
export function defaultSpins(v: number): number {
  const table = [0, 0, 0, 1, 2, 2, 2, 3, 3, 4];
  return v < table.length ? table[v]! : Math.round((v - 1) / 2);
}

export const JUGGLE_DEFAULTS: JuggleSettings = {
  throwsPerBeat: 2,
  dwell: 0.6,
  throwX_m: 0.08,
  catchX_m: 0.26,
  height_m: 1.06,
  depth_m: 0.27,
  spins: {},
  catchDeg: 200,
};

const G = 9.81;
const RELEASE_RAD = ((150 - 90) * Math.PI) / 180;

export interface ClubPose {
  pos: Vector3;
  /** Angle in the wheel plane (radians). */
  angle: number;
  airborne: boolean;
  hand: 'R' | 'L' | null;
}

/** The right hand is at −x, the left at +x. */
const sideX = (h: 'R' | 'L') => (h === 'R' ? -1 : 1);

interface HandEvent {
  t: number;
  kind: 'throw' | 'catch';
  pos: Vector3;
  vel: Vector3;
}

/** A compiled juggling pattern: poses of each club and of both hands at a beat. */
export class JugglePattern {
  readonly unrolled: Unrolled;
  private readonly handEvents: Record<'R' | 'L', HandEvent[]>;
  constructor(
    readonly siteswap: Siteswap,
    readonly s: JuggleSettings,
    /** Seconds per throw. */
    private secondsPerThrow = 0.25,
  ) {
    this.unrolled = unrollSiteswap(siteswap);
    this.handEvents = { R: [], L: [] };
    for (const chain of this.unrolled.objects) {
      for (const f of chain) {
        if (f.value === 2 && f.hand === f.catchHand) continue;
        const air = this.airThrows(f.value);
        const from = this.throwPoint(f.hand);
        const to = this.catchPoint(f.catchHand);
        const T = air * this.secondsPerThrow;
        const vx = to.clone().sub(from).divideScalar(T);
        const vy = (G * T) / 2;
        this.handEvents[f.hand].push({ t: f.t, kind: 'throw', pos: from, vel: vx.clone().setY(vy) });
        this.handEvents[f.catchHand].push({ t: f.t + air, kind: 'catch', pos: to, vel: vx.clone().setY(-vy) });
      }
    }
    for (const h of ['R', 'L'] as const) this.handEvents[h].sort((a, b) => a.t - b.t);
  }

  get cycleThrows() {
    return this.unrolled.length;
  }
  get objectCount() {
    return this.siteswap.objects;
  }

  setSecondsPerThrow(sec: number) {
    if (sec > 0 && sec !== this.secondsPerThrow) {
      const fresh = new JugglePattern(this.siteswap, this.s, sec);
      this.handEvents.R = fresh.handEvents.R;
      this.handEvents.L = fresh.handEvents.L;
      this.secondsPerThrow = sec;
    }
  }

  private airThrows(v: number) {
    return Math.max(0.3, v - 2 * this.s.dwell);
  }
  private throwPoint(h: 'R' | 'L') {
    return new Vector3(sideX(h) * this.s.throwX_m, this.s.height_m, this.s.depth_m);
  }
  private catchPoint(h: 'R' | 'L') {
    return new Vector3(sideX(h) * this.s.catchX_m, this.s.height_m, this.s.depth_m);
  }
  private spinsOf(v: number) {
    return this.s.spins[v] ?? defaultSpins(v);
  }

  /** A hand's position at a time in throws: Hermite curves between its throw and catch points. */
  handAt(hand: 'R' | 'L', throws: number): Vector3 {
    const ev = this.handEvents[hand];
    const L = this.unrolled.length;
    if (ev.length === 0) return this.catchPoint(hand);
    const t = ((throws % L) + L) % L;
    let i = ev.length - 1;
    for (let k = 0; k < ev.length; k++) if (ev[k]!.t <= t) i = k;
    const a = ev[i]!;
    const bIndex = (i + 1) % ev.length;
    const b = ev[bIndex]!;
    let ta = a.t;
    let tb = b.t + (bIndex <= i ? L : 0);
    if (ta > t) ta -= L;
    if (tb <= ta) tb += L;
    const dur = (tb - ta) * this.secondsPerThrow;
    const u = Math.min(1, Math.max(0, (t - ta) / (tb - ta)));
    const tangent = (v: Vector3) => {
      const m = v.clone().multiplyScalar(0.55 * dur);
      if (m.length() > 0.2) m.setLength(0.2);
      return m;
    };
    const m0 = tangent(a.vel);
    const m1 = tangent(b.vel);
    const u2 = u * u;
    const u3 = u2 * u;
    return a.pos
      .clone()
      .multiplyScalar(2 * u3 - 3 * u2 + 1)
      .add(m0.multiplyScalar(u3 - 2 * u2 + u))
      .add(b.pos.clone().multiplyScalar(-2 * u3 + 3 * u2))
      .add(m1.multiplyScalar(u3 - u2));
  }

  /** The pose of club k at a beat. */
  objectPose(k: number, beat: number): ClubPose {
    const chain = this.unrolled.objects[k];
    if (!chain || chain.length === 0) {
      return { pos: new Vector3(0, this.s.height_m, this.s.depth_m), angle: 0, airborne: false, hand: null };
    }
    const L = this.unrolled.length;
    const t = (((beat * this.s.throwsPerBeat) % L) + L) % L;
    const catchRad = ((this.s.catchDeg - 90) * Math.PI) / 180;
    // The throw whose interval [t, t + value) holds the time, looking one loop back.
    for (const f of chain) {
      for (const shift of [0, -L]) {
        const t0 = f.t + shift;
        if (t < t0 || t >= t0 + f.value) continue;
        const air = f.value === 2 && f.hand === f.catchHand ? 0 : this.airThrows(f.value);
        if (t < t0 + air) {
          const u = (t - t0) / air;
          const from = this.throwPoint(f.hand);
          const to = this.catchPoint(f.catchHand);
          const T = air * this.secondsPerThrow;
          const pos = from.lerp(to, u);
          pos.y += ((G * T * T) / 2) * u * (1 - u);
          const angle = RELEASE_RAD + (catchRad - RELEASE_RAD + 2 * Math.PI * this.spinsOf(f.value)) * u;
          return { pos, angle, airborne: true, hand: null };
        }
        const held = (t - t0 - air) / Math.max(1e-9, f.value - air);
        const angle = catchRad + (RELEASE_RAD - catchRad) * held;
        return { pos: this.handAt(f.catchHand, t), angle, airborne: false, hand: f.catchHand };
      }
    }
    return { pos: this.handAt(chain[0]!.hand, t), angle: RELEASE_RAD, airborne: false, hand: chain[0]!.hand };
  }
}
