// The pocket simulator's store: the show source and virtual rig, loading with a cache of the last
// four shows, the player and clock, and the view settings kept on this device under "sim".
import { errorMessage } from '../../errors/classify';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { simRelay, type SimReport } from '../../binding/backend';
import type { Quality } from '../stage/stageMath';
import { SimClock } from './clock';
import type { LoadPhase, Progress, SimShow, SimSource } from './simShow';
import { clampCounts, DEFAULT_RIG, rigKey, type RigCounts } from './virtualRig';

export type SimCamera = 'audience' | 'hero' | 'top' | 'side';
export const CACHE_SIZE = 4;
export const START_TEMPLATE = 'club';

export interface SimState {
  rig: RigCounts;
  source: SimSource;
  show: SimShow | null;
  loading: { phase: LoadPhase; fraction: number } | null;
  error: string | null;
  brightness: number;
  camera: SimCamera;
  quality: Extract<Quality, 'low' | 'medium'>;
  trails: boolean;
  version: number;
}

/** What the player must do for the simulator (the shared engine's `SimPlayer`, or a fake). */
export interface SimPlayerLike {
  brightness: number;
  load(show: { devices: readonly { id: string; lfsb: Uint8Array }[] }): void;
  getColors(id: string, tUs: number, out: Uint8Array): void;
}

export interface SimDeps {
  player: () => Promise<SimPlayerLike>;
  clock: SimClock;
  buildTemplate: (id: string, rig: RigCounts, lang: 'en' | 'cs', key: string, progress: Progress) => Promise<SimShow>;
  readBundle: (bytes: Uint8Array, key: string, source: 'demo' | 'library', progress: Progress) => SimShow;
  fetchDemo: () => Promise<Uint8Array>;
  libraryBytes: (id: string) => Promise<Uint8Array>;
  storage: { read<T>(key: string, fallback: T): T; write(key: string, value: unknown): void };
  report?: (r: SimReport) => void;
}

interface Persisted {
  rig?: unknown;
  source?: unknown;
  quality?: unknown;
  trails?: unknown;
}

function readSource(v: unknown): SimSource {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  if (o.kind === 'template' && typeof o.id === 'string' && o.id) return { kind: 'template', id: o.id };
  if (o.kind === 'demo') return { kind: 'demo' };
  if (o.kind === 'library' && typeof o.id === 'string' && o.id) return { kind: 'library', id: o.id };
  // A custom show lives only in this page's memory; it does not outlive a reload.
  return { kind: 'template', id: START_TEMPLATE };
}

export function sourceKey(source: SimSource, rig: RigCounts, lang: string): string {
  switch (source.kind) {
    case 'template':
      return `tpl:${source.id}:${rigKey(rig)}:${lang}`;
    case 'demo':
      return 'demo';
    case 'library':
      return `lib:${source.id}`;
    case 'custom':
      return source.key;
  }
}

const hex2 = (n: number) => Math.min(255, Math.round(n)).toString(16).padStart(2, '0');

export interface SimStore {
  store: StoreApi<SimState>;
  clock: SimClock;
  player(): SimPlayerLike | null;
  loadSimShow(lang: 'en' | 'cs', autoplay: boolean): Promise<SimShow | null>;
  setSimSource(s: SimSource): void;
  setSimRig(rig: RigCounts): void;
  setSimBrightness(b: number): void;
  setSimQuality(q: 'low' | 'medium'): void;
  setSimTrails(on: boolean): void;
  setSimCamera(c: SimCamera): void;
  addCustomSimShow(show: SimShow): void;
  customSimShow(key: string): SimShow | undefined;
  cachedKeys(): string[];
}

export function createSimStore(deps: SimDeps): SimStore {
  const saved = deps.storage.read<Persisted>('sim', {});
  const store = createStore<SimState>(() => ({
    rig: saved.rig === undefined ? { ...DEFAULT_RIG } : clampCounts(saved.rig),
    source: readSource(saved.source),
    show: null,
    loading: null,
    error: null,
    brightness: 1,
    camera: 'audience',
    quality: saved.quality === 'low' ? 'low' : 'medium',
    trails: saved.trails !== false,
    version: 0,
  }));
  const cache = new Map<string, SimShow>();
  const custom = new Map<string, SimShow>();
  let seq = 0;
  let player: SimPlayerLike | null = null;
  const clock = deps.clock;

  const persist = () => {
    const s = store.getState();
    deps.storage.write('sim', { rig: s.rig, source: s.source, quality: s.quality, trails: s.trails });
  };

  const sample = (slot: number, ms: number): string | null => {
    const show = store.getState().show;
    const d = show?.devices[slot];
    if (!player || !d || slot >= 8) return null;
    const buf = new Uint8Array(d.pixelCount * 3);
    player.getColors(d.id, ms * 1000, buf);
    let r = 0;
    let g = 0;
    let b = 0;
    const n = Math.max(1, d.pixelCount);
    for (let i = 0; i + 2 < buf.length; i += 3) {
      r += buf[i]!;
      g += buf[i + 1]!;
      b += buf[i + 2]!;
    }
    return `#${hex2(r / n)}${hex2(g / n)}${hex2(b / n)}`;
  };
  const report = deps.report ?? ((r: SimReport) => simRelay.report(r));
  clock.subscribe(() => {
    const show = store.getState().show;
    report({ playing: clock.playing, showName: show?.name ?? null, durationMs: clock.durationMs, sample });
  });

  const remember = (show: SimShow) => {
    cache.delete(show.key);
    cache.set(show.key, show);
    while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  };

  async function build(source: SimSource, key: string, lang: 'en' | 'cs', progress: Progress): Promise<SimShow> {
    switch (source.kind) {
      case 'template':
        return deps.buildTemplate(source.id, store.getState().rig, lang, key, progress);
      case 'demo':
        return deps.readBundle(await deps.fetchDemo(), key, 'demo', progress);
      case 'library':
        return deps.readBundle(await deps.libraryBytes(source.id), key, 'library', progress);
      case 'custom': {
        const c = custom.get(source.key);
        if (!c) throw new Error('show not found');
        return c;
      }
    }
  }

  async function audioOf(show: SimShow): Promise<AudioBuffer | null> {
    const a = show.audio;
    if (!a) return null;
    try {
      return a.kind === 'encoded' ? await clock.decode(a.bytes) : clock.fromPcm(a.pcm, a.sampleRate);
    } catch (e) {
      console.warn('simulator: audio decode failed', e);
      return null;
    }
  }

  async function loadSimShow(lang: 'en' | 'cs', autoplay: boolean): Promise<SimShow | null> {
    const mine = ++seq;
    const st = store.getState();
    const key = sourceKey(st.source, st.rig, lang);
    if (st.show && st.show.key === key) {
      if (autoplay && !clock.playing) clock.play();
      return st.show;
    }
    clock.pause();
    store.setState({ loading: { phase: 'load', fraction: 0 }, error: null });
    const progress: Progress = (phase, fraction) => {
      if (mine === seq) store.setState({ loading: { phase, fraction } });
    };
    try {
      const p = await deps.player();
      let show = cache.get(key) ?? (st.source.kind === 'custom' ? custom.get(key) : undefined);
      if (!show) show = await build(st.source, key, lang, progress);
      remember(show);
      if (mine !== seq) return null;
      const buffer = await audioOf(show);
      if (mine !== seq) return null;
      player = p;
      p.load({ devices: show.devices });
      p.brightness = store.getState().brightness;
      clock.load(show.durationMs, buffer);
      store.setState((s) => ({ show, loading: null, version: s.version + 1 }));
      if (autoplay) clock.play(0);
      return show;
    } catch (e) {
      console.warn('simulator load failed', e);
      if (mine === seq) store.setState({ error: errorMessage(e), loading: null });
      return null;
    }
  }

  return {
    store,
    clock,
    player: () => player,
    loadSimShow,
    setSimSource(source) {
      store.setState({ source });
      persist();
    },
    setSimRig(rig) {
      store.setState({ rig: clampCounts(rig) });
      persist();
    },
    setSimBrightness(b) {
      const v = Math.min(1, Math.max(0, b));
      store.setState({ brightness: v });
      if (player) player.brightness = v;
    },
    setSimQuality(quality) {
      store.setState({ quality });
      persist();
    },
    setSimTrails(trails) {
      store.setState({ trails });
      persist();
    },
    setSimCamera(camera) {
      store.setState({ camera });
    },
    addCustomSimShow(show) {
      custom.set(show.key, show);
      store.setState({ source: { kind: 'custom', key: show.key } });
      persist();
    },
    customSimShow: (key) => custom.get(key),
    cachedKeys: () => [...cache.keys()],
  };
}
