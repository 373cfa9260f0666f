// The simulator's playback clock: show time follows the music on the Web Audio clock while the
// audio context runs, and the wall clock otherwise (no music, a suspended context, no Web Audio).
// One clock per page; every change is told to its listeners.

/** The parts of an AudioContext the clock uses; a fake in tests. */
export interface ClockAudioContext {
  readonly currentTime: number;
  readonly state: string;
  readonly outputLatency?: number;
  readonly baseLatency?: number;
  readonly destination: AudioNode | unknown;
  resume(): Promise<void>;
  createBufferSource(): ClockSourceNode;
  createGain(): { gain: { value: number }; connect(n: unknown): unknown };
  decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer>;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createMediaStreamDestination?(): { stream: MediaStream };
}
export interface ClockSourceNode {
  buffer: AudioBuffer | null;
  connect(n: unknown): unknown;
  start(when?: number, offset?: number): void;
  stop(): void;
  disconnect(): void;
}

export interface ClockDeps {
  /** Wall clock in ms (performance.now in the page). */
  now: () => number;
  /** The audio context, made on first use; none without Web Audio. */
  audio: () => ClockAudioContext | null;
  setInterval: (f: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

export interface LoopRange {
  startMs: number;
  endMs: number;
}

export interface ClockSnapshot {
  playing: boolean;
  timeMs: number;
  durationMs: number;
  loop: LoopRange | null;
}

export const MIN_LOOP_MS = 200;
const END_SLACK_MS = 50;
const TICK_MS = 40;

const pageDeps = (): ClockDeps => {
  let ctx: ClockAudioContext | null | undefined;
  return {
    now: () => performance.now(),
    audio: () => {
      if (ctx !== undefined) return ctx;
      const C = (globalThis as { AudioContext?: new () => ClockAudioContext }).AudioContext;
      try {
        ctx = C ? new C() : null;
      } catch {
        ctx = null;
      }
      return ctx;
    },
    setInterval: (f, ms) => setInterval(f, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
};

export class SimClock {
  durationMs = 0;
  loop: LoopRange | null = null;
  repeat = true;
  playing = false;
  muted = false;
  private buffer: AudioBuffer | null = null;
  private offsetMs = 0;
  private wallStart = 0;
  private ctxStart = 0;
  private onAudio = false;
  private source: ClockSourceNode | null = null;
  private gain: ReturnType<ClockAudioContext['createGain']> | null = null;
  private streamDest: { stream: MediaStream } | null = null;
  private timer: unknown = null;
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  /** A clock for the stage: show time in µs from this clock, always playing. */
  readonly stageTime = {
    getShowTimeUs: () => this.nowMs() * 1000,
    playing: true,
  };

  constructor(private readonly deps: ClockDeps = pageDeps()) {}

  nowMs(): number {
    if (!this.playing) return this.offsetMs;
    const ctx = this.onAudio ? this.deps.audio() : null;
    let t: number;
    if (ctx && ctx.state === 'running') {
      const latency = (ctx.outputLatency ?? 0) + (ctx.baseLatency ?? 0);
      t = (ctx.currentTime - this.ctxStart - latency) * 1000 + this.offsetMs;
    } else t = this.deps.now() - this.wallStart + this.offsetMs;
    return Math.min(this.durationMs, Math.max(0, t));
  }

  snapshot(): ClockSnapshot {
    return { playing: this.playing, timeMs: this.nowMs(), durationMs: this.durationMs, loop: this.loop };
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  /** Stops and resets to 0 without a loop, for a show of `durationMs` with this music. */
  load(durationMs: number, buffer: AudioBuffer | null): void {
    this.stopMusic();
    this.stopTimer();
    this.playing = false;
    this.durationMs = Math.max(0, durationMs);
    this.buffer = buffer;
    this.offsetMs = 0;
    this.loop = null;
    this.changed();
  }

  play(fromMs?: number): void {
    let t = fromMs ?? (this.playing ? this.nowMs() : this.offsetMs);
    if (fromMs === undefined && !this.playing && t >= this.durationMs - END_SLACK_MS) t = 0;
    t = Math.min(this.durationMs, Math.max(0, t));
    this.stopMusic();
    this.playing = true;
    this.offsetMs = t;
    this.wallStart = this.deps.now();
    this.onAudio = false;
    const gen = ++this.generation;
    const ctx = this.buffer ? this.deps.audio() : null;
    if (ctx && this.buffer) {
      if (ctx.state === 'running') {
        this.ctxStart = ctx.currentTime;
        this.onAudio = true;
        this.startMusic(ctx, t / 1000);
      } else {
        // The wall clock runs until the context does; then the clock moves onto the audio clock.
        ctx.resume().then(
          () => {
            if (gen === this.generation && this.playing && ctx.state === 'running') this.play(this.nowMs());
          },
          () => undefined,
        );
      }
    }
    this.startTimer();
    this.changed();
  }

  pause(): void {
    if (!this.playing) return;
    this.offsetMs = this.nowMs();
    this.playing = false;
    this.generation++;
    this.stopMusic();
    this.stopTimer();
    this.changed();
  }

  toggle(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  seek(ms: number): void {
    if (this.playing) this.play(ms);
    else {
      this.offsetMs = Math.min(this.durationMs, Math.max(0, ms));
      this.changed();
    }
  }

  /** Loops of at least 200 ms are kept; anything else clears the loop. */
  setLoop(range: LoopRange | null): void {
    if (range && range.endMs - range.startMs >= MIN_LOOP_MS) {
      this.loop = { startMs: range.startMs, endMs: range.endMs };
      const n = this.nowMs();
      if (this.playing && (n < range.startMs || n >= range.endMs)) this.play(range.startMs);
    } else this.loop = null;
    this.changed();
  }

  setMuted(m: boolean): void {
    this.muted = m;
    if (this.gain) this.gain.gain.value = m ? 0 : 1;
    this.changed();
  }

  audioBuffer(): AudioBuffer | null {
    return this.buffer;
  }

  /** A media stream carrying the music, for recording; none without Web Audio. */
  audioStream(): MediaStream | null {
    const ctx = this.deps.audio();
    if (!ctx?.createMediaStreamDestination) return null;
    if (!this.streamDest) {
      this.streamDest = ctx.createMediaStreamDestination();
      this.ensureGain(ctx).connect(this.streamDest);
    }
    return this.streamDest.stream;
  }

  async decode(bytes: Uint8Array): Promise<AudioBuffer> {
    const ctx = this.deps.audio();
    if (!ctx) throw new Error('Web Audio is not available');
    return ctx.decodeAudioData(bytes.slice().buffer);
  }

  fromPcm(samples: Float32Array, rate: number): AudioBuffer | null {
    const ctx = this.deps.audio();
    if (!ctx) return null;
    const b = ctx.createBuffer(1, Math.max(1, samples.length), rate);
    b.copyToChannel(samples as Float32Array<ArrayBuffer>, 0);
    return b;
  }

  /** Loop end and show end, checked every 40 ms while playing. */
  tick(): void {
    if (!this.playing) return;
    const n = this.nowMs();
    if (this.loop && n >= this.loop.endMs) this.play(this.loop.startMs);
    else if (n >= this.durationMs) {
      if (this.repeat) this.play(0);
      else {
        this.pause();
        this.offsetMs = this.durationMs;
        this.changed();
      }
    }
  }

  dispose(): void {
    this.stopMusic();
    this.stopTimer();
    this.playing = false;
    this.listeners.clear();
  }

  private ensureGain(ctx: ClockAudioContext) {
    if (!this.gain) {
      this.gain = ctx.createGain();
      this.gain.gain.value = this.muted ? 0 : 1;
      this.gain.connect(ctx.destination);
    }
    return this.gain;
  }

  private startMusic(ctx: ClockAudioContext, atSec: number): void {
    const buf = this.buffer;
    if (!buf || atSec >= buf.duration) return;
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(this.ensureGain(ctx));
    src.start(0, atSec);
    this.source = src;
  }

  private stopMusic(): void {
    const s = this.source;
    this.source = null;
    if (!s) return;
    try {
      s.stop();
    } catch {
      // already stopped
    }
    s.disconnect();
  }

  private startTimer(): void {
    if (this.timer === null) this.timer = this.deps.setInterval(() => this.tick(), TICK_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.clearInterval(this.timer);
    this.timer = null;
  }
}
