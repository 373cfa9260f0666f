// The sync demos' network model, as the sync lesson and the handbook's simulation run it: props
// whose crystal clocks drift and started at a random moment ask the controller for the time over a
// lossy, jittery network and run the props' own show-clock filter on the answers. Time is
// simulated: `step` moves it on, so a test runs it as fast as it likes. All times inside are µs;
// the controller's clock is the true time.
import { SyncFilter } from './syncFilter';

export const BASE_DELAY_US = 1500;
/** The controller answers this long after the question arrives. */
export const ANSWER_US = 60;
/** The chance that a packet waits in a queue on top of the jitter. */
export const EXTRA_CHANCE = 0.2;
export const MAX_BOOT_OFFSET_US = 5_000_000;
/** A booting prop asks every 250 ms for its first 10 s, then every second. */
export const FAST_ASK_US = 250_000;
export const SLOW_ASK_US = 1_000_000;
export const FAST_PHASE_US = 10_000_000;
/** How many steps of the worst error the model keeps, the newest last. */
export const SYNC_HISTORY = 600;

export interface SyncNetwork {
  /** Network jitter, ms. */
  jitterMs: number;
  /** Packet loss, 0..1. */
  loss: number;
  /** Crystal spread, ppm (±). */
  spreadPpm: number;
}

export const SYNC_NETWORK: SyncNetwork = { jitterMs: 3, loss: 0.02, spreadPpm: 40 };

export interface SyncModelOptions {
  props: number;
  /** Uniform numbers in [0, 1); a seeded generator makes a repeatable run. */
  random?: () => number;
  network?: Partial<SyncNetwork>;
}

interface Exchange {
  t1: number;
  t2: number;
  t3: number;
  /** True time the answer arrives. */
  arrives: number;
}

export interface SyncProp {
  /** Crystal error, ppm, and its sign, which the crystal keeps when the spread changes or it reboots. */
  errorPpm: number;
  sign: number;
  bootAt: number;
  /** The prop's clock reads `clockBase` at true time `clockAt` and runs at its crystal's rate since. */
  clockAt: number;
  clockBase: number;
  filter: SyncFilter;
  nextAsk: number;
  pending: Exchange[];
  /** The prop's estimate of the show time at the last step (µs), null while not synced. */
  estimate: number | null;
}

/** What a display row shows of a prop. */
export interface PropView {
  synced: boolean;
  samples: number;
  /** Estimate minus true time, ms; null while not synced. */
  errorMs: number | null;
  /** The estimated show time, µs; the prop's own clock while not synced. */
  estimateUs: number;
}

/** A standard normal deviate from two uniform ones (Box–Muller). */
function normal(random: () => number): number {
  const u = Math.max(1e-12, random());
  return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * random());
}

export class SyncModel {
  /** True (controller) time, µs. */
  time = 0;
  routerOn = true;
  /** Jitter and loss apply from the next packet on; change the spread with `setSpread`. */
  settings: SyncNetwork;
  readonly props: SyncProp[] = [];
  /** The largest |error| of the synced props after each step, µs, the newest last. */
  readonly history: number[] = [];
  private readonly random: () => number;

  constructor({ props, random = Math.random, network = {} }: SyncModelOptions) {
    this.random = random;
    this.settings = { ...SYNC_NETWORK, ...network };
    for (let i = 0; i < props; i++) this.props.push(this.boot());
  }

  /** A prop that has just booted: a new clock, crystal error and empty filter (the sign given, if one is). */
  private boot(sign?: number): SyncProp {
    const u = this.random() * 2 - 1;
    const s = sign ?? (u < 0 ? -1 : 1);
    return {
      errorPpm: s * Math.abs(u) * this.settings.spreadPpm,
      sign: s,
      bootAt: this.time,
      clockAt: this.time,
      clockBase: this.random() * MAX_BOOT_OFFSET_US,
      filter: new SyncFilter(),
      nextAsk: this.time + this.random() * FAST_ASK_US,
      pending: [],
      estimate: null,
    };
  }

  /** The prop's own clock at true time `t`. */
  private local(p: SyncProp, t: number): number {
    return p.clockBase + (t - p.clockAt) * (1 + p.errorPpm * 1e-6);
  }

  /** One-way delay of a packet, µs, or null when it is lost. */
  private delay(): number | null {
    if (!this.routerOn || this.random() < this.settings.loss) return null;
    const jitterUs = this.settings.jitterMs * 1000;
    let d = BASE_DELAY_US + (Math.abs(normal(this.random)) * jitterUs) / 2;
    if (this.random() < EXTRA_CHANCE) d += -Math.log(Math.max(1e-12, this.random())) * jitterUs;
    return d;
  }

  private ask(p: SyncProp, at: number): void {
    const up = this.delay();
    const down = this.delay();
    if (up === null || down === null) return;
    const t2 = at + up;
    const t3 = t2 + ANSWER_US;
    p.pending.push({ t1: this.local(p, at), t2, t3, arrives: t3 + down });
  }

  /**
   * A new spread redraws every prop's crystal error, keeping its sign. The new rate runs from now
   * on: no clock jumps.
   */
  setSpread(ppm: number): void {
    this.settings = { ...this.settings, spreadPpm: ppm };
    for (const p of this.props) {
      p.clockBase = this.local(p, this.time);
      p.clockAt = this.time;
      p.errorPpm = p.sign * this.random() * ppm;
    }
  }

  /** Restarts a prop: a new clock, a new crystal error of the same sign and an empty filter. */
  reboot(index: number): void {
    const old = this.props[index];
    if (old) this.props[index] = this.boot(old.sign);
  }

  /** Restarts a prop drawn at random and returns its index. */
  rebootRandom(): number {
    const i = Math.min(this.props.length - 1, Math.floor(this.random() * this.props.length));
    this.reboot(i);
    return i;
  }

  /** Moves true time on by `dtUs` and lets every prop ask, receive and update its estimate. */
  step(dtUs: number): void {
    const end = this.time + Math.max(0, dtUs);
    for (const p of this.props) {
      // A dead router loses what is on its way as well.
      if (!this.routerOn) p.pending.length = 0;
      while (p.nextAsk <= end) {
        this.ask(p, p.nextAsk);
        p.nextAsk += p.nextAsk - p.bootAt < FAST_PHASE_US ? FAST_ASK_US : SLOW_ASK_US;
      }
      p.pending.sort((a, b) => a.arrives - b.arrives);
      while (p.pending.length > 0 && p.pending[0]!.arrives <= end) {
        const e = p.pending.shift()!;
        p.filter.addSample(e.t1, e.t2, e.t3, this.local(p, e.arrives));
      }
    }
    this.time = end;
    let worst = 0;
    for (const p of this.props) {
      const est = p.filter.now(this.local(p, end));
      p.estimate = p.filter.synced ? est : null;
      if (p.estimate !== null) worst = Math.max(worst, Math.abs(p.estimate - end));
    }
    this.history.push(worst);
    if (this.history.length > SYNC_HISTORY) this.history.shift();
  }

  view(p: SyncProp): PropView {
    return {
      synced: p.estimate !== null,
      samples: p.filter.sampleCount,
      errorMs: p.estimate === null ? null : (p.estimate - this.time) / 1000,
      estimateUs: p.estimate ?? this.local(p, this.time),
    };
  }

  views(): PropView[] {
    return this.props.map((p) => this.view(p));
  }

  /** Worst |error| of the synced props (ms, 0 while none is), how many are synced, and the spread between them (ms). */
  stats(): { worstMs: number; synced: number; spreadMs: number } {
    const errors = this.props.map((p) => this.view(p).errorMs).filter((e): e is number => e !== null);
    return {
      worstMs: errors.reduce((m, e) => Math.max(m, Math.abs(e)), 0),
      synced: errors.length,
      spreadMs: errors.length > 0 ? Math.max(...errors) - Math.min(...errors) : 0,
    };
  }
}
