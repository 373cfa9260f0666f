// The interface preferences of this device: one JSON record merged over the defaults, applied to
// the document on load and on every change. The record of earlier versions (another key, other
// field names, the language flag under a key of its own) is read once and carried over.
import { create } from 'zustand';
import { haptics } from '../ui/haptics';
import { readText, removeKey, writeJson } from './storage';

export type Role = 'performer' | 'technician' | 'venue' | 'curious';
export type UserPath = 'haveProps' | 'waiting' | 'exploring';

export interface Prefs {
  haptics: boolean;
  stage: boolean;
  reducedMotion: boolean;
  reducedTransparency: boolean;
  role: Role | null;
  path: UserPath | null;
  langChosen: boolean;
  onboarded: boolean;
  heroDismissed: boolean;
}

export const PREFS_KEY = 'lf.stagehand.prefs.v2';
const OLD_PREFS_KEY = 'lf.stagehand.prefs';
const OLD_LANG_KEY = 'lf.stagehand.langChosen';

export const DEFAULT_PREFS: Prefs = {
  haptics: true,
  stage: false,
  reducedMotion: false,
  reducedTransparency: false,
  role: null,
  path: null,
  langChosen: false,
  onboarded: false,
  heroDismissed: false,
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function parse(raw: string | null): Record<string, unknown> | null {
  if (raw === null) return null;
  try {
    const v: unknown = JSON.parse(raw);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

/** Only the known keys with values of their default's type (role and path: text or null). */
function clean(rec: Record<string, unknown>): Partial<Prefs> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(DEFAULT_PREFS) as (keyof Prefs)[]) {
    const v = rec[k];
    const d = DEFAULT_PREFS[k];
    if (typeof d === 'boolean' ? typeof v === 'boolean' : v === null || typeof v === 'string') out[k] = v;
  }
  return out as Partial<Prefs>;
}

/** The earlier record's switches and language flag under the current names, or null when none. */
function migrated(): Partial<Prefs> | null {
  const old = parse(readText(OLD_PREFS_KEY));
  const lang = readText(OLD_LANG_KEY);
  if (!old && lang === null) return null;
  const out: Partial<Prefs> = {};
  if (typeof old?.stageMode === 'boolean') out.stage = old.stageMode;
  if (typeof old?.reduceMotion === 'boolean') out.reducedMotion = old.reduceMotion;
  if (typeof old?.reduceTransparency === 'boolean') out.reducedTransparency = old.reduceTransparency;
  if (typeof old?.haptics === 'boolean') out.haptics = old.haptics;
  if (lang === '1') out.langChosen = true;
  return out;
}

/** The stored preferences over the defaults; an unreadable record gives the defaults. */
export function loadPrefs(): Prefs {
  const raw = readText(PREFS_KEY);
  if (raw === null) {
    const old = migrated();
    if (old) {
      const prefs = { ...DEFAULT_PREFS, ...old };
      writeJson(PREFS_KEY, prefs);
      removeKey(OLD_PREFS_KEY);
      removeKey(OLD_LANG_KEY);
      return prefs;
    }
    return { ...DEFAULT_PREFS };
  }
  const rec = parse(raw);
  return rec ? { ...DEFAULT_PREFS, ...clean(rec) } : { ...DEFAULT_PREFS };
}

/** Writes the document attributes: `data-stage` always, the reduced ones only when on. */
export function applyPrefs(p: Prefs, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-stage', p.stage ? 'true' : 'false');
  const flag = (name: string, on: boolean) => (on ? root.setAttribute(name, 'true') : root.removeAttribute(name));
  flag('data-reduced-motion', p.reducedMotion);
  flag('data-reduced-transparency', p.reducedTransparency);
  haptics.enable(p.haptics);
}

export interface PrefsState extends Prefs {
  set(patch: Partial<Prefs>): void;
}

export const usePrefs = create<PrefsState>()((setState, getState) => ({
  ...loadPrefs(),
  set(patch) {
    setState(patch);
    const { set: _set, ...record } = getState();
    writeJson(PREFS_KEY, record);
    applyPrefs(record);
  },
}));

export const prefs = {
  get: (): Prefs => {
    const { set: _set, ...record } = usePrefs.getState();
    return record;
  },
  set: (patch: Partial<Prefs>) => usePrefs.getState().set(patch),
  /** Reads the stored record again (a test changed the storage, or another page did). */
  reload: () => usePrefs.setState(loadPrefs()),
};
