// The props' show-clock filter, as the sync lesson and the sync simulation run it: two-way time
// samples give an offset and a round trip; the fit anchors at the quickest recent sample and follows
// the drift of the clock; the applied offset jumps on a large error and slews on a small one.
// Times are in microseconds of the prop's own (local) clock; the filter keeps no clock of its own.

/** The sync error reported while not synced. */
export const UNSYNCED_ERROR = 65535;
/** Samples kept, samples the anchor is chosen from, and samples needed to be synced. */
export const KEPT_SAMPLES = 16;
export const ANCHOR_SAMPLES = 8;
export const SYNC_SAMPLES = 3;
/** A sample joins the drift fit when its round trip is at most this many times the quickest one... */
export const FIT_RTT_FACTOR = 3;
/** ...and it is at most this old (µs). */
export const FIT_MAX_AGE_US = 60_000_000;
/** The largest drift the fit accepts (±, µs per µs). */
export const MAX_SLOPE = 0.0002;
/** A target further than this from the applied offset (µs) is jumped to, a nearer one slewed. */
export const JUMP_US = 50_000;
/** The fastest slew, in µs of offset per µs of local time. */
export const SLEW_RATE = 0.0005;

interface Sample {
  local: number;
  offset: number;
  rtt: number;
}

export class SyncFilter {
  private samples: Sample[] = [];
  private anchor: Sample | null = null;
  private drift = 0;
  private applied: number | null = null;
  private appliedAt = 0;

  /**
   * One exchange: t1 the request leaves (local), t2 it arrives and t3 the answer leaves (controller),
   * t4 the answer arrives (local).
   */
  addSample(t1: number, t2: number, t3: number, t4: number): void {
    const rtt = t4 - t1 - (t3 - t2);
    const offset = (t2 - t1 + (t3 - t4)) / 2;
    this.samples.push({ local: t4, offset, rtt });
    if (this.samples.length > KEPT_SAMPLES) this.samples.shift();
    this.refit(t4);
  }

  get sampleCount(): number {
    return this.samples.length;
  }

  get synced(): boolean {
    return this.samples.length >= SYNC_SAMPLES;
  }

  /** Half the quickest round trip (µs) once synced, else 65535. */
  get syncError(): number {
    return this.synced ? this.quickest() / 2 : UNSYNCED_ERROR;
  }

  /** The fitted drift of the controller's clock against the local one. */
  get slope(): number {
    return this.drift;
  }

  /** The offset the fit gives for local time t; null before the first sample. */
  target(t: number): number | null {
    return this.anchor ? this.anchor.offset + this.drift * (t - this.anchor.local) : null;
  }

  /** The controller's time at local time t; null before the first sample. */
  now(t: number): number | null {
    const target = this.target(t);
    if (target === null) return null;
    if (this.applied === null || Math.abs(target - this.applied) > JUMP_US) {
      this.applied = target;
    } else {
      const step = SLEW_RATE * Math.max(0, t - this.appliedAt);
      this.applied += Math.max(-step, Math.min(step, target - this.applied));
    }
    this.appliedAt = t;
    return t + this.applied;
  }

  private quickest(): number {
    return Math.min(...this.samples.map((s) => s.rtt));
  }

  private refit(t: number): void {
    let anchor: Sample | null = null;
    for (const s of this.samples.slice(-ANCHOR_SAMPLES)) if (!anchor || s.rtt < anchor.rtt) anchor = s;
    this.anchor = anchor;
    const limit = FIT_RTT_FACTOR * this.quickest();
    const fit = this.samples.filter((s) => s.rtt <= limit && t - s.local <= FIT_MAX_AGE_US);
    this.drift = fit.length >= SYNC_SAMPLES ? Math.max(-MAX_SLOPE, Math.min(MAX_SLOPE, leastSquaresSlope(fit))) : 0;
  }
}

/** The least-squares slope of offset over local time; 0 when the times do not spread. */
function leastSquaresSlope(points: readonly Sample[]): number {
  const n = points.length;
  const mx = points.reduce((a, p) => a + p.local, 0) / n;
  const my = points.reduce((a, p) => a + p.offset, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const p of points) {
    sxy += (p.local - mx) * (p.offset - my);
    sxx += (p.local - mx) ** 2;
  }
  return sxx > 0 ? sxy / sxx : 0;
}
