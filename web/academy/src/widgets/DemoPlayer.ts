// Live colours of one small project: every device compiled with the show compiler and opened in
// the page's render engine; frames rendered on demand at a show time.
import { useEffect, useRef, useState } from 'react';
import { CompileCache, compileDevice, type DeviceCompileResult } from '../../../app/authoring/compiler';
import type { Project } from '../../../app/authoring/model/schema';
import { profileResolver } from '../../../app/authoring/props/templates';
import type { EngineInputs } from '../../../app/explore/engine';

/** What the player needs of an opened blob (the engine's ShowHandle). */
export interface DemoShowHandle {
  readonly pixelCount: number;
  readonly closed: boolean;
  render8(tUs: number, out?: Uint8Array, inputs?: EngineInputs): Uint8Array;
  close(): void;
}

export interface DemoEngine {
  openShow(bytes: Uint8Array, options?: { verifyCrc?: boolean }): DemoShowHandle;
}

export type AssetMap = ReadonlyMap<string, Uint8Array>;

export interface DemoPlayerDeps {
  engine: () => Promise<DemoEngine>;
  compile: (project: Project, deviceId: string, cache: CompileCache, assets: AssetMap) => DeviceCompileResult;
}

export interface DemoInfo {
  devices: string[];
  compileMs: number;
}

let sharedEngine: Promise<DemoEngine> | null = null;

/** The page's engine, loaded once; a failed load is forgotten so that the next widget tries again. */
export function pageEngine(): Promise<DemoEngine> {
  if (!sharedEngine) {
    sharedEngine = import('../../../app/explore/engine').then((m) => m.loadSharedEngine());
    sharedEngine.catch(() => {
      sharedEngine = null;
    });
  }
  return sharedEngine;
}

const defaultDeps: DemoPlayerDeps = {
  engine: pageEngine,
  compile: (project, deviceId, cache, assets) =>
    compileDevice(project, deviceId, cache, {
      profiles: profileResolver(project.profiles),
      assets: (id: string) => assets.get(id),
    } as Parameters<typeof compileDevice>[3]),
};

export class DemoPlayer {
  readonly cache = new CompileCache();
  shows = new Map<string, { handle: DemoShowHandle; result: DeviceCompileResult }>();
  private readonly scratch = new Map<string, Uint8Array>();
  gain = 1;
  onFrame: ((deviceId: string, bytes: Uint8Array) => void) | null = null;
  private readonly deps: DemoPlayerDeps;

  constructor(deps: Partial<DemoPlayerDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  async load(project: Project, assets: AssetMap = new Map()): Promise<DemoInfo> {
    const engine = await this.deps.engine();
    const t0 = performance.now();
    const next = new Map<string, { handle: DemoShowHandle; result: DeviceCompileResult }>();
    const opened: DemoShowHandle[] = [];
    try {
      for (const d of project.devices) {
        const result = this.deps.compile(project, d.id, this.cache, assets);
        const old = this.shows.get(d.id);
        if (
          old &&
          !old.handle.closed &&
          old.result.buildId === result.buildId &&
          old.result.bytes.length === result.bytes.length
        ) {
          next.set(d.id, old);
          continue;
        }
        const handle = engine.openShow(result.bytes, { verifyCrc: true });
        opened.push(handle);
        next.set(d.id, { handle, result });
      }
    } catch (e) {
      for (const h of opened) h.close();
      throw e;
    }
    for (const [id, old] of this.shows) {
      if (next.get(id) !== old) old.handle.close();
    }
    this.shows = next;
    return { devices: [...next.keys()], compileMs: performance.now() - t0 };
  }

  show(deviceId: string): DemoShowHandle | undefined {
    return this.shows.get(deviceId)?.handle;
  }

  getColors = (deviceId: string, tUs: number, out: Uint8Array, inputs?: EngineInputs): void => {
    const entry = this.shows.get(deviceId);
    if (!entry || entry.handle.closed) {
      out.fill(0);
      return;
    }
    const t = Math.max(0, Math.round(tUs));
    const n = entry.handle.pixelCount * 3;
    if (out.length === n) {
      entry.handle.render8(t, out, inputs);
    } else {
      let buf = this.scratch.get(deviceId);
      if (!buf || buf.length !== n) {
        buf = new Uint8Array(n);
        this.scratch.set(deviceId, buf);
      }
      entry.handle.render8(t, buf, inputs);
      out.fill(0);
      out.set(buf.subarray(0, Math.min(n, out.length)));
    }
    if (this.gain < 1) {
      const g = Math.max(0, this.gain);
      for (let i = 0; i < out.length; i++) out[i] = Math.trunc(out[i]! * g);
    }
    this.onFrame?.(deviceId, out);
  };

  dispose(): void {
    for (const { handle } of this.shows.values()) handle.close();
    this.shows.clear();
  }
}

export interface PlayerState {
  player: DemoPlayer;
  ready: boolean;
  error: string | null;
  info: DemoInfo | null;
}

/** One player for the widget's life, loaded whenever the project or the assets change. */
export function useDemoPlayer(project: Project, assets?: AssetMap, deps?: Partial<DemoPlayerDeps>): PlayerState {
  const ref = useRef<DemoPlayer | null>(null);
  if (!ref.current) ref.current = new DemoPlayer(deps);
  const player = ref.current;
  const loads = useRef(0);
  const [state, setState] = useState<Omit<PlayerState, 'player'>>({ ready: false, error: null, info: null });
  useEffect(() => {
    const n = ++loads.current;
    player.load(project, assets).then(
      (info) => {
        if (n === loads.current) setState({ ready: true, error: null, info });
      },
      (e: unknown) => {
        console.error('[academy demo]', e);
        if (n === loads.current) setState((s) => ({ ...s, error: e instanceof Error ? e.message : String(e) }));
      },
    );
  }, [player, project, assets]);
  useEffect(() => () => player.dispose(), [player]);
  return { player, ...state };
}
