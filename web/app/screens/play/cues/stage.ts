// The performer cues of the open show: its bundle's stage section read once per library entry
// (kept also when the read fails, so a broken bundle is not fetched again on every render), the
// chosen performer per show, and what the cue panel shows at a show time.
import { readShowBundle } from '../../../authoring/compiler/bundle';
import type { TempoMap } from '../../../authoring/model/schema';
import type { Backend } from '../../../binding/backend';
import {
  countsText,
  cuesNow,
  simCueModel,
  stageDocument,
  type Cue,
  type SimCueModel,
} from '../../../explore/choreo/cues';
import type { Lang } from '../../../i18n/i18n';
import { exploreStore } from '../../../onboarding/explore';

const cache = new Map<string, Promise<SimCueModel | null>>();

/** The stage model of a library entry's bundle, read once; none without stage data or when it fails. */
export function stageModel(backend: Pick<Backend, 'libraryBytes'>, entryId: string): Promise<SimCueModel | null> {
  let p = cache.get(entryId);
  if (!p) {
    p = (async () => {
      try {
        const bytes = await backend.libraryBytes(entryId);
        const stage = readShowBundle(bytes, { verify: false }).stage as { project?: unknown } | null;
        if (!stage) return null;
        const project = stageDocument(stage.project);
        return project ? simCueModel(project) : null;
      } catch (e) {
        console.warn(`performer cues: the stage of ${entryId} cannot be read`, e);
        return null;
      }
    })();
    cache.set(entryId, p);
  }
  return p;
}

/** Forgets every read stage (tests). */
export function resetStageCache(): void {
  cache.clear();
}

const meKey = (showKey: string) => `cues.me.${showKey}`;

/** The performer this device's user chose for a show, or none. */
export function chosenPerformer(showKey: string): string | null {
  const v = exploreStore.read<unknown>(meKey(showKey), null);
  return typeof v === 'string' ? v : null;
}

export function choosePerformer(showKey: string, actorId: string): void {
  exploreStore.write(meKey(showKey), actorId);
}

/** Beats left until a cue as whole counts, rounded up. */
export const countsLeft = (beats: number) => Math.max(0, Math.ceil(beats - 1e-6));

/** "in 3 counts", "in 1 count"; Czech "za 1 dobu", "za 3 doby", "za 5 dob". */
export function countdownText(lang: Lang, beats: number): string {
  const n = countsLeft(beats);
  if (lang === 'en') return `in ${countsText('en', n)}`;
  return `za ${n} ${n === 1 ? 'dobu' : n >= 2 && n <= 4 ? 'doby' : 'dob'}`;
}

export type RowState = 'past' | 'now' | 'next' | 'later';

export interface CuePanel {
  now: Cue[];
  next: Cue | undefined;
  /** Beats until the next cue. */
  nextIn: number | undefined;
  rows: { cue: Cue; state: RowState }[];
  /** The row the list scrolls to: the first current one, else the next. */
  focus: number;
}

/** What the cue panel shows of a performer's cues at show time `now`. */
export function cuePanel(cues: readonly Cue[], now: number, tempo: TempoMap): CuePanel {
  const c = cuesNow(cues, now, tempo);
  const active = new Set(c.active);
  const rows = cues.map((cue, i) => ({
    cue,
    state: (active.has(cue) ? 'now' : i === c.index ? 'next' : cue.t <= now ? 'past' : 'later') as RowState,
  }));
  const firstNow = rows.findIndex((r) => r.state === 'now');
  return {
    now: c.active.slice(0, 2),
    next: c.next,
    nextIn: c.nextIn,
    rows,
    focus: firstNow >= 0 ? firstNow : Math.min(c.index, Math.max(0, cues.length - 1)),
  };
}
