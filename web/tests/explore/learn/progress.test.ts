// @vitest-environment happy-dom
// The learning progress: passing and failing a quiz, the best score kept, the first completion
// time, the meta badges and the summary, and the store's stored record, corrupt or not.
import { beforeEach, describe, expect, it } from 'vitest';
import { LESSONS } from '../../../app/explore/learn/lessons';
import {
  completeLesson,
  learn,
  learnSummary,
  LESSON_IDS,
  metaBadges,
  readRecord,
  setLessonStep,
  toggleChecklistItem,
  useLearn,
  type LearnRecord,
  type QuizScore,
} from '../../../app/explore/learn/progress';

const KEY = 'lf.stagehand.explore.learn';

/** A record with the given lessons done and their quiz scores ([correct, total]; null: no quiz). */
function withDone(scores: Record<string, [number, number] | null>): LearnRecord {
  let rec: LearnRecord = {};
  for (const [id, s] of Object.entries(scores)) {
    rec = completeLesson(rec, id, s ? { correct: s[0], total: s[1] } : null, 1).record;
  }
  return rec;
}

describe('completing a lesson', () => {
  it.each<[string, QuizScore | null, boolean]>([
    ['no quiz passes on Finish', null, true],
    ['1 of 2 passes', { correct: 1, total: 2 }, true],
    ['0 of 2 fails', { correct: 0, total: 2 }, false],
    ['1 of 3 fails', { correct: 1, total: 3 }, false],
    ['1 of 1 passes', { correct: 1, total: 1 }, true],
  ])('%s', (_name, score, passed) => {
    const c = completeLesson({}, 'pov', score, 5000);
    expect(c.passed).toBe(passed);
    expect(c.newBadge).toBe(passed);
    expect(c.record.pov!.done).toBe(passed);
    expect(c.record.pov!.doneAt).toBe(passed ? 5000 : undefined);
    expect(c.record.pov!.quiz).toEqual(score ?? undefined);
  });

  it('a failed retry keeps the badge, the first completion time and the better score', () => {
    const first = completeLesson({}, 'sync', { correct: 2, total: 2 }, 1000);
    const retry = completeLesson(first.record, 'sync', { correct: 0, total: 2 }, 2000);
    expect(retry).toMatchObject({ passed: false, newBadge: false, hadBadge: true });
    expect(retry.record.sync).toMatchObject({ done: true, doneAt: 1000, quiz: { correct: 2, total: 2 } });
  });

  it.each<[string, [number, number], [number, number], [number, number]]>([
    ['a worse score never replaces a better one', [2, 2], [1, 2], [2, 2]],
    ['a better score replaces a worse one', [1, 2], [2, 2], [2, 2]],
    ['an equal ratio replaces the stored score', [1, 2], [2, 4], [2, 4]],
    ['a failing first try is replaced by a pass', [0, 2], [1, 2], [1, 2]],
  ])('%s', (_name, a, b, kept) => {
    const one = completeLesson({}, 'pov', { correct: a[0], total: a[1] }, 1).record;
    const two = completeLesson(one, 'pov', { correct: b[0], total: b[1] }, 2).record;
    expect(two.pov!.quiz).toEqual({ correct: kept[0], total: kept[1] });
  });

  it('doneAt is set at the first pass only, even after an earlier failure', () => {
    let rec = completeLesson({}, 'pov', { correct: 0, total: 2 }, 100).record;
    expect(rec.pov!.doneAt).toBeUndefined();
    rec = completeLesson(rec, 'pov', { correct: 2, total: 2 }, 200).record;
    rec = completeLesson(rec, 'pov', { correct: 2, total: 2 }, 300).record;
    expect(rec.pov!.doneAt).toBe(200);
  });
});

describe('steps and checklists', () => {
  it('keeps the furthest step', () => {
    let rec = setLessonStep({}, 'speeds', 2);
    rec = setLessonStep(rec, 'speeds', 1);
    expect(rec.speeds!.step).toBe(2);
    expect(setLessonStep(rec, 'speeds', 3).speeds!.step).toBe(3);
    expect(setLessonStep({}, 'speeds', 0).speeds).toEqual({ step: 0, done: false, checked: [] });
  });
  it('toggles an item on and off without touching the others', () => {
    let rec = toggleChecklistItem({}, 'first-poi', 'cut');
    rec = toggleChecklistItem(rec, 'first-poi', 'tin');
    rec = toggleChecklistItem(rec, 'first-poi', 'cut');
    expect(rec['first-poi']!.checked).toEqual(['tin']);
  });
});

describe('meta badges and the summary', () => {
  type Scores = Record<string, [number, number] | null>;
  const perfectFour: Scores = { pov: [2, 2], sync: [2, 2], 'first-poi': [1, 1], speeds: [1, 1] };
  it.each<[string, Record<string, [number, number] | null>, boolean]>([
    ['four perfect scored lessons and no imperfect one', { ...perfectFour }, true],
    ['four perfect and one imperfect', { ...perfectFour, patterns: [1, 2] }, false],
    ['three perfect only', { pov: [2, 2], sync: [2, 2], speeds: [1, 1] }, false],
    ['four perfect and one without a quiz', { ...perfectFour, patterns: null }, true],
    ['a failed imperfect attempt counts as scored', { ...perfectFour, safety: [0, 2] }, false],
  ])('Flawless: %s → %s', (_name, scores, want) => {
    expect(metaBadges(withDone(scores)).perfect).toBe(want);
  });

  it.each<[string, Record<string, [number, number] | null>, { done: number; badges: number }]>([
    ['nothing done', {}, { done: 0, badges: 0 }],
    ['one lesson: + First step', { pov: [1, 2] }, { done: 1, badges: 2 }],
    ['three lessons', { pov: [1, 2], sync: [1, 2], speeds: null }, { done: 3, badges: 4 }],
    ['four lessons: + Halfway', { pov: [1, 2], sync: [1, 2], speeds: [1, 1], patterns: null }, { done: 4, badges: 6 }],
    [
      'four perfect: + Flawless',
      { pov: [2, 2], sync: [2, 2], speeds: [1, 1], patterns: [1, 1] },
      { done: 4, badges: 7 },
    ],
    [
      'all eight perfect: every badge',
      Object.fromEntries(LESSONS.map((l) => [l.id, [l.quiz.length, l.quiz.length] as [number, number]])),
      { done: 8, badges: 12 },
    ],
    ['a lesson not in the list is not counted', { 'no-such': null }, { done: 0, badges: 0 }],
  ])('%s', (_name, scores, want) => {
    expect(learnSummary(withDone(scores))).toEqual({ ...want, total: 8 });
  });

  it('the lessons are the eight ids in order', () => {
    expect(LESSONS.map((l) => l.id)).toEqual([...LESSON_IDS]);
  });
});

describe('the stored record', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['not JSON', 'not json {'],
    ['an array', '[1,2,3]'],
    ['a number', '42'],
    ['null', 'null'],
  ])('a corrupt value (%s) reads as empty progress', (_name, raw) => {
    localStorage.setItem(KEY, raw);
    expect(() => learn.reload()).not.toThrow();
    expect(useLearn.getState().record).toEqual({});
    expect(learnSummary(useLearn.getState().record)).toEqual({ done: 0, total: 8, badges: 0 });
  });

  it('drops malformed lessons and fields and keeps the good ones', () => {
    expect(
      readRecord({
        pov: { step: 2, done: true, quiz: { correct: 3, total: 2 }, doneAt: 'x', checked: ['a', 1, 'a'] },
        sync: 'broken',
        speeds: { step: -1, done: 'yes', quiz: { correct: 1, total: 1 }, doneAt: 7 },
      }),
    ).toEqual({
      pov: { step: 2, done: true, checked: ['a'] },
      speeds: { step: 0, done: false, quiz: { correct: 1, total: 1 }, doneAt: 7, checked: [] },
    });
  });

  it('every action writes the record through to storage', () => {
    learn.reload();
    learn.setStep('pov', 1);
    learn.toggle('show-day', 'router');
    const c = learn.complete('pov', { correct: 1, total: 2 }, 1234);
    expect(c.passed).toBe(true);
    const stored = JSON.parse(localStorage.getItem(KEY)!);
    expect(stored).toEqual({
      pov: { step: 1, done: true, quiz: { correct: 1, total: 2 }, doneAt: 1234, checked: [] },
      'show-day': { step: 0, done: false, checked: ['router'] },
    });
    learn.reload();
    expect(useLearn.getState().record).toEqual(stored);
  });
});
