// The jam engine as the page models it: a beat clock with quantized scene launches per lane,
// follow actions, tap tempo, downbeat and nudge. Times are in microseconds of the page's
// monotonic clock; nothing here reads a clock itself.

export type Quantize = 'none' | 'beat' | 'bar' | '2bars' | '4bars';
export type Follow = 'none' | 'stop' | 'next' | 'previous' | 'first' | 'random';

export interface EngineScene {
  id: string;
  bars: number;
  follow: Follow;
  followAfter: number;
}
export interface EngineBank {
  bpm: number;
  beatsPerBar: number;
  scenes: EngineScene[];
  lanes: { id: string }[];
  quantize: Quantize;
  dipMs: number;
}

type Action = { kind: 'launch'; scene: number | 'random' } | { kind: 'stop' };
interface Run {
  state: 'stopped' | 'follow' | 'playing';
  scene: number;
  startBeat: number;
  pending: { action: Action; atBeat: number } | null;
}

const EPS = 1e-9;
const fail = (message: string): never => {
  throw new Error(message);
};

export class JamEngine {
  bpm: number;
  bpb: number;
  origin: number;
  master = 65535;
  blackoutHold = false;
  strobeHold = false;
  dipMs: number;
  taps: number[] = [];
  readonly base: Run = { state: 'stopped', scene: 0, startBeat: 0, pending: null };
  readonly lanes = new Map<string, Run>();

  constructor(
    readonly bank: EngineBank,
    t: number,
    private readonly random: () => number = Math.random,
  ) {
    this.bpm = Math.min(300, Math.max(20, bank.bpm > 0 ? bank.bpm : 120));
    this.bpb = Math.max(1, Math.floor(bank.beatsPerBar || 4));
    this.origin = t;
    this.dipMs = bank.dipMs;
    for (const l of bank.lanes) this.lanes.set(l.id, { state: 'follow', scene: 0, startBeat: 0, pending: null });
  }

  get beatUs(): number {
    return 60_000_000 / this.bpm;
  }
  beatAt(t: number): number {
    return (t - this.origin) / this.beatUs;
  }
  timeOf(beat: number): number {
    return Math.round(this.origin + beat * this.beatUs);
  }

  private step(q: Quantize): number | null {
    return q === 'beat'
      ? 1
      : q === 'bar'
        ? this.bpb
        : q === '2bars'
          ? 2 * this.bpb
          : q === '4bars'
            ? 4 * this.bpb
            : null;
  }
  /** The first quantize boundary after `t`, in beats. */
  nextBoundary(t: number, q: Quantize): number {
    const b = this.beatAt(t);
    const s = this.step(q);
    return s === null ? b : (Math.floor(b / s + 1e-6) + 1) * s;
  }

  private run(lane: string | null): Run {
    if (lane === null) return this.base;
    return this.lanes.get(lane) ?? fail(`unknown lane ${lane}`);
  }
  private sceneIndex(id: string): number {
    const i = this.bank.scenes.findIndex((s) => s.id === id);
    return i >= 0 ? i : fail(`unknown scene ${id}`);
  }
  private sceneBeats(i: number): number {
    return Math.max(1, this.bank.scenes[i]?.bars ?? 1) * this.bpb;
  }

  private schedule(lane: string | null, action: Action, q: Quantize, t: number): number {
    const r = this.run(lane);
    this.advance(t);
    const at = this.nextBoundary(t, q);
    r.pending = { action, atBeat: at };
    if (q === 'none') {
      this.advance(t);
      return t;
    }
    return this.timeOf(at);
  }
  launch(lane: string | null, sceneId: string, q: Quantize, t: number): number {
    return this.schedule(lane, { kind: 'launch', scene: this.sceneIndex(sceneId) }, q, t);
  }
  stop(lane: string | null, q: Quantize, t: number): number {
    return this.schedule(lane, { kind: 'stop' }, q, t);
  }
  cancel(lane: string | null): void {
    this.run(lane).pending = null;
  }
  rejoin(lane: string, t: number): void {
    const r = this.run(lane);
    this.advance(t);
    r.state = 'follow';
    r.pending = null;
  }

  /** The follow action of a playing run and the beat it is due at. */
  private due(r: Run): { action: Action; atBeat: number } | null {
    if (r.state !== 'playing') return null;
    const s = this.bank.scenes[r.scene];
    if (!s || s.follow === 'none' || s.followAfter === 0) return null;
    const n = this.bank.scenes.length;
    const at = r.startBeat + s.followAfter * this.sceneBeats(r.scene);
    const action: Action =
      s.follow === 'stop'
        ? { kind: 'stop' }
        : {
            kind: 'launch',
            scene:
              s.follow === 'next'
                ? (r.scene + 1) % n
                : s.follow === 'previous'
                  ? (r.scene + n - 1) % n
                  : s.follow === 'first'
                    ? 0
                    : 'random',
          };
    return { action, atBeat: at };
  }

  advance(t: number): void {
    const now = this.beatAt(t);
    const runs: [Run, boolean][] = [
      [this.base, true],
      ...[...this.lanes.values()].map((r) => [r, false] as [Run, boolean]),
    ];
    for (let guard = 0; guard < 256; guard++) {
      let best: { run: Run; isBase: boolean; action: Action; atBeat: number; pending: boolean } | null = null;
      for (const [run, isBase] of runs) {
        const cands: { action: Action; atBeat: number; pending: boolean }[] = [];
        if (run.pending) cands.push({ ...run.pending, pending: true });
        const f = this.due(run);
        if (f && (!run.pending || f.atBeat < run.pending.atBeat - EPS)) cands.push({ ...f, pending: false });
        for (const c of cands)
          if (c.atBeat <= now + EPS && (!best || c.atBeat < best.atBeat)) best = { run, isBase, ...c };
      }
      if (!best) return;
      const { run, isBase, action, atBeat, pending } = best;
      if (pending) run.pending = null;
      if (action.kind === 'stop') run.state = 'stopped';
      else {
        let scene = action.scene;
        if (scene === 'random') {
          const n = this.bank.scenes.length;
          if (n <= 1) scene = run.scene;
          else {
            const k = Math.floor(this.random() * (n - 1)) % (n - 1);
            scene = k >= run.scene ? k + 1 : k;
          }
        }
        run.state = 'playing';
        run.scene = scene;
        run.startBeat = atBeat;
      }
      if (isBase)
        for (const l of this.lanes.values()) {
          l.state = 'follow';
          l.pending = null;
        }
    }
  }

  setBpm(bpm: number, t: number): void {
    this.advance(t);
    const beat = this.beatAt(t);
    this.bpm = Math.min(300, Math.max(20, bpm));
    this.origin = t - beat * this.beatUs;
  }
  tap(t: number): number | null {
    const last = this.taps.at(-1);
    if (last !== undefined && (t - last > 2_000_000 || !(last < t))) this.taps = [];
    this.taps.push(t);
    this.taps = this.taps.slice(-8);
    if (this.taps.length < 2) return null;
    const first = this.taps[0]!;
    this.setBpm(60_000_000 / ((t - first) / (this.taps.length - 1)), t);
    this.origin = t - Math.round(this.beatAt(t)) * this.beatUs;
    return this.bpm;
  }
  downbeat(t: number): void {
    const b = Math.round(this.beatAt(t));
    this.origin = t - b * this.beatUs + (((b % this.bpb) + this.bpb) % this.bpb) * this.beatUs;
  }
  nudge(ms: number): void {
    this.origin += ms * 1000;
  }

  status(t: number) {
    this.advance(t);
    const beat = this.beatAt(t);
    const whole = Math.floor(beat);
    const runStatus = (lane: string | null, r: Run) => {
      const sceneId = (i: number) => this.bank.scenes[i]?.id ?? null;
      const playing = r.state === 'playing';
      const rel = playing ? Math.max(0, (beat - r.startBeat) / this.sceneBeats(r.scene)) : 0;
      const nxt = r.pending ?? this.due(r);
      const atUs = nxt ? this.timeOf(nxt.atBeat) : null;
      return {
        lane,
        state: r.state,
        scene: playing ? sceneId(r.scene) : null,
        progress: playing ? rel - Math.floor(rel) : null,
        loops: playing ? Math.floor(rel) : null,
        effectiveScene:
          r.state === 'follow'
            ? this.base.state === 'playing'
              ? sceneId(this.base.scene)
              : null
            : playing
              ? sceneId(r.scene)
              : null,
        next: nxt
          ? {
              scene:
                nxt.action.kind === 'stop' ? null : nxt.action.scene === 'random' ? '?' : sceneId(nxt.action.scene),
              atUs,
              inMs: Math.max(0, Math.ceil((atUs! - t) / 1000)),
              follow: !r.pending,
            }
          : null,
      };
    };
    return {
      nowUs: t,
      bpm: this.bpm,
      beatsPerBar: this.bpb,
      beat,
      bar: Math.floor(whole / this.bpb),
      beatInBar: ((whole % this.bpb) + this.bpb) % this.bpb,
      master: this.master,
      blackoutHold: this.blackoutHold,
      strobeHold: this.strobeHold,
      dipMs: this.dipMs,
      taps: this.taps.length,
      base: runStatus(null, this.base),
      lanes: [...this.lanes].map(([id, r]) => runStatus(id, r)),
    };
  }
}
