// What the jam screen derives from the bank and the latest status: the columns, the state of
// each pad, now and next, beats until the next change, the beat dots, the BPM field's reading and
// the STOP button's press logic. Pure functions of their arguments.
import type { JamBank, JamLaneStatus, JamState, ManifestScene } from '../binding/api.gen';
import type { Quantize } from './engine';

export type { Quantize };
export const QUANTIZES: readonly Quantize[] = ['none', 'beat', 'bar', '2bars', '4bars'];
export const DIP_CHOICES: readonly number[] = [0, 60, 120, 250, 500];
export const STOP_HOLD_MS = 600;
export const BPM_MIN = 20;
export const BPM_MAX = 300;

export interface Column {
  /** The lane id; null for "All", the base run. */
  id: string | null;
  name: string;
  color: string;
}

/** "All" (the base) followed by the bank's lanes. */
export function columnsOf(bank: JamBank | null, allName: string): Column[] {
  const all: Column = { id: null, name: allName, color: '#ffffff' };
  return [all, ...(bank?.lanes ?? []).map((l) => ({ id: l.id, name: l.name, color: l.color }))];
}

export type PadKind = 'unavailable' | 'follow-next' | 'queued' | 'playing' | 'idle';
export interface PadState {
  kind: PadKind;
  inherited: boolean;
  progress: number;
  loops: number;
}

const IDLE: PadState = { kind: 'idle', inherited: false, progress: 0, loops: 0 };

/** The run a column shows: the base for "All", else the lane's own status. */
export function runOf(status: JamState | null, lane: string | null): JamLaneStatus | null {
  if (!status) return null;
  if (lane === null) return status.base;
  return status.lanes.find((l) => l.lane === lane) ?? null;
}

export function padState(
  scene: Pick<ManifestScene, 'id' | 'lanes'>,
  lane: string | null,
  status: JamState | null,
): PadState {
  if (lane !== null && scene.lanes.length > 0 && !scene.lanes.includes(lane)) return { ...IDLE, kind: 'unavailable' };
  const run = runOf(status, lane);
  if (!run || !status) return IDLE;
  if (run.next && run.next.scene === scene.id) return { ...IDLE, kind: run.next.follow ? 'follow-next' : 'queued' };
  if (run.state === 'playing' && run.scene === scene.id)
    return { kind: 'playing', inherited: false, progress: run.progress, loops: run.loops };
  if (lane !== null && run.state === 'follow' && status.base.state === 'playing' && status.base.scene === scene.id)
    return { kind: 'playing', inherited: true, progress: status.base.progress, loops: status.base.loops };
  return IDLE;
}

/** Whether a lane's header offers "Back to “All”": a lane that does not follow the base. */
export function offersRejoin(status: JamState | null, lane: string | null): boolean {
  if (lane === null) return false;
  const run = runOf(status, lane);
  return run !== null && run.state !== 'follow';
}

/** Beats until a change at `atUs`, counted on whole beats: exact boundaries do not round up. */
export function beatsUntil(atUs: number, nowUs: number, bpm: number): number {
  const ms = Math.max(0, (atUs - nowUs) / 1000);
  return Math.max(0, Math.ceil((ms * bpm) / 60000 - 1e-6));
}

export type NextScene = { kind: 'scene'; id: string } | { kind: 'stop' } | { kind: 'random' };
export interface NowNext {
  now: string | null;
  next: NextScene | null;
  beats: number | null;
}

export function nowNext(status: JamState | null): NowNext {
  if (!status) return { now: null, next: null, beats: null };
  const change = status.base.next ?? status.lanes.find((l) => l.next)?.next ?? null;
  const next: NextScene | null = !change
    ? null
    : change.scene === null
      ? { kind: 'stop' }
      : change.scene === '?'
        ? { kind: 'random' }
        : { kind: 'scene', id: change.scene };
  return {
    now: status.base.scene,
    next,
    beats: change ? beatsUntil(change.atUs, status.nowUs, status.bpm) : null,
  };
}

/** The beat dots: one per beat of the bar (4 without a status), the current one lit. */
export function beatDots(status: JamState | null): { count: number; lit: number | null } {
  if (!status) return { count: 4, lit: null };
  return { count: Math.max(1, status.beatsPerBar), lit: status.beatInBar };
}

/** The BPM field's text as a tempo to send, or null when it is not a number from 20 to 300. */
export function parseBpm(text: string): number | null {
  const s = text.trim().replace(',', '.');
  if (!/^\d+(\.\d*)?$|^\.\d+$/.test(s)) return null;
  const v = Number(s);
  return Number.isFinite(v) && v >= BPM_MIN && v <= BPM_MAX ? v : null;
}

/** The crossfade choice shown for a dip time: "Cut" (0) when it is not one of the choices. */
export function dipChoice(ms: number | null | undefined): number {
  return ms !== null && ms !== undefined && DIP_CHOICES.includes(ms) ? ms : 0;
}

/** The brightness slider's value for a status's master level. */
export function masterValue(status: JamState | null): number {
  return status ? Math.round((status.master / 65535) * 100) / 100 : 1;
}

export function tempoOf(status: JamState | null, bank: JamBank | null): number | null {
  return status?.bpm ?? bank?.bpm ?? null;
}

/** The colour share of a pad's background. */
export function padMix(p: PadState): number {
  return p.kind === 'playing' ? (p.inherited ? 45 : 70) : 28;
}

const PAD_BASE = [0x15, 0x17, 0x1b];
const rgbOf = (hex: string): number[] => {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  const v = m ? parseInt(m[1]!, 16) : 0x808080;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
};
const luminance = (rgb: number[]) => {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
};
const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

/** A pad's background (the scene colour mixed into the surface) and the text colour that reads best on it. */
export function padColors(color: string, mixPct: number): { background: string; text: string } {
  const c = rgbOf(color);
  const mixed = c.map((v, i) => Math.round((v * mixPct + PAD_BASE[i]! * (100 - mixPct)) / 100));
  const l = luminance(mixed);
  const text = contrast(l, 1) >= contrast(l, luminance([9, 9, 11])) ? '#ffffff' : '#09090b';
  return { background: `rgb(${mixed.join(' ')})`, text };
}

/** The set banner's end button: on the last item (index counted from 0) it finishes the set. */
export function bannerEndKey(run: { index: number; count: number }): string {
  return run.index + 1 >= run.count ? 'jam.endFinish' : 'jam.endNext';
}

/**
 * STOP: a short press stops on release with the current quantize; a press held 600 ms stops at
 * once ("none") and the release then sends nothing. The timer comes from the caller.
 */
export interface StopTimers {
  set(fn: () => void, ms: number): unknown;
  clear(id: unknown): void;
}
export function createStopPress(stop: (now: boolean) => void, timers: StopTimers) {
  let timer: unknown = null;
  let fired = false;
  let down = false;
  return {
    press() {
      if (down) return;
      down = true;
      fired = false;
      timer = timers.set(() => {
        timer = null;
        fired = true;
        stop(true);
      }, STOP_HOLD_MS);
    },
    release() {
      if (!down) return;
      down = false;
      if (timer !== null) timers.clear(timer);
      timer = null;
      if (!fired) stop(false);
    },
    cancel() {
      down = false;
      if (timer !== null) timers.clear(timer);
      timer = null;
    },
  };
}
