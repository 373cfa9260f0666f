// Show control as the Settings section and the Play screen's strip read it: the timecode text,
// the feedback address list, the freewheel choices, the chase state's chip and the strip's chips.
import type { ChaseStatusView, GigStatusView, ShowCtlSettings } from '../binding/api.gen';

export type { GigStatusView, ShowCtlSettings };

const TC = /^(\d{1,2}):(\d{1,2}):(\d{1,2})(?:[:;.](\d{1,2}))?$/;

/**
 * "hh:mm:ss" with optional frames after ":", ";" or "." → milliseconds (frames are ignored);
 * an empty text is null; anything else (also an hour over 23 or a minute over 59) is undefined.
 */
export function parseTimecode(text: string): number | null | undefined {
  const s = text.trim();
  if (s === '') return null;
  const m = TC.exec(s);
  if (!m) return undefined;
  const [h, min, sec] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (h > 23 || min > 59 || sec > 59) return undefined;
  return ((h * 60 + min) * 60 + sec) * 1000;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Milliseconds as "hh:mm:ss", whole seconds. */
export function formatTimecode(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}

/** The feedback text split at spaces, commas and semicolons, empty parts dropped. */
export function splitFeedback(text: string): string[] {
  return text.split(/[\s,;]+/).filter((p) => p !== '');
}

export const FREEWHEEL_S: readonly number[] = [2, 5, 8, 15, 30];
export const DEFAULT_FREEWHEEL_S = 8;

/** The freewheel choices in seconds: the fixed ones plus a stored other value, in order. */
export function freewheelChoices(storedMs: number): number[] {
  const s = storedMs / 1000;
  const list = [...FREEWHEEL_S];
  if (Number.isFinite(s) && s > 0 && !list.includes(s)) list.push(s);
  return list.sort((a, b) => a - b);
}

/** The OSC port field's text as a port: digits only, clamped to 0–65535. */
export function portOf(text: string, fallback: number): number {
  const digits = text.replace(/\D/g, '');
  if (digits === '') return fallback;
  return Math.min(65535, Number(digits.slice(0, 6)));
}

export interface Draft {
  settings: ShowCtlSettings;
  offsetText: string;
  feedbackText: string;
  targetText: string;
  hostText: string;
  portText: string;
}

export function draftOf(s: ShowCtlSettings): Draft {
  return {
    settings: structuredClone(s),
    offsetText: s.timecodeOffsetMs === null ? '' : formatTimecode(s.timecodeOffsetMs),
    feedbackText: s.osc.feedback.join(', '),
    targetText: s.timecodeTarget,
    hostText: s.dmxHost ?? '',
    portText: String(s.osc.port),
  };
}

const TEXTS = ['offsetText', 'feedbackText', 'targetText', 'hostText', 'portText'] as const;

/**
 * The local copy after the stored settings changed from `base` to `next`: the settings are the
 * stored ones; a text field still as `base` gave it takes `next`'s, an edited one is kept.
 */
export function mergeDraft(cur: Draft, base: Draft, next: Draft): Draft {
  const out: Draft = { ...next };
  for (const k of TEXTS) if (cur[k] !== base[k]) out[k] = cur[k];
  return out;
}

/**
 * The record a save sends: the local copy with the text fields read and the changed field; null
 * when the offset text is not a timecode (nothing may be saved then).
 */
/** A changed field; for OSC only the keys given (the port and feedback come from the texts). */
export type Change = Partial<Omit<ShowCtlSettings, 'osc'>> & { osc?: Partial<ShowCtlSettings['osc']> };

export function recordToSave(d: Draft, change: Change = {}): ShowCtlSettings | null {
  const offset = parseTimecode(d.offsetText);
  if (offset === undefined) return null;
  const host = d.hostText.trim();
  const { osc, ...rest } = change;
  return {
    ...d.settings,
    timecodeTarget: d.targetText.trim(),
    timecodeOffsetMs: offset,
    dmxHost: host === '' ? null : host,
    ...rest,
    osc: {
      ...d.settings.osc,
      port: portOf(d.portText, d.settings.osc.port),
      feedback: splitFeedback(d.feedbackText),
      ...(osc ?? {}),
    },
  };
}

export type ChaseTone = 'success' | 'warning' | 'danger' | 'neutral';

/** The chase state's chip: its text key, the last timecode and its colour. */
export function chaseChip(chase: ChaseStatusView | null): { key: string; tc: string; tone: ChaseTone } | null {
  if (!chase || !chase.active) return null;
  const state = chase.status?.state ?? 'idle';
  const tc = chase.status?.lastTimecode ?? '';
  const tone: ChaseTone =
    state === 'locked' ? 'success' : state === 'freewheel' ? 'warning' : state === 'lost' ? 'danger' : 'neutral';
  return { key: `showctl.chase.${state}`, tc, tone };
}

export type StripChip =
  | { kind: 'chase'; key: string; tc: string; tone: ChaseTone }
  | { kind: 'tc'; tc: string | null }
  | { kind: 'osc'; port: number | null }
  | { kind: 'dmx'; armed: boolean };

/** The Play screen's chips; empty when none applies (the strip then draws nothing). */
export function stripChips(view: GigStatusView | null, chase: ChaseStatusView | null): StripChip[] {
  if (!view) return [];
  const out: StripChip[] = [];
  const c = chaseChip(chase ?? view.chase);
  if (c) out.push({ kind: 'chase', ...c });
  const st = view.status;
  if (st.timecodeRunning) out.push({ kind: 'tc', tc: st.timecodeNow });
  if (st.oscRunning) out.push({ kind: 'osc', port: st.oscPort });
  if (st.dmxAvailable) out.push({ kind: 'dmx', armed: st.dmxArmed && !st.dmxSafeLatched });
  return out;
}
