// Learning progress: per lesson the furthest step reached, whether it is done, the best quiz score,
// the first completion time and the ticked checklist items, kept on this device under the explore
// key `learn`. The record functions are pure; the store applies them and writes the result.
import { create } from 'zustand';
import { exploreStore } from '../../onboarding/explore';

/** The lessons in their order. The lesson texts live in lessons.ts, keyed by these ids. */
export const LESSON_IDS = [
  'pov',
  'sync',
  'first-poi',
  'speeds',
  'patterns',
  'brightness',
  'show-day',
  'safety',
] as const;
export type LessonId = (typeof LESSON_IDS)[number];

export const LEARN_KEY = 'learn';

export interface QuizScore {
  correct: number;
  total: number;
}

export interface LessonProgress {
  /** The furthest step reached (0-based; the number of steps means the quiz was reached). */
  step: number;
  done: boolean;
  /** The best quiz score. */
  quiz?: QuizScore;
  /** When the lesson was first passed, ms since the epoch. */
  doneAt?: number;
  /** Ticked checklist item ids. */
  checked: string[];
}

export type LearnRecord = Readonly<Record<string, LessonProgress>>;

export type MetaBadge = 'first' | 'half' | 'all' | 'perfect';
export const META_BADGES: readonly MetaBadge[] = ['first', 'half', 'all', 'perfect'];

export interface LearnSummary {
  done: number;
  total: number;
  /** Lessons done plus meta badges earned. */
  badges: number;
}

const empty = (): LessonProgress => ({ step: 0, done: false, checked: [] });
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

function readScore(v: unknown): QuizScore | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const { correct, total } = v as Record<string, unknown>;
  return isCount(correct) && isCount(total) && total > 0 && correct <= total ? { correct, total } : undefined;
}

function readLesson(v: unknown): LessonProgress | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const out: LessonProgress = {
    step: isCount(o.step) ? o.step : 0,
    done: o.done === true,
    checked: Array.isArray(o.checked) ? [...new Set(o.checked.filter((x): x is string => typeof x === 'string'))] : [],
  };
  const quiz = readScore(o.quiz);
  if (quiz) out.quiz = quiz;
  if (typeof o.doneAt === 'number' && Number.isFinite(o.doneAt)) out.doneAt = o.doneAt;
  return out;
}

/** A stored value read back: malformed lessons and fields are dropped, anything else is empty progress. */
export function readRecord(v: unknown): LearnRecord {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: Record<string, LessonProgress> = {};
  for (const [id, lesson] of Object.entries(v as Record<string, unknown>)) {
    const p = readLesson(lesson);
    if (p) out[id] = p;
  }
  return out;
}

const withLesson = (rec: LearnRecord, id: string, p: LessonProgress): LearnRecord => ({ ...rec, [id]: p });

/** Keeps the larger of the stored and the given step. */
export function setLessonStep(rec: LearnRecord, lesson: string, step: number): LearnRecord {
  const cur = rec[lesson] ?? empty();
  const s = Math.max(0, Math.floor(step));
  if (rec[lesson] && cur.step >= s) return rec;
  return withLesson(rec, lesson, { ...cur, step: Math.max(cur.step, s) });
}

/** Passed without a quiz, or with at least half the answers right. */
export const quizPasses = (score: QuizScore | null): boolean =>
  !score || score.total <= 0 || score.correct / score.total >= 0.5;

const ratio = (s: QuizScore) => s.correct / s.total;

export interface Completion {
  record: LearnRecord;
  passed: boolean;
  /** The badge was earned by this completion (the lesson was not done before). */
  newBadge: boolean;
  /** The lesson had been passed before. */
  hadBadge: boolean;
}

/**
 * Completes a lesson with its quiz score (null: no quiz). The stored score is replaced only by one
 * with an equal or better ratio; `done` is never taken back and `doneAt` is set at the first pass.
 */
export function completeLesson(rec: LearnRecord, lesson: string, score: QuizScore | null, now: number): Completion {
  const cur = rec[lesson] ?? empty();
  const passed = quizPasses(score);
  const next: LessonProgress = { ...cur };
  const valid = score && score.total > 0 ? score : null;
  if (valid && (!cur.quiz || ratio(valid) >= ratio(cur.quiz)))
    next.quiz = { correct: valid.correct, total: valid.total };
  if (passed) {
    next.done = true;
    if (next.doneAt === undefined) next.doneAt = now;
  }
  return { record: withLesson(rec, lesson, next), passed, newBadge: passed && !cur.done, hadBadge: cur.done };
}

/** Ticks an unticked item and unticks a ticked one. */
export function toggleChecklistItem(rec: LearnRecord, lesson: string, item: string): LearnRecord {
  const cur = rec[lesson] ?? empty();
  const checked = cur.checked.includes(item) ? cur.checked.filter((x) => x !== item) : [...cur.checked, item];
  return withLesson(rec, lesson, { ...cur, checked });
}

const doneCount = (rec: LearnRecord, ids: readonly string[]) => ids.filter((id) => rec[id]?.done).length;

/** The meta badges earned over the lessons `ids`. */
export function metaBadges(rec: LearnRecord, ids: readonly string[] = LESSON_IDS): Record<MetaBadge, boolean> {
  const done = doneCount(rec, ids);
  const scored = ids.map((id) => rec[id]?.quiz).filter((q): q is QuizScore => !!q);
  return {
    first: done >= 1,
    half: done * 2 >= ids.length && ids.length > 0,
    all: done === ids.length && ids.length > 0,
    perfect: scored.length >= 4 && scored.every((q) => q.correct === q.total),
  };
}

export function learnSummary(rec: LearnRecord, ids: readonly string[] = LESSON_IDS): LearnSummary {
  const done = doneCount(rec, ids);
  const meta = Object.values(metaBadges(rec, ids)).filter(Boolean).length;
  return { done, total: ids.length, badges: done + meta };
}

// ---------------------------------------------------------------------------------------------
// The store

export interface LearnState {
  record: LearnRecord;
}

export const useLearn = create<LearnState>(() => ({ record: readRecord(exploreStore.read<unknown>(LEARN_KEY, {})) }));

function commit(record: LearnRecord): void {
  if (record === useLearn.getState().record) return;
  useLearn.setState({ record });
  exploreStore.write(LEARN_KEY, record);
}

/** The progress store's actions; each one writes the record through at once. */
export const learn = {
  setStep(lesson: string, step: number): void {
    commit(setLessonStep(useLearn.getState().record, lesson, step));
  },
  complete(lesson: string, score: QuizScore | null, now: number = Date.now()): Completion {
    const c = completeLesson(useLearn.getState().record, lesson, score, now);
    commit(c.record);
    return c;
  },
  toggle(lesson: string, item: string): void {
    commit(toggleChecklistItem(useLearn.getState().record, lesson, item));
  },
  /** Reads the stored record again (after the storage changed under the page). */
  reload(): void {
    useLearn.setState({ record: readRecord(exploreStore.read<unknown>(LEARN_KEY, {})) });
  },
};
