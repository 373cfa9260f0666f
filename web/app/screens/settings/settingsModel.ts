// The Settings screen's pure parts: the LED-delay nudge, the signed millisecond text, the
// diagnostics record read from the back end's loose answer and its grid, the platform names and
// the permission rows.
import { fmtNumber, type Lang } from '../../i18n/i18n';

export const LATENCY_SLIDER_MS = 500;
export const LATENCY_LIMIT_MS = 2000;
export const LATENCY_NUDGE_MS = 10;
export const DIAGNOSTICS_POLL_MS = 2000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The delay after a ±10 button: beyond the slider's range, up to ±2 000 ms. */
export function nudgeLatency(ms: number, delta: number): number {
  return clamp(Math.round(ms + delta), -LATENCY_LIMIT_MS, LATENCY_LIMIT_MS);
}

/** "+510 ms", "−20 ms", "0 ms". */
export function fmtSignedMs(ms: number): string {
  const sign = ms > 0 ? '+' : ms < 0 ? '\u2212' : '';
  return `${sign}${Math.abs(Math.round(ms))}\u00a0ms`;
}

export interface NetInterface {
  name: string;
  ip: string;
  broadcast: string;
  loopback: boolean;
}

export interface Diagnostics {
  localPort?: number;
  senderId?: string;
  beaconsSent?: number;
  syncRequests?: number;
  packetsIn?: number;
  decodeErrors?: number;
  authFailures?: number;
  devicesOnline?: number;
  devicesKnown?: number;
  underruns?: number;
  outputLatencyUs?: number;
  showMode?: boolean;
  multicastLock?: boolean;
  wifiLock?: boolean;
  interfaces: NetInterface[];
}

type Loose = Record<string, unknown>;
const obj = (v: unknown): Loose => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Loose) : {});
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const bool = (v: unknown) => (typeof v === 'boolean' ? v : undefined);
const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : undefined);

function put<K extends keyof Diagnostics>(out: Diagnostics, k: K, v: Diagnostics[K] | undefined) {
  if (v !== undefined) out[k] = v;
}

/** The fields the screen shows, each only when the answer carries it with the right type. */
export function readDiagnostics(raw: unknown): Diagnostics {
  const r = obj(raw);
  const player = obj(r.player);
  const platform = obj(r.platform);
  const out: Diagnostics = { interfaces: [] };
  put(out, 'localPort', num(r.localPort));
  put(out, 'senderId', text(r.senderId));
  for (const k of ['beaconsSent', 'syncRequests', 'packetsIn', 'decodeErrors', 'authFailures'] as const)
    put(out, k, num(r[k]));
  put(out, 'devicesOnline', num(r.devicesOnline));
  put(out, 'devicesKnown', num(r.devicesKnown));
  put(out, 'underruns', num(player.underruns));
  put(out, 'outputLatencyUs', num(player.outputLatencyUs));
  put(out, 'showMode', bool(platform.showMode));
  put(out, 'multicastLock', bool(platform.multicastLock));
  put(out, 'wifiLock', bool(platform.wifiLock));
  if (Array.isArray(r.interfaces))
    for (const i of r.interfaces) {
      const o = obj(i);
      if (typeof o.ip !== 'string') continue;
      out.interfaces.push({
        name: typeof o.name === 'string' ? o.name : o.ip,
        ip: o.ip,
        broadcast: typeof o.broadcast === 'string' ? o.broadcast : '',
        loopback: o.loopback === true,
      });
    }
  return out;
}

export const DASH = '\u2013';

/** The grid's cells: label key and value text; any missing value is a dash. */
export function diagnosticsCells(d: Diagnostics | null, lang: Lang): { key: string; value: string }[] {
  const n = (v: number | undefined) => (v === undefined ? DASH : fmtNumber(v, lang));
  const held = (v: boolean | undefined, t: (on: boolean) => string) => (v === undefined ? DASH : t(v));
  const g = d ?? { interfaces: [] };
  const props =
    g.devicesOnline === undefined && g.devicesKnown === undefined ? DASH : `${n(g.devicesOnline)}/${n(g.devicesKnown)}`;
  return [
    { key: 'set.diag.port', value: g.localPort === undefined ? DASH : String(g.localPort) },
    { key: 'set.diag.sender', value: g.senderId ?? DASH },
    { key: 'set.diag.beacons', value: n(g.beaconsSent) },
    { key: 'set.diag.syncReq', value: n(g.syncRequests) },
    { key: 'set.diag.packetsIn', value: n(g.packetsIn) },
    { key: 'set.diag.decodeErr', value: n(g.decodeErrors) },
    // Older back ends do not count authentication failures: none were seen.
    { key: 'set.diag.authFail', value: d ? n(g.authFailures ?? 0) : DASH },
    { key: 'set.diag.props', value: props },
    { key: 'set.diag.underruns', value: n(g.underruns) },
    {
      key: 'set.diag.outLatency',
      value: g.outputLatencyUs === undefined ? DASH : `${fmtNumber(g.outputLatencyUs / 1000, lang, 1)}\u00a0ms`,
    },
    { key: 'set.diag.showMode', value: held(g.showMode, (on) => (on ? 'on' : 'off')) },
    { key: 'set.diag.multicast', value: held(g.multicastLock, (on) => (on ? 'held' : DASH)) },
    { key: 'set.diag.wifiLock', value: held(g.wifiLock, (on) => (on ? 'held' : DASH)) },
  ];
}

const PLATFORM_NAMES: Record<string, string> = {
  windows: 'Windows',
  macos: 'macOS',
  linux: 'Linux',
  android: 'Android',
  ios: 'iOS',
  web: 'web demo',
};

export function platformName(platform: string | null | undefined): string {
  if (!platform) return '';
  return PLATFORM_NAMES[platform] ?? platform;
}

/** "Lumaforge Stagehand 3.5.0 · Linux". */
export function aboutLine(version: string | null | undefined, platform: string | null | undefined): string {
  const name = platformName(platform);
  return `Lumaforge Stagehand ${version || '?'}${name ? ` \u00b7 ${name}` : ''}`;
}

export type PermState = 'granted' | 'denied' | 'prompt' | 'unknown' | 'not-required';

export function permState(raw: string | undefined): PermState {
  if (raw === 'granted' || raw === 'denied' || raw === 'not-required') return raw;
  if (raw === 'prompt' || raw === 'prompt-with-rationale') return 'prompt';
  return 'unknown';
}

export function permTone(s: PermState): 'success' | 'danger' | 'accent' {
  if (s === 'granted' || s === 'not-required') return 'success';
  return s === 'denied' ? 'danger' : 'accent';
}

const PERM_ORDER = ['localNetwork', 'nearbyWifi', 'bluetooth', 'bluetoothLegacy', 'notifications'];

/** The permission names in their display order: the known ones first, then the others by name. */
export function orderPermissions(states: Record<string, string>): string[] {
  const names = Object.keys(states);
  const known = PERM_ORDER.filter((n) => names.includes(n));
  const rest = names.filter((n) => !PERM_ORDER.includes(n)).sort();
  return [...known, ...rest];
}

export function isMobilePlatform(platform: string | null | undefined, mobile: boolean | null | undefined): boolean {
  return mobile === true || platform === 'android' || platform === 'ios';
}
