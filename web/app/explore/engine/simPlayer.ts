// The simulator's player: every device of one loaded show opened in the shared engine, rendered at
// the shared clamped show time, with the stage's brightness and blackout applied.
import { clampShowTimeUs, loadSharedEngine, type EngineInputs, type EngineWasm, type ShowHandle } from './engineWasm';

/** A show as the player loads it: each device's render blob by device id. */
export interface PlayerShow {
  devices: readonly { id: string; lfsb: Uint8Array }[];
}

export class SimPlayer {
  readonly shows = new Map<string, ShowHandle>();
  readonly scratch = new Map<string, Uint8Array>();
  brightness = 1;
  blackout = false;
  current: PlayerShow | null = null;

  constructor(readonly engine: EngineWasm) {}

  /** A player on the page's shared engine. */
  static async create(): Promise<SimPlayer> {
    return new SimPlayer(await loadSharedEngine());
  }

  /** Closes what was loaded, then opens each device's blob; a device that fails is skipped with a warning. */
  load(show: PlayerShow): void {
    this.closeAll();
    for (const d of show.devices) {
      try {
        const h = this.engine.openShow(d.lfsb);
        this.shows.set(d.id, h);
        this.scratch.set(d.id, new Uint8Array(h.pixelCount * 3));
      } catch (e) {
        console.warn('simulator: cannot open', d.id, e);
      }
    }
    this.current = show;
  }

  handle(id: string): ShowHandle | undefined {
    return this.shows.get(id);
  }

  get ids(): string[] {
    return [...this.shows.keys()];
  }

  /** The device's 8-bit frame at the clamped time, in its reused buffer; undefined without a handle. */
  frame(id: string, tUs: number, inputs?: EngineInputs): Uint8Array | undefined {
    const h = this.shows.get(id);
    const buf = this.scratch.get(id);
    if (h === undefined || buf === undefined) return undefined;
    return h.render8(clampShowTimeUs(tUs, h.durationMs), buf, inputs);
  }

  /** Fills `out` with the device's colours at `tUs` for the 3D stage (zeros without a handle or in blackout). */
  getColors(id: string, tUs: number, out: Uint8Array, inputs?: EngineInputs): void {
    const h = this.shows.get(id);
    if (h === undefined || this.blackout) {
      out.fill(0);
      return;
    }
    const t = clampShowTimeUs(tUs, h.durationMs);
    const n = h.pixelCount * 3;
    if (out.length === n) {
      h.render8(t, out, inputs);
    } else {
      const frame = h.render8(t, this.scratch.get(id), inputs);
      out.fill(0);
      out.set(frame.subarray(0, Math.min(n, out.length)));
    }
    if (this.brightness < 0.999) {
      const b = this.brightness;
      for (let i = 0; i < out.length; i++) out[i] = out[i]! * b;
    }
  }

  closeAll(): void {
    for (const h of this.shows.values()) h.close();
    this.shows.clear();
    this.scratch.clear();
    this.current = null;
  }
}
