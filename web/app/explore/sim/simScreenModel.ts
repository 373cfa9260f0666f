// The simulator screen's small rules: the section at a time, the loop of a section, the times
// shown, the library shows offered and which record choices the platform allows.
import type { ShowEntry } from '../../binding/api.gen';
import type { SimMarker, SimShow, SimSource } from './simShow';

/** The last marker at or before `ms`, or none. */
export function sectionAt(markers: readonly SimMarker[], ms: number): SimMarker | null {
  let best: SimMarker | null = null;
  for (const m of markers) if (m.t <= ms && (!best || m.t >= best.t)) best = m;
  return best;
}

/** A section's loop: from its marker to its end, the next marker or the show's end. */
export function sectionLoop(
  markers: readonly SimMarker[],
  ms: number,
  durationMs: number,
): { startMs: number; endMs: number } | null {
  const m = sectionAt(markers, ms);
  if (!m) return null;
  const next = markers.filter((x) => x.t > m.t).reduce((a, x) => Math.min(a, x.t), durationMs);
  return { startMs: m.t, endMs: m.endT !== undefined ? Math.min(m.endT, durationMs) : next };
}

export const timeText = (ms: number) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

/** Up to 12 library shows, newest first by the later of last opened and imported. */
export function recentShows(library: readonly ShowEntry[]): ShowEntry[] {
  const at = (e: ShowEntry) => Math.max(e.lastOpenedAt ?? 0, e.importedAt ?? 0);
  return [...library].sort((a, b) => at(b) - at(a)).slice(0, 12);
}

/** The route's `show` parameter as a source: "demo", "lib:" and an id, or a template id. */
export function sourceFromParam(show: string | undefined, templates: readonly string[]): SimSource | null {
  if (!show) return null;
  if (show === 'demo') return { kind: 'demo' };
  if (show.startsWith('lib:') && show.length > 4) return { kind: 'library', id: show.slice(4) };
  if (show.startsWith('auto:')) return { kind: 'custom', key: show };
  return templates.includes(show) ? { kind: 'template', id: show } : null;
}

export interface RecordAbility {
  mp4: boolean;
  mp4Hint: 'sim.rec.noCodecs' | 'sim.rec.demoLive' | null;
  live: boolean;
}

export function recordAbility(show: SimShow | null, webCodecs: boolean, liveCapture: boolean): RecordAbility {
  const compiled = !!show?.project && !!show.assets;
  return {
    mp4: webCodecs && compiled,
    mp4Hint: !webCodecs ? 'sim.rec.noCodecs' : compiled ? null : 'sim.rec.demoLive',
    live: liveCapture,
  };
}

export const LIVE_TYPES = [
  'video/mp4;codecs=avc1',
  'video/mp4',
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
  'video/webm',
] as const;

/** The first recorder type the platform supports, or none. */
export function liveType(supported: (t: string) => boolean): string | null {
  return LIVE_TYPES.find((t) => supported(t)) ?? null;
}

/** The clip range ending at now + length, within the show. */
export function clipRange(nowMs: number, lengthMs: number, durationMs: number): { fromMs: number; toMs: number } {
  const toMs = Math.min(durationMs, nowMs + lengthMs);
  return { fromMs: Math.max(0, toMs - lengthMs), toMs };
}
