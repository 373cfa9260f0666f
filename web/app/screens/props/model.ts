// The Props screen's rules as pure functions: radar places, the status and battery chips, the
// firmware comparison, the OTA summary, the radio form's validation and warnings, and the legacy
// upgrade states. The screen and its sheets only render what these answer.
import type { DeviceRow, OtaResult, RadioStatusView } from '../../binding/api.gen';
import { batteryClass, isCharging, parseVersion } from '../play/readiness';
import type { Tone } from '../../ui/small';

/** 32-bit FNV-1a of a text's UTF-16 code units (MAC texts are ASCII). */
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export const RADAR_MAX = 12;

/** A prop's place on the radar: angle in degrees, distance as a fraction of the radius. */
export function radarPlace(mac: string, index: number): { angle: number; dist: number } {
  const h = fnv1a(mac);
  return { angle: ((h % 360) + index * 47) % 360, dist: 0.42 + ((h >>> 9) % 40) / 100 };
}

/** Time since a sighting: whole seconds below a minute, minutes below an hour, else h and min. */
export function fmtAgo(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

export type ChipTone = Tone | 'info';
export interface Chip {
  key: string;
  params?: Record<string, string | number>;
  tone: ChipTone;
  /** A state the dictionary does not know, shown as sent. */
  raw?: string;
}

const KNOWN_STATES = new Set(['idle', 'armed', 'playing', 'paused', 'live', 'ota', 'updating', 'error', 'offline']);

/** The status chip of a prop, given whether it is assigned to a slot of the open show. */
export function statusChip(
  d: Pick<DeviceRow, 'online' | 'state' | 'renderMode' | 'lastSeenMs'>,
  assigned: boolean,
): Chip | null {
  if (!d.online) return { key: 'props.seenAgo', params: { t: fmtAgo(d.lastSeenMs ?? 0) }, tone: 'neutral' };
  const state = d.state as string | null;
  if ((state === 'error' || d.renderMode === 'wrong_show') && !assigned)
    return { key: 'props.notInShow', tone: 'neutral' };
  if (!state || state === 'idle') return null;
  const tone: ChipTone =
    state === 'playing' || state === 'live'
      ? 'success'
      : state === 'armed' || state === 'paused' || state === 'ota' || state === 'updating'
        ? 'info'
        : state === 'error'
          ? 'danger'
          : 'neutral';
  return KNOWN_STATES.has(state) ? { key: stateKey(state), tone } : { key: '', raw: state, tone };
}

export const stateKey = (state: string) => `dev.state.${state === 'ota' ? 'updating' : state}`;

/** The battery chip's tone: info while charging, else by the battery thresholds. */
export function batteryTone(d: Pick<DeviceRow, 'batteryPct' | 'charging'>): ChipTone {
  const c = batteryClass(d.batteryPct);
  if (c === 'unknown') return 'neutral';
  if (isCharging(d)) return 'info';
  return c === 'critical' ? 'danger' : c === 'low' ? 'warning' : 'neutral';
}

/** The prop carries an older firmware than the program (both readable). */
export function fwOlder(fw: string | null | undefined, carried: string | null | undefined): boolean {
  const a = parseVersion(fw);
  const b = parseVersion(carried);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return (a[i] as number) < (b[i] as number);
  return false;
}

/** The firmware chip warns when the version is unknown or older than the program's. */
export const fwWarn = (fw: string | null | undefined, carried: string | null | undefined) =>
  !parseVersion(fw) || fwOlder(fw, carried);

/** Online props first, then by name (the MAC when unnamed). */
export function sortProps(rows: readonly DeviceRow[]): DeviceRow[] {
  return [...rows].sort(
    (a, b) => Number(b.online) - Number(a.online) || (a.name || a.mac).localeCompare(b.name || b.mac),
  );
}

export interface OtaSummary {
  ok: number;
  skip: number;
  fail: number;
  errors: string[];
}
export function otaSummary(rows: readonly OtaResult[]): OtaSummary {
  const out: OtaSummary = { ok: 0, skip: 0, fail: 0, errors: [] };
  for (const r of rows) {
    if (!r.ok) {
      out.fail++;
      if (r.error) out.errors.push(r.error);
    } else if (r.skipped) out.skip++;
    else out.ok++;
  }
  return out;
}

// The radio form.
export type RadioMode = 'wifi' | 'espnow';
export interface RadioForm {
  mode: RadioMode;
  channel: string;
  group: string;
}

export function formFrom(st: Pick<RadioStatusView, 'mode' | 'channel' | 'group'>): RadioForm {
  return { mode: st.mode === 'espnow' ? 'espnow' : 'wifi', channel: String(st.channel), group: String(st.group) };
}

const intIn = (text: string, lo: number, hi: number): number | null => {
  const s = text.trim();
  if (!/^-?\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= lo && n <= hi ? n : null;
};
export const parseChannel = (text: string) => intIn(text, 1, 13);
export const parseGroup = (text: string) => intIn(text, 0, 65535);

export function radioValid(f: RadioForm): boolean {
  return parseChannel(f.channel) !== null && parseGroup(f.group) !== null;
}

const storedMode = (st: Pick<RadioStatusView, 'mode'>): RadioMode => (st.mode === 'espnow' ? 'espnow' : 'wifi');

export function radioChanged(st: Pick<RadioStatusView, 'mode' | 'channel' | 'group'>, f: RadioForm): boolean {
  return f.mode !== storedMode(st) || parseChannel(f.channel) !== st.channel || parseGroup(f.group) !== st.group;
}

/** The prop would leave the router: from Wi-Fi to ESP-NOW. */
export const leavesRouter = (st: Pick<RadioStatusView, 'mode'>, f: RadioForm) =>
  storedMode(st) === 'wifi' && f.mode === 'espnow';

export type RadioWarning = 'leave' | 'channel' | 'group' | 'rejoin' | 'reboot';
export function radioWarnings(st: Pick<RadioStatusView, 'mode' | 'channel' | 'group'>, f: RadioForm): RadioWarning[] {
  const out: RadioWarning[] = [];
  if (leavesRouter(st, f)) out.push('leave');
  if (f.mode === 'espnow') out.push('channel');
  const g = parseGroup(f.group);
  if (f.mode === 'espnow' && g !== null && g !== 0) out.push('group');
  if (storedMode(st) === 'espnow' && f.mode === 'wifi') out.push('rejoin');
  if (radioChanged(st, f)) out.push('reboot');
  return out;
}

export function canApply(
  st: Pick<RadioStatusView, 'mode' | 'channel' | 'group'>,
  f: RadioForm,
  understood: boolean,
  online: boolean,
): boolean {
  return radioValid(f) && radioChanged(st, f) && (!leavesRouter(st, f) || understood) && online;
}

// The legacy upgrade states.
export type LegacyState =
  { s: 'upgrading'; at: number } | { s: 'done'; fw: string } | { s: 'timeout' } | { s: 'failed' };
export const LEGACY_TIMEOUT_MS = 150_000;
export const LEGACY_BATCH = 8;

export const normMac = (mac: string) => mac.toLowerCase().replace(/-/g, ':');

/** Upgrading props come back done on a FW ≥ 3 row, or time out 150 s after they started. */
export function evalLegacy(
  states: Readonly<Record<string, LegacyState>>,
  devices: readonly DeviceRow[],
  now: number,
): Record<string, LegacyState> {
  const out: Record<string, LegacyState> = { ...states };
  for (const [mac, st] of Object.entries(states)) {
    if (st.s !== 'upgrading') continue;
    const back = devices.find(
      (d) =>
        normMac(d.mac) === mac && (d.source as string) !== 'legacy' && d.online && (parseVersion(d.fw)?.[0] ?? 0) >= 3,
    );
    if (back) out[mac] = { s: 'done', fw: back.fw ?? '' };
    else if (now - st.at >= LEGACY_TIMEOUT_MS) out[mac] = { s: 'timeout' };
  }
  return out;
}

/** New rows in front; a known MAC is replaced by its new row. */
export function mergeLegacy<T extends { mac: string }>(known: readonly T[], fresh: readonly T[]): T[] {
  const seen = new Set(fresh.map((r) => normMac(r.mac)));
  return [...fresh, ...known.filter((r) => !seen.has(normMac(r.mac)))];
}

/** Waiting props: no state yet, timed out or failed. */
export const legacyWaiting = (st: LegacyState | undefined) => !st || st.s === 'timeout' || st.s === 'failed';
