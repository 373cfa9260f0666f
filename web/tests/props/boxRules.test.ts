// @vitest-environment happy-dom
// The show box's set-list rules and the pairing screen's stored network name.
import { describe, expect, it } from 'vitest';
import type { CueView } from '../../app/binding/api.gen';
import { loadPairSsid, ssidFromDiagnostics, storePairSsid, PAIR_STORAGE_KEY } from '../../app/screens/pair/model';
import {
  entryDuration,
  entryFromShow,
  secondsToMs,
  truncateUtf8,
  validateSetlist,
} from '../../app/screens/box/setlist';

const cue = (p: Partial<CueView> = {}): CueView => ({
  showId: 'a1b2c3d4',
  startMs: 0,
  durationMs: 0,
  loop: false,
  gapMs: 0,
  name: 'x',
  ...p,
});
const bytes = (s: string) => new TextEncoder().encode(s).length;

describe('name truncation', () => {
  it.each([
    ['a'.repeat(40), 'a'.repeat(32)],
    ['č'.repeat(20), 'č'.repeat(16)],
    ['a' + 'č'.repeat(20), 'a' + 'č'.repeat(15)],
    ['🎆'.repeat(9), '🎆'.repeat(8)],
    ['short', 'short'],
  ])('%s', (text, want) => {
    expect(truncateUtf8(text)).toBe(want);
    expect(bytes(truncateUtf8(text))).toBeLessThanOrEqual(32);
  });
  it('a new entry from a library show takes its id and the cut name', () => {
    expect(entryFromShow({ showId: 'deadbeef', name: 'b'.repeat(40) })).toEqual(
      cue({ showId: 'deadbeef', name: 'b'.repeat(32) }),
    );
  });
});

describe('set-list validation (first failure wins)', () => {
  it.each([
    [{ leadMs: 60_000, entries: [cue()] }, null],
    [{ leadMs: 60_001, entries: [cue()] }, { key: 'box.v.lead' }],
    [{ leadMs: -1, entries: [] }, { key: 'box.v.lead' }],
    [{ leadMs: 2.5, entries: [] }, { key: 'box.v.lead' }],
    [{ leadMs: 0, entries: Array.from({ length: 32 }, () => cue()) }, null],
    [{ leadMs: 0, entries: Array.from({ length: 33 }, () => cue({ showId: 'zz' })) }, { key: 'box.v.count' }],
    [
      { leadMs: 0, entries: [cue(), cue({ showId: '123456789' })] },
      { key: 'box.v.showId', params: { cue: 2 } },
    ],
    [{ leadMs: 0, entries: [cue({ showId: 'ABCDEF12' })] }, null],
    [
      { leadMs: 0, entries: [cue({ showId: '' })] },
      { key: 'box.v.showId', params: { cue: 1 } },
    ],
    [
      { leadMs: 0, entries: [cue({ loop: true, durationMs: 0 })] },
      { key: 'box.v.loop', params: { cue: 1 } },
    ],
    [{ leadMs: 0, entries: [cue({ loop: true, durationMs: 1000 })] }, null],
    [{ leadMs: 70_000, entries: [cue({ showId: 'x' })] }, { key: 'box.v.lead' }],
  ])('%o → %o', (sl, want) => {
    expect(validateSetlist(sl)).toEqual(want);
  });
});

describe('seconds fields and durations', () => {
  it.each([
    ['2,5', 2500],
    ['2.5', 2500],
    ['-3', 0],
    ['x', 0],
    ['', 0],
    ['0.0004', 0],
    ['12', 12000],
  ])('%j → %i ms', (text, ms) => {
    expect(secondsToMs(text)).toBe(ms);
  });
  it('an entry lasts its own length, else the library show from its start, else unknown', () => {
    const lib = [{ showId: 'ABCD', durationMs: 60_000 }];
    expect(entryDuration(cue({ durationMs: 5000 }), lib)).toBe(5000);
    expect(entryDuration(cue({ showId: 'abcd', startMs: 10_000 }), lib)).toBe(50_000);
    expect(entryDuration(cue({ showId: 'abcd', startMs: 90_000 }), lib)).toBe(0);
    expect(entryDuration(cue({ showId: 'ffff' }), lib)).toBeNull();
  });
});

describe('pairing network name', () => {
  it('stores the name only, as JSON', () => {
    storePairSsid('Stage WiFi');
    expect(localStorage.getItem(PAIR_STORAGE_KEY)).toBe('{"ssid":"Stage WiFi"}');
    expect(loadPairSsid()).toBe('Stage WiFi');
  });
  it.each([
    [{ platform: { wifiSsid: '"Venue"' } }, 'Venue'],
    [{ platform: { wifiSsid: '<unknown ssid>' } }, ''],
    [{ platform: { wifiSsid: '<UNKNOWN SSID>' } }, ''],
    [{ platform: {} }, ''],
    [null, ''],
  ])('diagnostics %o → %j', (d, want) => {
    expect(ssidFromDiagnostics(d)).toBe(want);
  });
});
