// The MIDI map store: the bindings of the open device (kept per device name in the page's local
// storage), learning, MIDI clock counting, and the jam commands a parsed batch of messages makes.
import { create } from 'zustand';
import type { MidiIn } from '../../binding/api.gen';
import { jam, useJam } from '../jamStore';
import { bindingLabel, meaningOf, type MidiMeaning, type MidiType } from './parser';

export type MidiTarget =
  | { kind: 'pad'; lane: string | null; scene: string }
  | { kind: 'stopLane'; lane: string | null }
  | { kind: 'stopAll' }
  | { kind: 'tap' }
  | { kind: 'blackout' }
  | { kind: 'strobe' }
  | { kind: 'master' }
  | { kind: 'dip' };
export type GlobalKind = 'stopAll' | 'tap' | 'blackout' | 'strobe' | 'master' | 'dip';
export const GLOBAL_KINDS: readonly GlobalKind[] = ['stopAll', 'tap', 'blackout', 'strobe', 'master', 'dip'];

export interface Binding {
  type: MidiType;
  channel: number;
  number: number;
  target: MidiTarget;
}

export const STORAGE_PREFIX = 'lf.stagehand.jam.midi.';
export const CLOCK_STALE_MS = 500;
export const CLOCK_LOCK_TICKS = 24;

export function targetKey(t: MidiTarget): string {
  if (t.kind === 'pad') return `pad:${t.lane ?? '*'}:${t.scene}`;
  if (t.kind === 'stopLane') return `stop:${t.lane ?? '*'}`;
  return t.kind;
}

export const storageKey = (device: string) => STORAGE_PREFIX + (device || 'default');

const TARGET_KINDS = new Set(['pad', 'stopLane', ...GLOBAL_KINDS]);
const isInt = (v: unknown, max: number): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= max;

/** The stored bindings: anything but an array reads as none; malformed entries are dropped. */
export function parseBindings(text: string | null): Binding[] {
  let v: unknown;
  try {
    v = text === null ? null : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  const out: Binding[] = [];
  for (const e of v) {
    if (!e || typeof e !== 'object') continue;
    const b = e as Record<string, unknown>;
    const t = b.target as Record<string, unknown> | null | undefined;
    if (b.type !== 'note' && b.type !== 'cc') continue;
    if (!t || typeof t !== 'object' || !TARGET_KINDS.has(t.kind as string)) continue;
    if (t.kind === 'pad' && typeof t.scene !== 'string') continue;
    if (!isInt(b.channel, 15) || !isInt(b.number, 127)) continue;
    const lane = typeof t.lane === 'string' ? t.lane : null;
    const target: MidiTarget =
      t.kind === 'pad'
        ? { kind: 'pad', lane, scene: t.scene as string }
        : t.kind === 'stopLane'
          ? { kind: 'stopLane', lane }
          : { kind: t.kind as GlobalKind };
    out.push({ type: b.type, channel: b.channel, number: b.number, target });
  }
  return out;
}

/** The mapping after learning `m` for `target`: its old control and the control's old target go. */
export function learnInto(mapping: readonly Binding[], target: MidiTarget, m: MidiMeaning): Binding[] {
  const key = targetKey(target);
  const kept = mapping.filter(
    (b) => targetKey(b.target) !== key && !(b.type === m.type && b.channel === m.channel && b.number === m.number),
  );
  return [...kept, { type: m.type, channel: m.channel, number: m.number, target }];
}

export function labelOf(mapping: readonly Binding[], target: MidiTarget): string | null {
  const key = targetKey(target);
  const b = mapping.find((x) => targetKey(x.target) === key);
  return b ? bindingLabel(b) : null;
}

/** Clock locked: at least 24 ticks counted and the last one less than 500 ms ago. */
export function clockLocked(ticks: number, lastClockAt: number, now: number): boolean {
  return ticks >= CLOCK_LOCK_TICKS && lastClockAt > 0 && now - lastClockAt < CLOCK_STALE_MS;
}

export interface MidiMapData {
  device: string;
  mapping: Binding[];
  learning: boolean;
  learnTarget: MidiTarget | null;
  lastClockAt: number;
  clockTicks: number;
  lastLearned: MidiTarget | null;
}

function initialData(): MidiMapData {
  return {
    device: '',
    mapping: [],
    learning: false,
    learnTarget: null,
    lastClockAt: 0,
    clockTicks: 0,
    lastLearned: null,
  };
}

export const useMidiMap = create<MidiMapData>(() => initialData());
const get = () => useMidiMap.getState();
const set = (p: Partial<MidiMapData>) => useMidiMap.setState(p);

/** What the map store needs of the page: storage, the clock and the jam store. */
export interface MidiMapDeps {
  storage(): Pick<Storage, 'getItem' | 'setItem'> | null;
  now(): number;
  jamRunning(): boolean;
  tempoSource(): string;
  quantize(): string;
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Hands real-time messages to the jam engine; failures are ignored. */
  forward(messages: MidiIn[]): Promise<unknown>;
}

const pageStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

let deps: MidiMapDeps = {
  storage: pageStorage,
  now: () => performance.now(),
  jamRunning: () => useJam.getState().running,
  tempoSource: () => useJam.getState().tempoSource,
  quantize: () => useJam.getState().quantize,
  call: (cmd, args) => jam.call(cmd, args),
  forward: async (messages) => useJam.getState().backend?.invoke('jam_midi', { messages }),
};

export function setMidiMapDeps(d: Partial<MidiMapDeps>): void {
  deps = { ...deps, ...d };
}

function store(mapping: Binding[]) {
  try {
    deps.storage()?.setItem(storageKey(get().device), JSON.stringify(mapping));
  } catch {
    /* a full or refused storage keeps the bindings for this visit only */
  }
}

const REALTIME = new Set([0xf8, 0xfa, 0xfb, 0xfc]);

function act(m: MidiMeaning) {
  const b = get().mapping.find((x) => x.type === m.type && x.channel === m.channel && x.number === m.number);
  if (!b) return;
  const t = b.target;
  const q = deps.quantize();
  const call = (cmd: string, args?: Record<string, unknown>) => void deps.call(cmd, args);
  switch (t.kind) {
    case 'pad':
      if (m.on) call('jam_launch', { lane: t.lane, scene: t.scene, quantize: q });
      return;
    case 'stopLane':
      if (m.on) call('jam_stop', { lane: t.lane, quantize: q });
      return;
    case 'stopAll':
      if (m.on) call('jam_stop', { lane: null, quantize: 'none' });
      return;
    case 'tap':
      if (m.on) call('jam_tap');
      return;
    case 'blackout':
      call('jam_blackout', { on: m.on });
      return;
    case 'strobe':
      call('jam_strobe', { on: m.on });
      return;
    // Only a control change carries a value; a note bound to these does nothing.
    case 'master':
      if (m.type === 'cc') call('jam_master', { value: m.value });
      return;
    case 'dip':
      if (m.type === 'cc') call('jam_dip', { ms: Math.round(m.value * 500) });
      return;
  }
}

export const midiMap = {
  /** The open device changed: its bindings are read and the clock counters reset. */
  openDevice(name: string | null): void {
    const device = name ?? '';
    const mapping = name === null ? [] : parseBindings(deps.storage()?.getItem(storageKey(device)) ?? null);
    set({ device, mapping, clockTicks: 0, lastClockAt: 0 });
  },

  startLearning(target: MidiTarget | null = null): void {
    set({ learning: true, learnTarget: target, lastLearned: null });
  },
  setLearnTarget(target: MidiTarget): void {
    set({ learning: true, learnTarget: target, lastLearned: null });
  },
  stopLearning(): void {
    set({ learning: false, learnTarget: null });
  },

  remove(target: MidiTarget): void {
    const key = targetKey(target);
    const mapping = get().mapping.filter((b) => targetKey(b.target) !== key);
    set({ mapping });
    store(mapping);
  },
  clear(): void {
    set({ mapping: [] });
    store([]);
  },

  /** One message, not real-time: learnt while learning, else acted on while jam mode runs. */
  handle(message: readonly number[]): void {
    const m = meaningOf(message);
    const s = get();
    if (s.learning && s.learnTarget) {
      if (!m || (m.type === 'note' && !m.on)) return;
      const mapping = learnInto(s.mapping, s.learnTarget, m);
      set({ mapping, lastLearned: s.learnTarget, learnTarget: null });
      store(mapping);
      return;
    }
    if (!m || !deps.jamRunning()) return;
    act(m);
  },

  /** A parsed batch: real-time bytes count the clock (and go to the jam engine), the rest one by one. */
  handleBatch(messages: readonly (readonly number[])[]): void {
    const realtime: number[][] = [];
    for (const msg of messages) {
      if (msg.length === 1 && REALTIME.has(msg[0]!)) realtime.push([msg[0]!]);
      else if (msg.length >= 3) midiMap.handle(msg);
    }
    if (realtime.length === 0) return;
    const now = deps.now();
    const s = get();
    const started = realtime.some((m) => m[0] === 0xfa);
    let ticks = started || (s.lastClockAt > 0 && now - s.lastClockAt > CLOCK_STALE_MS) ? 0 : s.clockTicks;
    const clocks = realtime.filter((m) => m[0] === 0xf8).length;
    ticks += clocks;
    set(clocks > 0 ? { clockTicks: ticks, lastClockAt: now } : { clockTicks: ticks });
    if (deps.jamRunning() && deps.tempoSource() === 'midi_clock') {
      const list: MidiIn[] = realtime.map((data) => ({ data, ts: null }));
      deps.forward(list).catch(() => undefined);
    }
  },
};

export function resetMidiMapForTests(): void {
  useMidiMap.setState(initialData());
}
