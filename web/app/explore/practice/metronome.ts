// The practice click: one look-ahead scheduler on an audio clock. A 25 ms timer schedules every beat
// whose sound is due within the next 120 ms (and not more than 30 ms late), with the output latency
// taken off so that the click is heard on the beat. The clock, the timer and the voice are injected:
// the tricks page plays a square-wave click, other tools bring their own voice.

export interface AudioClock {
  /** Seconds on the audio clock. */
  readonly currentTime: number;
  readonly outputLatency?: number;
  readonly baseLatency?: number;
}

export interface ClickVoice {
  /** Plays one click starting at `when` (audio seconds). */
  click(when: number, accent: boolean): void;
}

export interface Timer {
  every(ms: number, fn: () => void): () => void;
}

export const TICK_MS = 25;
export const AHEAD_S = 0.12;
export const LATE_S = 0.03;

export const browserTimer: Timer = {
  every(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
};

export interface ClickOptions {
  clock: AudioClock;
  voice: ClickVoice;
  timer?: Timer;
  bpm: number;
  /** Accent every n-th beat (beat 0 is accented). */
  accentEvery: number;
  /** The beat position at the moment of `start` (so the clicks follow a running loop). */
  beatsNow?: () => number;
}

export class ClickScheduler {
  private stopTimer: (() => void) | null = null;
  /** Audio time of beat 0 and the tempo it counts in. */
  private origin = 0;
  private bpm: number;
  private next = 0;
  accentEvery: number;

  constructor(private readonly o: ClickOptions) {
    this.bpm = o.bpm;
    this.accentEvery = Math.max(1, Math.round(o.accentEvery));
  }

  private get latency(): number {
    const c = this.o.clock;
    const l = (c.outputLatency ?? 0) + (c.baseLatency ?? 0);
    return Number.isFinite(l) && l > 0 ? l : 0;
  }

  get running() {
    return this.stopTimer !== null;
  }

  /** Audio time at which beat n sounds. */
  beatTime(n: number): number {
    return this.origin + (n * 60) / this.bpm;
  }

  private anchor(beatsNow: number) {
    const now = this.o.clock.currentTime;
    this.origin = now - (beatsNow * 60) / this.bpm;
    this.next = Math.ceil(beatsNow - 1e-9);
  }

  start(): void {
    if (this.stopTimer) return;
    this.anchor(this.o.beatsNow?.() ?? 0);
    this.tick();
    this.stopTimer = (this.o.timer ?? browserTimer).every(TICK_MS, () => this.tick());
  }

  stop(): void {
    this.stopTimer?.();
    this.stopTimer = null;
  }

  /** A new tempo keeps the beat position. */
  setTempo(bpm: number): void {
    const now = this.o.clock.currentTime;
    const beats = ((now - this.origin) * this.bpm) / 60;
    this.bpm = bpm;
    const keep = this.next;
    this.anchor(beats);
    this.next = Math.max(this.next, keep);
  }

  /** Schedules the beats due within the look-ahead; skips those more than 30 ms late. */
  tick(): void {
    const now = this.o.clock.currentTime;
    const lat = this.latency;
    for (;;) {
      const at = this.beatTime(this.next) - lat;
      if (at > now + AHEAD_S) break;
      if (at >= now - LATE_S) this.o.voice.click(Math.max(now, at), this.next % this.accentEvery === 0);
      this.next++;
    }
  }
}

/** The tricks page's click: a square wave, 1760 Hz on accents, 1175 Hz otherwise. */
export function squareClick(ctx: BaseAudioContext, out: AudioNode = ctx.destination): ClickVoice {
  return {
    click(when, accent) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'square';
      osc.frequency.value = accent ? 1760 : 1175;
      const peak = 0.6 * (accent ? 0.5 : 0.32);
      gain.gain.setValueAtTime(0, when);
      gain.gain.linearRampToValueAtTime(peak, when + 0.002);
      gain.gain.exponentialRampToValueAtTime(0.0008, when + 0.05);
      osc.connect(gain).connect(out);
      osc.start(when);
      osc.stop(when + 0.06);
    },
  };
}
