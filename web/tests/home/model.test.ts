// The home screen's rules: the fleet summary with charging props left out of the low count, the
// sync figure, the next show's order of rules, the greeting's hours, the status line's order, the
// checklist, the explore list and the still-frame search.
import { describe, expect, it } from 'vitest';
import type { DeviceRow, SetList, SetListRun, ShowEntry } from '../../app/binding/api.gen';
import { translate } from '../../app/i18n/i18n';
import { buildRegistry, allRoutes } from '../../app/nav/routes';
import {
  attentionProps,
  canvasPixels,
  checklist,
  checklistShown,
  colourScore,
  exploreEntries,
  fleetSummary,
  greetingKey,
  ledPlace,
  nextShow,
  statusLine,
  stillCandidates,
  stillMoment,
} from '../../app/screens/home/model';
import { fmtSync } from '../../app/screens/play/readiness';

let n = 0;
const dev = (p: Partial<DeviceRow> = {}): DeviceRow =>
  ({
    mac: `aa:bb:cc:00:00:${String(++n).padStart(2, '0')}`,
    name: `Prop ${n}`,
    online: true,
    fw: '3.2.0',
    batteryPct: 80,
    charging: null,
    syncErrUs: 300,
    ...p,
  }) as DeviceRow;
const nb = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

describe('fleet summary', () => {
  it('averages and finds the lowest of the online props, one of them low', () => {
    const s = fleetSummary([dev({ batteryPct: 30 }), dev({ batteryPct: 80 })]);
    expect(s).toMatchObject({ total: 2, online: 2, avgBattery: 55, minBattery: 30, lowBattery: 1 });
    const line = statusLine(s, null);
    expect(translate('en', line.key, line.params)).toBe('Charge your props (low battery: 1)');
    expect(line.tone).toBe('warning');
  });

  it('leaves a prop on its charger out of the low count and the attention list', () => {
    const rows = [
      dev({ batteryPct: 30 }),
      dev({ batteryPct: 80 }),
      dev({ batteryPct: 20, charging: 'charging' }),
      dev({ batteryPct: 10, charging: 'full' }),
    ];
    const s = fleetSummary(rows);
    expect(s.lowBattery).toBe(1);
    // The average and the lowest still describe every online prop.
    expect(s.minBattery).toBe(10);
    expect(attentionProps(rows).map((d) => d.batteryPct)).toEqual([30]);
  });

  it.each([
    [35, 1],
    [36, 0],
    [0, 1],
    [null, 0],
  ] as const)('a prop at %s %% counts %s as low', (pct, low) => {
    expect(fleetSummary([dev({ batteryPct: pct })]).lowBattery).toBe(low);
  });

  it('counts only online props, and gives nulls when none is online', () => {
    const s = fleetSummary([dev({ online: false, batteryPct: 5, syncErrUs: 9000 })]);
    expect(s).toEqual({
      total: 1,
      online: 0,
      lowBattery: 0,
      avgBattery: null,
      minBattery: null,
      worstSyncUs: null,
    });
  });

  it('takes the largest absolute sync error; 3.0 ms is above the warning line, 2 000 µs is not', () => {
    const s = fleetSummary([dev({ syncErrUs: -3000 }), dev({ syncErrUs: 500 })]);
    expect(s.worstSyncUs).toBe(3000);
    expect(nb(fmtSync(s.worstSyncUs!, 'en'))).toBe('3.0 ms');
    expect(s.worstSyncUs! > 2000).toBe(true);
    expect(fleetSummary([dev({ syncErrUs: 2000 })]).worstSyncUs! > 2000).toBe(false);
  });

  it('lists at most four props needing a charge, lowest first', () => {
    const rows = [40, 12, 30, 5, 25, 33].map((p) => dev({ batteryPct: p }));
    expect(attentionProps(rows).map((d) => d.batteryPct)).toEqual([5, 12, 25, 30]);
  });
});

const entry = (id: string, p: Partial<ShowEntry> = {}): ShowEntry =>
  ({ id, name: `Show ${id}`, showId: `s-${id}`, durationMs: 60000, importedAt: 0, lastOpenedAt: 0, ...p }) as ShowEntry;
const item = (i: number, missing = false) => ({
  id: `it${i}`,
  showId: `e${i}`,
  kind: 'show' as const,
  name: `Item ${i}`,
  durationMs: 1000 * i,
  missing,
  notes: '',
  brightness: null,
  latencyAdjustMs: 0,
  after: 'go' as const,
  gapMs: 0,
  status: '',
});
const run = (index: number, phase: SetListRun['phase'], items = [item(1), item(2), item(3)]): SetListRun =>
  ({ setId: 'set', name: 'Friday', notes: '', index, count: items.length, phase, items }) as SetListRun;
const LIB = [entry('e1'), entry('e2'), entry('e3', { lastOpenedAt: 50 }), entry('e4', { importedAt: 90 })];
const SET: SetList = {
  id: 'l',
  name: 'Saturday',
  notes: '',
  items: [
    { id: 'x', showId: 'e2', kind: 'show', notes: '', brightness: null, latencyAdjustMs: 0, after: 'go', gapMs: 0 },
  ],
  createdAt: 0,
  updatedAt: 0,
};
const OPEN = { name: 'Open one', durationMs: 5000, entry: entry('e4'), showId: 's-e4' };

describe('next show', () => {
  it.each([
    ['playing at item 2 of 3 proposes item 3', run(1, 'playing'), 'Item 3', '3/3'],
    ['finished at item 2 of 3 proposes item 3', run(1, 'finished'), 'Item 3', '3/3'],
    ['ready at item 2 of 3 proposes item 2', run(1, 'ready'), 'Item 2', '2/3'],
    ['playing the last item proposes the last', run(2, 'playing'), 'Item 3', '3/3'],
  ])('a running set %s', (_name, r, name, position) => {
    expect(nextShow({ run: r, sets: [SET], library: LIB, session: OPEN })).toMatchObject({
      from: 'set',
      name,
      position,
      setName: 'Friday',
    });
  });

  it('skips a missing set item for the open show, then the first set list, then the most recent show', () => {
    const missing = run(1, 'playing', [item(1), item(2), item(3, true)]);
    expect(nextShow({ run: missing, sets: [SET], library: LIB, session: OPEN })).toMatchObject({
      from: 'open',
      name: 'Open one',
      entryId: 'e4',
    });
    expect(nextShow({ run: missing, sets: [SET], library: LIB, session: null })).toMatchObject({
      from: 'setlist',
      entryId: 'e2',
      setName: 'Saturday',
      position: '1/1',
    });
    const empty = { ...SET, items: [] };
    expect(nextShow({ run: null, sets: [empty], library: LIB, session: null })).toMatchObject({
      from: 'recent',
      entryId: 'e3',
    });
    // Never opened: the most recently imported.
    const fresh = [entry('a', { importedAt: 5 }), entry('b', { importedAt: 9 })];
    expect(nextShow({ run: null, sets: [], library: fresh, session: null })?.entryId).toBe('b');
    expect(nextShow({ run: null, sets: [], library: [], session: null })).toBeNull();
  });
});

describe('greeting', () => {
  it.each([
    [4, 'Good night'],
    [5, 'Good morning'],
    [10, 'Good morning'],
    [11, 'Good afternoon'],
    [17, 'Good afternoon'],
    [18, 'Good evening'],
    [0, 'Good night'],
  ])('at %s:59 or the full hour says %s', (hour, text) => {
    expect(translate('en', greetingKey(hour))).toBe(text);
  });

  it('greets the evening in screenshot mode at any hour', () => {
    expect([3, 8, 14].map((h) => translate('en', greetingKey(h, true)))).toEqual(Array(3).fill('Good evening'));
  });
});

describe('status line', () => {
  const gateOf = (red: number, amber: number, pending: number) => ({
    fleet: { red, amber, pending },
    gate: red > 0 ? ('partial' as const) : ('ready' as const),
  });
  const text = (l: ReturnType<typeof statusLine>) => translate('en', l.key, l.params);
  it.each([
    ['no prop online beats everything', { online: 0, lowBattery: 2 }, gateOf(2, 1, 0), 'No prop is online', 'danger'],
    [
      'low batteries come next',
      { online: 2, lowBattery: 2 },
      gateOf(2, 1, 0),
      'Charge your props (low battery: 2)',
      'warning',
    ],
    [
      'only pending reds ask to prepare',
      { online: 2, lowBattery: 0 },
      gateOf(2, 0, 2),
      'Show not prepared yet: tap Prepare (2)',
      'warning',
    ],
    [
      'a pending red with an amber asks to check',
      { online: 2, lowBattery: 0 },
      gateOf(1, 1, 1),
      'Check props before the show: 2',
      'warning',
    ],
    [
      'a red that is not pending asks to check',
      { online: 2, lowBattery: 0 },
      gateOf(2, 0, 1),
      'Check props before the show: 2',
      'warning',
    ],
    [
      'a ready gate is ready',
      { online: 2, lowBattery: 0 },
      gateOf(0, 1, 0),
      'Everything is ready for the show',
      'success',
    ],
    ['no open show is ready', { online: 1, lowBattery: 0 }, null, 'Everything is ready for the show', 'success'],
  ] as const)('%s', (_n, summary, open, want, tone) => {
    const l = statusLine(summary, open);
    expect([text(l), l.tone]).toEqual([want, tone]);
  });
});

describe('setup checklist', () => {
  const base: Parameters<typeof checklist>[0] = {
    library: [1],
    devices: [{ fw: '3.2.0' }],
    firmwareVersion: '3.2.0',
    successfulShows: 1,
    permissions: { states: { bluetooth: 'granted', location: 'not-required' } },
  };
  const done = (x: Partial<typeof base>) =>
    checklist({ ...base, ...x })
      .filter((i) => i.done)
      .map((i) => i.id);
  it('ticks each item by its own rule', () => {
    expect(done({})).toEqual(['show', 'pair', 'firmware', 'rehearsal', 'permissions']);
    expect(done({ library: [] })).not.toContain('show');
    expect(done({ devices: [] })).toEqual(['show', 'rehearsal', 'permissions']);
    expect(done({ devices: [{ fw: '3.2.0' }, { fw: '3.1.9' }] })).not.toContain('firmware');
    expect(done({ successfulShows: 0 })).not.toContain('rehearsal');
    expect(done({ permissions: { states: { bluetooth: 'denied' } } })).not.toContain('permissions');
    expect(done({ permissions: null })).toContain('permissions');
    // A back end answering without states (the browser's stand-in plugin) is not a crash.
    expect(done({ permissions: {} as never })).toContain('permissions');
  });
  it('hides when dismissed, complete or in screenshot mode', () => {
    const some = checklist({ ...base, library: [] });
    const all = checklist(base);
    expect(checklistShown(some, false, false)).toBe(true);
    expect(checklistShown(some, true, false)).toBe(false);
    expect(checklistShown(some, false, true)).toBe(false);
    expect(checklistShown(all, false, false)).toBe(false);
  });
});

describe('explore list', () => {
  it('holds only the general entries at first start, every registered one otherwise', () => {
    buildRegistry();
    const first = exploreEntries(true).map((e) => e.route.id);
    const later = exploreEntries(false).map((e) => e.route.id);
    expect(first).not.toContain('explore.autoshow');
    expect(first).not.toContain('explore.lightpaint');
    expect(later).toEqual(expect.arrayContaining([...first, 'explore.autoshow', 'explore.lightpaint']));
    // Only routes the registry has appear.
    expect(
      exploreEntries(
        false,
        allRoutes().filter((r) => r.id !== 'explore.tools'),
      ).map((e) => e.route.id),
    ).not.toContain('explore.tools');
  });
});

describe('demo preview', () => {
  it('places LEDs along the arm and caps the pixel ratio at 2', () => {
    expect(ledPlace(0, 10, 100)).toEqual({ r: 100 * (0.28 + 0.72 * 0.05), dot: 9 });
    expect(ledPlace(9, 60, 20).dot).toBe(1.5);
    expect(canvasPixels(300, 200, 3)).toEqual({ w: 600, h: 400, ratio: 2 });
    expect(canvasPixels(300, 200, 1)).toEqual({ w: 300, h: 200, ratio: 1 });
  });

  it('scores colour over grey and searches 12 % to 90 % in steps of 6 %', () => {
    expect(colourScore([Uint8Array.of(255, 0, 0)])).toBe(255 + 63.75);
    expect(colourScore([Uint8Array.of(200, 200, 200)])).toBe(50);
    const c = stillCandidates(10000);
    expect([c[0], c[1], c.at(-1), c.length]).toEqual([1200, 1800, 9000, 14]);
    // A red flash at 42 % wins over grey elsewhere; a tie keeps the earliest.
    const at = (t: number) => [t === 4200 ? Uint8Array.of(255, 0, 0) : Uint8Array.of(90, 90, 90)];
    expect(stillMoment(10000, at)).toBe(4200);
    expect(stillMoment(10000, () => [Uint8Array.of(1, 2, 3)])).toBe(1200);
  });
});
