// Remote control as the page shows it: the pairing form's rules, the mirror's controls by the
// rights the primary grants, the connection error texts, the pairing code's minutes and the
// "last seen" ages. Pure functions; the screens draw what these return.
import type { PlaybackState, RemotePermissions } from '../binding/api.gen';
import { DEFAULT_REMOTE_PORT } from './gigStore';

/** The mirrored state of a primary as its remote receives it. */
export interface MirrorState {
  atUnixMs?: number;
  transport?: PlaybackState | null;
  show?: { name: string; durationMs: number } | null;
  setlist?: {
    name: string;
    index: number;
    count: number;
    phase: string;
    countdownMs: number | null;
    items: { name: string; notes: string }[];
  } | null;
  devices?: {
    mac: string;
    name: string;
    slotName: string | null;
    online: boolean;
    syncErrUs: number | null;
    batteryPct: number | null;
  }[];
  chase?: { state: string; lastTimecode: string | null } | null;
}

export const PAIRING_CODE_MAX = 7;

/** What the code field keeps of a typed text: digits and spaces, at most 7 characters. */
export function cleanCodeInput(text: string): string {
  return text.replace(/[^0-9 ]/g, '').slice(0, PAIRING_CODE_MAX);
}

/** The code's digits when there are exactly six, else null. */
export function codeDigits(text: string): string | null {
  const d = text.replace(/\D/g, '');
  return d.length === 6 ? d : null;
}

export const cleanPortInput = (text: string) => text.replace(/\D/g, '').slice(0, 5);

/** The port to connect to: the default when the field is empty or 0. */
export function portOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_REMOTE_PORT;
}

/** Whether the pairing dialog's button may be pressed. */
export function canSubmit(host: string, code: string, needsCode: boolean): boolean {
  return host.trim() !== '' && (!needsCode || codeDigits(code) !== null);
}

/** The arguments of `remote_connect` for a primary picked from the list: no host when it is not visible. */
export function connectTarget(p: { id: string; host: string; port: number; online: boolean }) {
  return { host: p.online ? p.host : null, port: p.online ? p.port : null, code: null, id: p.id };
}

const ERROR_CODES = ['bad_code', 'key_mismatch', 'pairing_closed', 'unknown_client', 'revoked', 'bad_proof'];

/** A connection error's text key, or null when the status's own text is shown. */
export function remoteErrorKey(code: string | null | undefined): string | null {
  return code && ERROR_CODES.includes(code) ? `remote.err.${code}` : null;
}

export interface MirrorControls {
  viewOnly: boolean;
  /** The slide to stop, Pause and RESUME while a show plays or pauses; else GO. */
  transport: 'none' | 'go' | 'running';
  next: boolean;
  blackout: boolean;
}

export function mirrorControls(perm: RemotePermissions | null | undefined, hasSetlist: boolean, state?: string) {
  const p = perm ?? { transport: false, setlist: false, blackout: false, brightness: false };
  const running = state === 'play' || state === 'pause';
  const out: MirrorControls = {
    viewOnly: !p.transport && !p.setlist && !p.blackout,
    transport: p.transport ? (running ? 'running' : 'go') : 'none',
    next: p.setlist && hasSetlist,
    blackout: p.blackout,
  };
  return out;
}

export const STALE_AFTER_MS = 3000;

/** The mirrored data's age in whole seconds when it is older than 3 s, else null. */
export function staleSeconds(stateAtMs: number | null | undefined, nowMs: number): number | null {
  if (stateAtMs === null || stateAtMs === undefined) return null;
  const age = nowMs - stateAtMs;
  return age > STALE_AFTER_MS ? Math.floor(age / 1000) : null;
}

/** The pairing code's remaining minutes: at least 1, rounded up. */
export function pairingMinutes(expiresInMs: number): number {
  return Math.max(1, Math.ceil(expiresInMs / 60000));
}

/** The code as shown: the first three digits, a space and the rest. */
export function spacedCode(code: string): string {
  return code.length > 3 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** How long ago: whole seconds below a minute, rounded minutes below an hour, else rounded hours. */
export function agoText(ms: number): string {
  const a = Math.max(0, ms);
  if (a < 60000) return `${Math.floor(a / 1000)} s`;
  if (a < 3600000) return `${Math.round(a / 60000)} min`;
  return `${Math.round(a / 3600000)} h`;
}

export const PERMISSION_KEYS = ['transport', 'setlist', 'blackout', 'brightness'] as const;

export type PropDot = 'green' | 'amber' | 'red';
export function propDot(d: { online: boolean; syncErrUs: number | null }): PropDot {
  if (!d.online) return 'red';
  return d.syncErrUs === null ? 'amber' : 'green';
}

/** Battery tone: danger at or below 15 %, warning at or below 35 %. */
export function batteryTone(p: number | null): 'danger' | 'warning' | null {
  if (p === null) return null;
  return p <= 15 ? 'danger' : p <= 35 ? 'warning' : null;
}
