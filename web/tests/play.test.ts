// The Play screen's pure parts: slot readiness at its boundaries, the fleet and the gate, the
// marker sections, the bar lines and the show icon's hash.
import { describe, expect, it } from 'vitest';
import type { DeviceRow, SlotRow, UploadProgress } from '../app/binding/api.gen';
import { fleetReadiness, fmtSync, playGate, shortMac, slotReadiness, type Check } from '../app/screens/play/readiness';
import { countdownStep, FLASH_GREEN, FLASH_ORANGE } from '../app/screens/play/countdown';
import { barLines, markerSections } from '../app/screens/play/timeline';
import { fnv1a, iconLook } from '../app/screens/shows/icon';

const MAC = 'aa:bb:cc:dd:ee:01';
const device = (p: Partial<DeviceRow> = {}): DeviceRow =>
  ({
    mac: MAC,
    name: 'Hoop',
    online: true,
    fw: '3.2.0',
    batteryPct: 80,
    charging: null,
    syncErrUs: 300,
    pixelCount: 120,
    ...p,
  }) as DeviceRow;
const slot = (p: Partial<SlotRow> = {}): SlotRow =>
  ({ slot: 0, name: 'Hoop', mac: MAC, loaded: true, verify: null, pixelCount: 120, ...p }) as SlotRow;
const upload = (p: Partial<UploadProgress>): UploadProgress =>
  ({ mac: MAC, kind: 'show', state: 'uploading', sent: 0, total: 0, ...p }) as UploadProgress;

const check = (checks: Check[], id: Check['id']) => checks.find((c) => c.id === id);
const nb = (s: string) => s.replace(/\u00a0/g, ' ');

describe('slot readiness', () => {
  it.each([
    [15, null, 'red', 'chk.batteryLow'],
    [16, null, 'amber', 'chk.batteryLow'],
    [35, null, 'amber', 'chk.batteryLow'],
    [36, null, 'green', 'chk.battery'],
    [null, null, 'amber', 'chk.batteryUnknown'],
    [10, 'charging', 'green', 'chk.battery'],
  ] as const)('battery %s %% (%s) is %s', (pct, charging, level, key) => {
    const r = slotReadiness(slot(), device({ batteryPct: pct, charging }), undefined, '3.2.0');
    expect(check(r.checks, 'battery')).toMatchObject({ level, key });
  });

  it.each([
    [2000, 'green', '± 2.0 ms'],
    [2001, 'amber', '± 2.0 ms'],
    [5000, 'amber', '± 5.0 ms'],
    [5001, 'red', '± 5.0 ms'],
    [-4500, 'amber', '± 4.5 ms'],
    [800, 'green', '± 800 µs'],
  ] as const)('sync %s µs is %s, shown %s', (us, level, text) => {
    const c = check(slotReadiness(slot(), device({ syncErrUs: us }), undefined, '3.2.0').checks, 'sync');
    expect(c?.level).toBe(level);
    expect(nb(`± ${c?.params?.v}`)).toBe(text);
  });

  it('no sync value is red "Not synced"', () => {
    const c = check(slotReadiness(slot(), device({ syncErrUs: null }), undefined, '3.2.0').checks, 'sync');
    expect(c).toMatchObject({ level: 'red', key: 'chk.unsynced' });
  });

  it.each([
    ['2.9', '3.2.0', { level: 'red', key: 'chk.fwIncompatible', params: { v: '2.9' } }],
    ['3.1.0', '3.2.0', { level: 'amber', key: 'chk.fwOld', params: { v: '3.1.0' } }],
    ['v3.2', '3.2.0', undefined],
    ['3.3.1', '3.2.0', undefined],
    ['garbage', '3.2.0', undefined],
    ['3.1.0', '', undefined],
  ] as const)('firmware %s under %s', (fw, carried, want) => {
    const c = check(slotReadiness(slot(), device({ fw }), undefined, carried).checks, 'fw');
    if (want) expect(c).toMatchObject(want);
    else expect(c).toBeUndefined();
  });

  it('LED counts: flagged only when both are known and differ', () => {
    const px = (dev: number | null, s: number) =>
      check(slotReadiness(slot({ pixelCount: s }), device({ pixelCount: dev }), undefined, '3.2.0').checks, 'pixels');
    expect(px(144, 120)).toMatchObject({ level: 'amber', params: { dev: 144, slot: 120 } });
    expect([px(120, 120), px(null, 120), px(144, 0)]).toEqual([undefined, undefined, undefined]);
  });

  it('unassigned and offline stop the checks; an upload with no total is at 0 %', () => {
    expect(slotReadiness(slot({ mac: null }), undefined, undefined, '3.2.0').checks).toEqual([
      { id: 'assign', level: 'red', key: 'chk.unassigned' },
    ]);
    expect(slotReadiness(slot(), device({ online: false }), undefined, '3.2.0').checks).toEqual([
      { id: 'online', level: 'red', key: 'chk.offline' },
    ]);
    const up = slotReadiness(slot({ loaded: false }), device(), upload({ total: 0 }), '3.2.0');
    expect(check(up.checks, 'upload')).toMatchObject({ level: 'amber', params: { p: 0 } });
    expect(check(up.checks, 'show')).toBeUndefined();
    const half = slotReadiness(slot({ loaded: false }), device(), upload({ sent: 999, total: 2000 }), '3.2.0');
    expect(check(half.checks, 'upload')?.params).toEqual({ p: 49 });
    const failed = slotReadiness(slot({ loaded: false }), device(), upload({ state: 'failed' }), '3.2.0');
    expect([failed.level, failed.pending]).toEqual(['red', false]);
  });

  it('a slot that only needs its show is pending; a mismatched hash is not', () => {
    const r = slotReadiness(slot({ loaded: false }), device(), undefined, '3.2.0');
    expect([r.level, r.pending]).toEqual(['red', true]);
    const bad = slotReadiness(
      slot({ verify: { status: 'mismatch' } as SlotRow['verify'] }),
      device(),
      undefined,
      '3.2.0',
    );
    expect([bad.level, bad.pending]).toEqual(['red', false]);
    const ok = slotReadiness(slot({ verify: { status: 'ok' } as SlotRow['verify'] }), device(), undefined, '3.2.0');
    expect([ok.level, check(ok.checks, 'sha')?.key]).toEqual(['green', 'chk.shaOk']);
  });
});

describe('fleet and gate', () => {
  const macs = ['m0', 'm1', 'm2'];
  const byMac = Object.fromEntries(macs.map((m) => [m, device({ mac: m })]));
  const fleet = (loaded: boolean[]) =>
    fleetReadiness(
      { slots: loaded.map((l, i) => slot({ slot: i, mac: macs[i] as string, loaded: l })) },
      byMac,
      {},
      '3.2.0',
    );

  it.each([
    ['no slots', [], 'ready'],
    ['all loaded', [true, true, true], 'ready'],
    ['none loaded', [false, false, false], 'none'],
    ['partly loaded', [true, false, false], 'partial'],
  ] as const)('%s: gate %s', (_n, loaded, gate) => {
    expect(playGate(fleet([...loaded]))).toBe(gate);
  });

  it('counts the slots per level, the pending ones and those that need an upload', () => {
    expect(fleet([true, false, false])).toMatchObject({
      total: 3,
      green: 1,
      amber: 0,
      red: 2,
      pending: 2,
      needsUpload: 2,
      level: 'red',
    });
  });
});

describe('formats', () => {
  it('sync in both languages and the short MAC', () => {
    expect(nb(fmtSync(-4500, 'cs'))).toBe('4,5 ms');
    expect(nb(fmtSync(999, 'en'))).toBe('999 µs');
    expect(shortMac(MAC)).toBe('dd:ee:01');
  });
});

describe('timeline', () => {
  const m = (tMs: number, endMs: number | null = null, label = `m${tMs}`) => ({ tMs, endMs, label, color: '#fff' });
  it('markers at 0, 10 000 and 10 000 in a 30 000 ms show', () => {
    expect(
      markerSections([m(10000, null, 'b'), m(0, null, 'a'), m(10000, null, 'c')], 30000).map((s) => [
        s.label,
        s.startMs,
        s.endMs,
      ]),
    ).toEqual([
      ['a', 0, 10000],
      ['b', 10000, 30000],
      ['c', 10000, 30000],
    ]);
  });

  it('own ends are clipped; empty and late sections dropped', () => {
    expect(markerSections([m(1000, 50000), m(2000, 2000), m(40000)], 30000).map((s) => [s.startMs, s.endMs])).toEqual([
      [1000, 30000],
    ]);
    expect(markerSections(null, 30000)).toEqual([]);
  });

  it('bar lines at 120 bpm in 4/4 every 2 000 ms, at most 400, none without a tempo', () => {
    const lines = barLines({ bpm: 120, beatsPerBar: 4, tempoOffsetMs: 0 }, 10000);
    expect(lines.map((l) => l.ms)).toEqual([0, 2000, 4000, 6000, 8000]);
    expect(lines.map((l) => l.major)).toEqual([true, false, false, false, true]);
    expect(barLines({ bpm: 120, beatsPerBar: null, tempoOffsetMs: null }, 30 * 60 * 1000)).toHaveLength(400);
    expect(barLines({ bpm: 120, beatsPerBar: 4, tempoOffsetMs: -3000 }, 6000).map((l) => l.ms)).toEqual([
      1000, 3000, 5000,
    ]);
    expect(barLines({ bpm: null, beatsPerBar: 4, tempoOffsetMs: 0 }, 10000)).toEqual([]);
  });
});

describe('show icon', () => {
  it('hashes with FNV-1a and picks two colours and 3 to 6 petals', () => {
    // the published FNV-1a 32-bit test values
    expect([fnv1a(''), fnv1a('a'), fnv1a('foobar')]).toEqual([0x811c9dc5, 0xe40c292c, 0xbf9cf968]);
    for (const name of ['Fire', 'Oheň', 'demo', 'x']) {
      const look = iconLook(name);
      expect(look.a).not.toBe(look.b);
      expect(look.petals).toBeGreaterThanOrEqual(3);
      expect(look.petals).toBeLessThanOrEqual(6);
    }
  });
});

describe('countdown steps', () => {
  it.each([
    ['a full first second flashes orange', null, 3000, 3, FLASH_ORANGE],
    ['joined with 0.5 s left of a second: no flash', null, 2500, 3, null],
    ['joined with 0.8 s left still flashes', null, 2800, 3, FLASH_ORANGE],
    ['the last second flashes green', 2, 1000, 1, FLASH_GREEN],
    ['the same second again: nothing', 3, 2900, 3, null],
  ] as const)('%s', (_n, prev, rem, n, flash) => {
    expect(countdownStep(prev, rem)).toMatchObject({ n, flash, ended: false });
  });

  it('ends once, when the last second runs out', () => {
    expect(countdownStep(1, 0)).toEqual({ n: 0, flash: null, ended: true });
    expect(countdownStep(null, 0)).toEqual({ n: 0, flash: null, ended: false });
  });
});
