// Show safety as the back end sees it (health of the running show, ownership of the props, the
// re-attach offer) and the actions behind the three banners.
import { create } from 'zustand';
import type { SetlistSafety } from '../binding/api.gen';
import type { Backend } from '../binding/backend';
import { showError } from '../errors/classify';

export type Level = 'ok' | 'warn' | 'alarm';
export interface Alarm {
  kind: string;
  severity: 'warn' | 'alarm';
  slot?: number | null;
  mac?: string | null;
  name?: string | null;
  code: string;
  params?: Record<string, unknown>;
  message: string;
}
export interface Counts {
  total: number;
  playing: number;
  dark: number;
  unsynced: number;
  wrongShow: number;
  lowBattery: number;
  offline: number;
  freewheeling: number;
  takenOver: number;
}
export interface Health {
  level: Level;
  running: boolean;
  counts: Counts;
  alarms: Alarm[];
  props: unknown[];
  owner: boolean;
  foreignController: unknown;
  audioStalled: boolean;
  timecodeLost: boolean;
}
export interface Ownership {
  controllerId?: string;
  owning?: boolean;
  passive?: boolean;
  foreign?: { controllerId: string; running?: boolean; devices?: unknown[] }[];
}
export interface ReattachOffer {
  showName?: string | null;
  showId?: string | null;
  devices?: number;
  positionMs?: number;
}

export const defaultHealth = (): Health => ({
  level: 'ok',
  running: false,
  counts: {
    total: 0,
    playing: 0,
    dark: 0,
    unsynced: 0,
    wrongShow: 0,
    lowBattery: 0,
    offline: 0,
    freewheeling: 0,
    takenOver: 0,
  },
  alarms: [],
  props: [],
  owner: false,
  foreignController: null,
  audioStalled: false,
  timecodeLost: false,
});

export interface SafetyApi {
  health(): Promise<Health>;
  ownership(): Promise<Ownership>;
  takeOver(confirm: boolean): Promise<Ownership>;
  release(): Promise<unknown>;
  reattachOffer(): Promise<ReattachOffer | null>;
  reattach(): Promise<unknown>;
  reattachDismiss(): Promise<unknown>;
  dmxSafeNow(): Promise<unknown>;
  setlistSafetyGet(): Promise<SetlistSafety>;
  setlistSafetySet(safety: SetlistSafety): Promise<SetlistSafety>;
  subscribe(h: {
    health?: (h: Health) => void;
    ownership?: (o: Ownership) => void;
    reattach?: (r: ReattachOffer | null) => void;
  }): () => Promise<void>;
}

export function createSafetyApi(b: Backend): SafetyApi {
  return {
    // The answers as the back end declares them, narrowed to what the banners read.
    health: () => b.invoke('safety_health') as Promise<Health>,
    ownership: () => b.invoke('safety_ownership') as Promise<Ownership>,
    takeOver: (confirm) => b.invoke('safety_take_over', { confirm }) as Promise<Ownership>,
    release: () => b.invoke('safety_release'),
    reattachOffer: () => b.invoke('safety_reattach_offer') as Promise<ReattachOffer | null>,
    reattach: () => b.invoke('safety_reattach'),
    reattachDismiss: () => b.invoke('safety_reattach_dismiss'),
    dmxSafeNow: () => b.invoke('safety_dmx_safe_now'),
    setlistSafetyGet: () => b.invoke('setlist_safety_get'),
    setlistSafetySet: (safety) => b.invoke('setlist_safety_set', { safety }),
    subscribe(h) {
      const regs = (
        [
          ['lf://health', h.health],
          ['lf://ownership', h.ownership],
          ['lf://reattach', h.reattach],
        ] as const
      )
        .filter(([, fn]) => fn)
        .map(([ev, fn]) => b.listen(ev, fn as (p: unknown) => void));
      for (const r of regs) r.catch(() => undefined);
      return async () => {
        await Promise.all(regs.map((r) => r.then((u) => u()).catch(() => undefined)));
      };
    },
  };
}

const RANK: Record<Level, number> = { ok: 0, warn: 1, alarm: 2 };
export const VIBRATE_ALARM = [200, 100, 200];
export const VIBRATE_WARN = [120];

let vibrate: (pattern: number[]) => void = (p) => {
  if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') navigator.vibrate(p);
};
export function setSafetyVibrator(v: (pattern: number[]) => void): void {
  vibrate = v;
}

export interface SafetyState {
  api: SafetyApi | null;
  health: Health;
  ownership: Ownership | null;
  offer: ReattachOffer | null;
  busy: boolean;
}

export const useSafety = create<SafetyState>(() => ({
  api: null,
  health: defaultHealth(),
  ownership: null,
  offer: null,
  busy: false,
}));

function onHealth(h: Health) {
  const prev = useSafety.getState().health;
  if (h.running && RANK[h.level] > RANK[prev.level]) {
    if (h.level === 'alarm') vibrate(VIBRATE_ALARM);
    else if (h.level === 'warn') vibrate(VIBRATE_WARN);
  }
  useSafety.setState({ health: h });
}

let started = false;

export const safety = {
  async init(b: Backend | SafetyApi): Promise<void> {
    if (started) return;
    started = true;
    const api = 'health' in b && typeof b.health === 'function' ? (b as SafetyApi) : createSafetyApi(b as Backend);
    useSafety.setState({ api });
    api.subscribe({
      health: onHealth,
      ownership: (o) => useSafety.setState({ ownership: o ?? null }),
      reattach: (r) => useSafety.setState({ offer: r ?? null }),
    });
    const [health, ownership, offer] = await Promise.all([
      api.health().catch(() => defaultHealth()),
      api.ownership().catch(() => null),
      api.reattachOffer().catch(() => null),
    ]);
    useSafety.setState({ health: health ?? defaultHealth(), ownership, offer });
  },

  async reattach(): Promise<boolean> {
    const { api } = useSafety.getState();
    if (!api) return false;
    useSafety.setState({ busy: true });
    try {
      await api.reattach();
      useSafety.setState({ offer: null });
      return true;
    } catch (e) {
      showError(e);
      return false;
    } finally {
      useSafety.setState({ busy: false });
    }
  },

  async dismissReattach(): Promise<void> {
    const { api } = useSafety.getState();
    await api?.reattachDismiss().catch(() => undefined);
    useSafety.setState({ offer: null });
  },

  async takeOver(): Promise<boolean> {
    const { api } = useSafety.getState();
    if (!api) return false;
    useSafety.setState({ busy: true });
    try {
      const ownership = await api.takeOver(true);
      useSafety.setState({ ownership });
      return true;
    } catch (e) {
      showError(e);
      return false;
    } finally {
      useSafety.setState({ busy: false });
    }
  },

  resetForTests(): void {
    started = false;
    useSafety.setState({ api: null, health: defaultHealth(), ownership: null, offer: null, busy: false }, true);
  },
};
