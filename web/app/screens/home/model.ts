// The home screen's pure rules: the fleet summary of the device rows, the show that comes next,
// the greeting, the readiness status line, the setup checklist, the explore list and the demo
// preview's geometry and still-frame search.
import type { DeviceRow, PermissionStatus, SetList, SetListRun, ShowEntry, ShowSummary } from '../../binding/api.gen';
import { findEntry } from '../../gig/gigStore';
import { allRoutes, type Route } from '../../nav/routes';
import { isCharging, parseVersion, type FleetReadiness, type Gate } from '../play/readiness';
import { permissionsMissing } from '../../onboarding/steps';

// ---- Fleet summary -------------------------------------------------------------------------------

export const LOW_BATTERY_PCT = 35;
export const CRITICAL_BATTERY_PCT = 15;
export const SYNC_WARN_US = 2000;

export interface FleetSummary {
  total: number;
  online: number;
  /** Online props at or below 35 % that are not on their charger. */
  lowBattery: number;
  avgBattery: number | null;
  minBattery: number | null;
  worstSyncUs: number | null;
}

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** Whether a row is an online prop that needs charging: low and neither charging nor full. */
export function needsCharge(d: Pick<DeviceRow, 'online' | 'batteryPct' | 'charging'>): boolean {
  return d.online && known(d.batteryPct) && d.batteryPct <= LOW_BATTERY_PCT && !isCharging(d);
}

export function fleetSummary(rows: readonly DeviceRow[]): FleetSummary {
  const online = rows.filter((d) => d.online);
  const pcts = online.map((d) => d.batteryPct).filter(known);
  const syncs = online.map((d) => d.syncErrUs).filter(known);
  return {
    total: rows.length,
    online: online.length,
    lowBattery: online.filter(needsCharge).length,
    avgBattery: pcts.length ? Math.round(pcts.reduce((a, b) => a + b, 0) / pcts.length) : null,
    minBattery: pcts.length ? Math.min(...pcts) : null,
    worstSyncUs: syncs.length ? Math.max(...syncs.map((s) => Math.abs(s))) : null,
  };
}

/** The props the "Needs attention" list names: low ones not charging, lowest first, at most four. */
export function attentionProps(rows: readonly DeviceRow[]): DeviceRow[] {
  return rows
    .filter(needsCharge)
    .sort((a, b) => (a.batteryPct as number) - (b.batteryPct as number))
    .slice(0, 4);
}

// ---- Next show -----------------------------------------------------------------------------------

export interface NextShow {
  /** The library entry to open; null when a set item's show is not in the library. */
  entryId: string | null;
  name: string;
  durationMs: number;
  from: 'set' | 'open' | 'setlist' | 'recent';
  setName?: string;
  position?: string;
}

export interface NextShowInput {
  run: SetListRun | null;
  sets: readonly SetList[];
  library: readonly ShowEntry[];
  session: Pick<ShowSummary, 'name' | 'durationMs' | 'entry' | 'showId'> | null;
}

/** The most recently opened show (then the most recently imported), or none. */
export function mostRecent(library: readonly ShowEntry[]): ShowEntry | undefined {
  return [...library].sort(
    (a, b) => (b.lastOpenedAt ?? 0) - (a.lastOpenedAt ?? 0) || (b.importedAt ?? 0) - (a.importedAt ?? 0),
  )[0];
}

export function nextShow({ run, sets, library, session }: NextShowInput): NextShow | null {
  // Records from the back end are read defensively: a run or set list without items proposes nothing.
  if (run && (run.items?.length ?? 0) > 0) {
    const last = run.items.length - 1;
    const advance = run.phase === 'playing' || run.phase === 'finished';
    const i = Math.max(0, Math.min(last, advance ? run.index + 1 : run.index));
    const item = run.items[i];
    if (item && !item.missing) {
      const entry = findEntry(library, item.showId);
      return {
        entryId: entry?.id ?? null,
        name: item.name || entry?.name || '',
        durationMs: item.durationMs || entry?.durationMs || 0,
        from: 'set',
        setName: run.name,
        position: `${i + 1}/${run.items.length}`,
      };
    }
  }
  if (session) {
    return {
      entryId: session.entry?.id ?? null,
      name: session.name,
      durationMs: session.durationMs,
      from: 'open',
    };
  }
  const set = sets.find((s) => (s.items?.length ?? 0) > 0);
  const first = set ? findEntry(library, set.items[0]!.showId) : undefined;
  if (set && first) {
    return {
      entryId: first.id,
      name: first.name,
      durationMs: first.durationMs,
      from: 'setlist',
      setName: set.name,
      position: `1/${set.items.length}`,
    };
  }
  const recent = mostRecent(library);
  return recent ? { entryId: recent.id, name: recent.name, durationMs: recent.durationMs, from: 'recent' } : null;
}

// ---- Greeting ------------------------------------------------------------------------------------

/** The greeting's text key for the local hour; screenshot mode always greets the evening (hour 19). */
export function greetingKey(hour: number, screenshotMode = false): string {
  const h = screenshotMode ? 19 : hour;
  if (h < 5) return 'home.greet.night';
  if (h < 11) return 'home.greet.morning';
  if (h < 18) return 'home.greet.afternoon';
  return 'home.greet.evening';
}

// ---- Status line ---------------------------------------------------------------------------------

export type StatusTone = 'danger' | 'warning' | 'success';
export interface StatusLine {
  key: string;
  params?: Record<string, number>;
  tone: StatusTone;
}

/** The readiness card's line, first rule that matches; `fleet` and `gate` are the open show's. */
export function statusLine(
  summary: Pick<FleetSummary, 'online' | 'lowBattery'>,
  open: { fleet: Pick<FleetReadiness, 'red' | 'amber' | 'pending'>; gate: Gate } | null,
): StatusLine {
  if (summary.online === 0) return { key: 'home.status.noneOnline', tone: 'danger' };
  if (summary.lowBattery > 0) return { key: 'home.status.charge', params: { n: summary.lowBattery }, tone: 'warning' };
  if (open && open.gate !== 'ready') {
    const { red, amber, pending } = open.fleet;
    if (red > 0 && pending === red && amber === 0)
      return { key: 'home.status.prepare', params: { n: pending }, tone: 'warning' };
    return { key: 'home.status.check', params: { n: red + amber }, tone: 'warning' };
  }
  return { key: 'home.status.ready', tone: 'success' };
}

// ---- Setup checklist -----------------------------------------------------------------------------

export type ChecklistId = 'show' | 'pair' | 'firmware' | 'rehearsal' | 'permissions';
export interface ChecklistItem {
  id: ChecklistId;
  done: boolean;
  /** Where the item leads: a tab or a route id. */
  to: { tab: 'shows' | 'props' | 'play' } | { route: 'pair' | 'settings' };
}

export interface ChecklistInput {
  library: readonly unknown[];
  devices: readonly Pick<DeviceRow, 'fw'>[];
  firmwareVersion: string | null | undefined;
  successfulShows: number;
  permissions: PermissionStatus | null;
}

function olderThan(fw: string | null | undefined, carried: string | null | undefined): boolean {
  const a = parseVersion(fw);
  const b = parseVersion(carried);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return (a[i] as number) < (b[i] as number);
  return false;
}

export function checklist(x: ChecklistInput): ChecklistItem[] {
  // A back end that reports no states (a plugin without the permission question) asks for none.
  const permitted = !permissionsMissing(x.permissions?.states);
  return [
    { id: 'show', done: x.library.length > 0, to: { tab: 'shows' } },
    { id: 'pair', done: x.devices.length > 0, to: { route: 'pair' } },
    {
      id: 'firmware',
      done: x.devices.length > 0 && !x.devices.some((d) => olderThan(d.fw, x.firmwareVersion)),
      to: { tab: 'props' },
    },
    { id: 'rehearsal', done: x.successfulShows >= 1, to: { tab: 'play' } },
    { id: 'permissions', done: permitted, to: { route: 'settings' } },
  ];
}

/** Whether the checklist shows: not dismissed, not all done and not in screenshot mode. */
export function checklistShown(items: readonly ChecklistItem[], dismissed: boolean, screenshotMode: boolean): boolean {
  return !dismissed && !screenshotMode && items.some((i) => !i.done);
}

// ---- Explore list --------------------------------------------------------------------------------

/** The explore screens the home lists, with their colour; `general` ones need no show or prop of your own. */
export const EXPLORE_LIST: readonly { id: string; color: string; general: boolean }[] = [
  { id: 'explore.simulator', color: '#20e0ff', general: true },
  { id: 'explore.learn', color: '#37d67a', general: true },
  { id: 'explore.tricks', color: '#20e0ff', general: true },
  { id: 'explore.lightstick', color: '#ff4fd8', general: true },
  { id: 'explore.academy', color: '#4f9dff', general: true },
  { id: 'explore.library', color: '#4f9dff', general: true },
  { id: 'explore.tools', color: '#ffc53d', general: true },
  { id: 'explore.autoshow', color: '#ff8f2e', general: false },
  { id: 'explore.lightpaint', color: '#b36bff', general: false },
];

export interface ExploreEntry {
  route: Route;
  color: string;
}

/** The registered explore entries; only the general ones while the program knows no show and no prop. */
export function exploreEntries(firstStart: boolean, routes: readonly Route[] = allRoutes()): ExploreEntry[] {
  const byId = new Map(routes.map((r) => [r.id, r]));
  const out: ExploreEntry[] = [];
  for (const e of EXPLORE_LIST) {
    const route = byId.get(e.id);
    if (route && (e.general || !firstStart)) out.push({ route, color: e.color });
  }
  return out;
}

export const isFirstStart = (library: readonly unknown[], devices: readonly unknown[]) =>
  library.length === 0 && devices.length === 0;

// ---- Demo preview --------------------------------------------------------------------------------

export const SPIN_TURNS_PER_S = 1.15;
export const DPR_MAX = 2;

/** The canvas size in device pixels for a CSS size, the ratio capped at 2. */
export function canvasPixels(cssW: number, cssH: number, dpr: number): { w: number; h: number; ratio: number } {
  const ratio = Math.min(DPR_MAX, Math.max(1, Number.isFinite(dpr) ? dpr : 1));
  return { w: Math.round(cssW * ratio), h: Math.round(cssH * ratio), ratio };
}

/** Prop k's centre, turn angle (radians) and arm length at show time `tMs` on a canvas of w × h. */
export function spinner(
  k: 0 | 1,
  tMs: number,
  w: number,
  h: number,
): { cx: number; cy: number; angle: number; d: number } {
  const sign = k === 0 ? 1 : -1;
  const phase = k === 0 ? 0 : 0.5;
  const turns = sign * SPIN_TURNS_PER_S * (tMs / 1000) + phase;
  return { cx: (k === 0 ? 0.3 : 0.7) * w, cy: h / 2, angle: turns * 2 * Math.PI, d: Math.min(0.22 * w, 0.42 * h) };
}

/** LED i of n: its distance from the centre and its dot radius for an arm of length d. */
export function ledPlace(i: number, n: number, d: number): { r: number; dot: number } {
  return { r: d * (0.28 + (0.72 * (i + 0.5)) / n), dot: Math.max(1.5, (d / n) * 0.9) };
}

/** LEDs whose channels sum below this stay dark. */
export const DARK_SUM = 12;

/** The black fade laid over the last frame before the next is added. */
export const fadeAlpha = (frameMs: number) => Math.min(0.5, 0.0135 * Math.max(0, frameMs));

/** How colourful a set of RGB frames is: per LED max − min + a quarter of max, summed. */
export function colourScore(frames: readonly Uint8Array[]): number {
  let s = 0;
  for (const f of frames) {
    for (let i = 0; i + 2 < f.length; i += 3) {
      const r = f[i]!;
      const g = f[i + 1]!;
      const b = f[i + 2]!;
      const mx = Math.max(r, g, b);
      s += mx - Math.min(r, g, b) + 0.25 * mx;
    }
  }
  return s;
}

export const STILL_FRAMES = 37;
export const STILL_STEP_MS = 20;

/** The search's moments: 12 % to 90 % of the length in steps of 6 %. */
export function stillCandidates(durationMs: number): number[] {
  const out: number[] = [];
  for (let p = 12; p <= 90; p += 6) out.push(Math.round((durationMs * p) / 100));
  return out;
}

/** The most colourful moment of the show (the earliest on a tie); `render` gives every slot's frame at a time. */
export function stillMoment(durationMs: number, render: (tMs: number) => readonly Uint8Array[]): number {
  let best = 0;
  let bestScore = -1;
  for (const t of stillCandidates(durationMs)) {
    const s = colourScore(render(t));
    if (s > bestScore) {
      bestScore = s;
      best = t;
    }
  }
  return best;
}

/** The hue ramp that stands in for a show's LEDs: n LEDs around the colour wheel, moving with time. */
export function hueRamp(n: number, tMs: number, arm: number): Uint8Array {
  const out = new Uint8Array(n * 3);
  for (let i = 0; i < n; i++) {
    const h = (((i / n) * 360 + tMs * 0.12 + arm * 180) % 360) / 60;
    const x = 1 - Math.abs((h % 2) - 1);
    const [r, g, b] =
      h < 1 ? [1, x, 0] : h < 2 ? [x, 1, 0] : h < 3 ? [0, 1, x] : h < 4 ? [0, x, 1] : h < 5 ? [x, 0, 1] : [1, 0, x];
    out[i * 3] = Math.round(r * 255);
    out[i * 3 + 1] = Math.round(g * 255);
    out[i * 3 + 2] = Math.round(b * 255);
  }
  return out;
}

/** "m:ss" of a time in milliseconds. */
export function mss(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
