// The show clock a widget owns: show time runs from an anchor on the page's monotonic clock, at a
// speed, optionally looped.
export type NowFn = () => number;

const pageNow: NowFn = () => performance.now();

export class DemoClock {
  base: number;
  anchor: number;
  playing: boolean;
  loopMs: number;
  speed = 1;
  private readonly now: NowFn;

  constructor(startMs = 0, playing = true, loopMs = 0, now: NowFn = pageNow) {
    this.now = now;
    this.base = startMs * 1000;
    this.anchor = now();
    this.playing = playing;
    this.loopMs = loopMs;
  }

  getShowTimeUs(): number {
    let t = this.playing ? this.base + (this.now() - this.anchor) * 1000 * this.speed : this.base;
    if (this.loopMs > 0) {
      const loop = this.loopMs * 1000;
      t = ((t % loop) + loop) % loop;
    }
    return t;
  }

  nowMs(): number {
    return this.getShowTimeUs() / 1000;
  }

  setPlaying(playing: boolean): void {
    this.base = this.getShowTimeUs();
    this.anchor = this.now();
    this.playing = playing;
  }

  seek(ms: number): void {
    this.base = ms * 1000;
    this.anchor = this.now();
  }
}
