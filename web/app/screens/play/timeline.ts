// The timeline's parts: the marker sections (bands and loop chips) and the bar lines.
import type { Marker, ShowMeta } from '../../binding/api.gen';

export interface Section {
  startMs: number;
  endMs: number;
  label: string;
  color: string;
}

/**
 * Each marker opens a section up to its own end, else up to the next marker that starts later,
 * else to the show's end; empty sections and those from the end on are dropped, ends clipped.
 */
export function markerSections(markers: readonly Marker[] | null | undefined, durationMs: number): Section[] {
  const sorted = [...(markers ?? [])].sort((a, b) => a.tMs - b.tMs);
  const out: Section[] = [];
  sorted.forEach((m, i) => {
    let end = m.endMs ?? null;
    if (end === null) end = sorted.slice(i + 1).find((n) => n.tMs > m.tMs)?.tMs ?? durationMs;
    end = Math.min(end, durationMs);
    if (end > m.tMs && m.tMs < durationMs) out.push({ startMs: m.tMs, endMs: end, label: m.label, color: m.color });
  });
  return out;
}

export const MAX_BAR_LINES = 400;

export interface BarLine {
  ms: number;
  /** Every fourth line is drawn taller. */
  major: boolean;
}

export function barLines(
  meta: Pick<ShowMeta, 'bpm' | 'beatsPerBar' | 'tempoOffsetMs'> | null | undefined,
  durationMs: number,
): BarLine[] {
  const bpm = meta?.bpm ?? 0;
  if (!(bpm > 0)) return [];
  const bar = (60000 / bpm) * (meta?.beatsPerBar || 4);
  const out: BarLine[] = [];
  let i = 0;
  for (let ms = meta?.tempoOffsetMs ?? 0; ms < durationMs && i < MAX_BAR_LINES; ms += bar, i++)
    if (ms >= 0) out.push({ ms, major: i % 4 === 0 });
  return out;
}
