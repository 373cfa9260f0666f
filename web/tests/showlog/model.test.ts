// The show log's pure rules as tables: qualification, the entry line, the palette codec, the
// document reader's drop rules and every badge at its goal and one short of it.
import { describe, expect, it } from 'vitest';
import {
  BADGES,
  badgeProgress,
  decodePalette,
  encodePalette,
  entryLine,
  qualifies,
  readDoc,
  type EntryKind,
  type LogEntry,
} from '../../app/showlog/model';
import { entry } from './fixtures';

describe('qualification', () => {
  it.each<[string, EntryKind, number, boolean, number | undefined, boolean]>([
    ['stopped show 5 s', 'show', 5000, false, undefined, false],
    ['stopped show 10 s', 'show', 10000, false, undefined, true],
    ['completed show 2.9 s', 'show', 2900, true, undefined, false],
    ['completed show 3 s', 'show', 3000, true, undefined, true],
    ['completed show 4 s', 'show', 4000, true, undefined, true],
    ['jam 19.9 s', 'jam', 19900, true, undefined, false],
    ['jam 20 s', 'jam', 20000, true, undefined, true],
    ['stick 29.9 s', 'stick', 29900, true, undefined, false],
    ['stick 30 s', 'stick', 30000, true, undefined, true],
    ['sim 29.9 s', 'sim', 29900, true, undefined, false],
    ['sim 30 s', 'sim', 30000, true, undefined, true],
    ['set with one item, no time', 'set', 0, false, 1, true],
    ['set without items', 'set', 600_000, true, 0, false],
  ])('%s', (_n, kind, playedMs, completed, items, want) => {
    expect(qualifies(entry({ kind, playedMs, completed, items }))).toBe(want);
  });
});

describe('entry line', () => {
  it.each<[string, Partial<LogEntry>, 'cs' | 'en', string]>([
    [
      'show, worst sync in ms',
      { number: 3, props: 2, playedMs: 65_000, worstSyncUs: 4000 },
      'en',
      'Show #3 · 2 props · 1:05 · ±4.0 ms',
    ],
    [
      'show in Czech, decimal comma',
      { number: 3, props: 2, playedMs: 65_000, worstSyncUs: 4000 },
      'cs',
      'Show č. 3 · 2 rekvizity · 1:05 · ±4,0 ms',
    ],
    [
      'sync below 1 ms in µs',
      { number: 1, props: 5, playedMs: 3_725_000, worstSyncUs: 200 },
      'cs',
      'Show č. 1 · 5 rekvizit · 1:02:05 · ±200 µs',
    ],
    [
      'one prop shows no sync',
      { number: 2, props: 1, playedMs: 10_000, worstSyncUs: 200 },
      'en',
      'Show #2 · 1 prop · 0:10',
    ],
    [
      'jam with scenes',
      { kind: 'jam', number: 1, props: 0, playedMs: 90_000, scenes: 4 },
      'cs',
      'Jam č. 1 · 1:30 · 4 scény',
    ],
    ['set', { kind: 'set', number: 2, props: 0, items: 5, playedMs: 600_000 }, 'en', 'Set list #2 · 5 shows · 10:00'],
    [
      'stick with one prop shows sync',
      { kind: 'stick', number: 1, props: 1, playedMs: 40_000, worstSyncUs: 1250 },
      'en',
      'Light stick #1 · 1 prop · 0:40 · ±1.3 ms',
    ],
  ])('%s', (_n, p, lang, want) => {
    expect(entryLine(lang, entry(p))).toBe(want);
  });
});

describe('palette codec', () => {
  it('round trip pads short rows with their last colour, clamps and rounds', () => {
    const enc = encodePalette([
      [
        [255, 0, 10.6],
        [300, -5, 1],
      ],
      [[1, 2, 3]],
    ]);
    expect(enc?.paletteCols).toBe(2);
    expect(decodePalette(enc!.palette, enc!.paletteCols)).toEqual([
      [
        [255, 0, 11],
        [255, 0, 1],
      ],
      [
        [1, 2, 3],
        [1, 2, 3],
      ],
    ]);
  });
  it.each([
    ['not base64', '***', 2],
    ['length not a whole row', btoa('abcd'), 1],
    ['no columns', btoa('abc'), 0],
    ['empty', '', 1],
  ])('undecodable: %s gives no rows', (_n, text, cols) => {
    expect(decodePalette(text, cols)).toEqual([]);
  });
});

describe('document reader', () => {
  it.each([null, 5, 'x', [1, 2]])('%j gives the empty document', (v) => {
    expect(readDoc(v)).toEqual({ version: 1, entries: [], badges: {}, open: null });
  });
  it('drops entries without a text id or a numeric start, non-numeric badges and a bad open', () => {
    const doc = readDoc({
      entries: [entry({ id: 'keep' }), { id: 5, startedAt: 1 }, { id: 'x' }, { id: 'y', startedAt: '3' }, 7],
      badges: { 'first-show': 123, flawless: 'yes', 'full-rig': null },
      open: { id: 42 },
    });
    expect(doc.entries.map((e) => e.id)).toEqual(['keep']);
    expect(doc.badges).toEqual({ 'first-show': 123 });
    expect(doc.open).toBeNull();
    expect(readDoc({ open: { id: 'o', startedAt: 1 } }).open?.id).toBe('o');
    expect(readDoc({ open: { id: 'o' } }).open).toBeNull();
  });
});

describe('badges', () => {
  const shows = (n: number, p: Partial<LogEntry> = {}) => Array.from({ length: n }, () => entry(p));
  const cases: [string, LogEntry[], LogEntry[]][] = [
    ['first-show', shows(1, { props: 1 }), shows(1, { props: 0 })],
    [
      'flawless',
      shows(1),
      [
        entry({ dropouts: 1 }),
        entry({ alarms: 1 }),
        entry({ props: 1 }),
        entry({ interrupted: true }),
        entry({ completed: false }),
      ],
    ],
    ['full-rig', shows(1, { props: 8 }), shows(1, { props: 7 })],
    [
      'tight-sync',
      shows(1, { worstSyncUs: 1000 }),
      [entry({ worstSyncUs: 1001 }), entry({ props: 1, worstSyncUs: 10 })],
    ],
    ['shows-5', shows(5), shows(4)],
    ['shows-10', shows(10), shows(9)],
    ['shows-25', shows(25), shows(24)],
    ['shows-50', shows(50), shows(49)],
    ['first-jam', [entry({ kind: 'jam', props: 0 })], []],
    [
      'jam-hour',
      [entry({ kind: 'jam', playedMs: 1_800_000 }), entry({ kind: 'jam', playedMs: 1_800_000 })],
      [entry({ kind: 'jam', playedMs: 3_599_999 })],
    ],
    ['set-complete', [entry({ kind: 'set', items: 2 })], [entry({ kind: 'set', items: 2, completed: false })]],
    ['light-stick', [entry({ kind: 'stick' })], []],
    ['rehearsal-5', shows(5, { kind: 'sim' }), shows(4, { kind: 'sim' })],
  ];
  it('every badge has a case', () => {
    expect(cases.map((c) => c[0]).sort()).toEqual(BADGES.map((b) => b.id).sort());
  });
  it.each(cases)('%s at its goal and one short', (id, met, short) => {
    expect(badgeProgress(met).find((p) => p.badge.id === id)?.met).toBe(true);
    const s = badgeProgress(short).find((p) => p.badge.id === id)!;
    expect(s.met).toBe(false);
    expect(s.have).toBeLessThan(s.badge.goal);
  });
});
