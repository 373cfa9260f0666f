// The show box's set-list rules, shared with the demo back end: the access-point address, name
// truncation, new entries, validation, entry durations, the seconds fields and the refusals.
import type { CueView, SetListView, ShowEntry } from '../../binding/api.gen';

export const SHOWBOX_AP_ADDRESS = '192.168.4.1';
export const MAX_CUES = 32;
export const MAX_NAME_BYTES = 32;
export const MAX_LEAD_MS = 60_000;
export const ADDRESS_STORAGE_KEY = 'lf.stagehand.showbox.address';

/** Cuts a text to at most `max` bytes of UTF-8 without splitting a character. */
export function truncateUtf8(text: string, max = MAX_NAME_BYTES): string {
  const enc = new TextEncoder();
  let bytes = 0;
  let out = '';
  for (const ch of text) {
    const n = enc.encode(ch).length;
    if (bytes + n > max) break;
    bytes += n;
    out += ch;
  }
  return out;
}

export function entryFromShow(show: Pick<ShowEntry, 'showId' | 'name'>): CueView {
  return { showId: show.showId, startMs: 0, durationMs: 0, loop: false, gapMs: 0, name: truncateUtf8(show.name) };
}

export interface SetlistProblem {
  key: 'box.v.lead' | 'box.v.count' | 'box.v.showId' | 'box.v.loop';
  params?: { cue: number };
}

/** The first failure of a set list, or null when it can be uploaded. */
export function validateSetlist(sl: Pick<SetListView, 'leadMs' | 'entries'>): SetlistProblem | null {
  if (!Number.isInteger(sl.leadMs) || sl.leadMs < 0 || sl.leadMs > MAX_LEAD_MS) return { key: 'box.v.lead' };
  if (sl.entries.length > MAX_CUES) return { key: 'box.v.count' };
  for (let i = 0; i < sl.entries.length; i++) {
    const e = sl.entries[i] as CueView;
    if (!/^[0-9a-fA-F]{1,8}$/.test(e.showId)) return { key: 'box.v.showId', params: { cue: i + 1 } };
    if (e.loop && !(e.durationMs > 0)) return { key: 'box.v.loop', params: { cue: i + 1 } };
  }
  return null;
}

/** The entry's length: its own, else the library show's from its start, else unknown (null). */
export function entryDuration(e: CueView, library: readonly Pick<ShowEntry, 'showId' | 'durationMs'>[]): number | null {
  if (e.durationMs > 0) return e.durationMs;
  const show = library.find((s) => s.showId.toLowerCase() === e.showId.toLowerCase());
  return show ? Math.max(0, show.durationMs - e.startMs) : null;
}

/** Seconds as typed (a comma counts as a decimal point) to whole milliseconds, never below 0. */
export function secondsToMs(text: string): number {
  const s = text.trim().replace(',', '.');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(s)) return 0;
  return Math.max(0, Math.round(Number(s) * 1000));
}

export const msToSeconds = (ms: number) => (ms / 1000).toFixed(1);

/** The show box's refusal texts the page translates. */
export const REFUSALS: Record<string, string> = {
  'set list empty': 'box.r.empty',
  'bad index': 'box.r.index',
  'not playing': 'box.r.notPlaying',
  'recovering the show clock': 'box.r.recovering',
  'end of set list': 'box.r.end',
};
