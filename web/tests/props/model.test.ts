// The Props screen's rules: status and battery chips, radar places, the radio form and its
// warnings, the OTA counts and the legacy upgrade states.
import { describe, expect, it } from 'vitest';
import type { DeviceRow } from '../../app/binding/api.gen';
import {
  batteryTone,
  canApply,
  evalLegacy,
  fmtAgo,
  fnv1a,
  mergeLegacy,
  otaSummary,
  radarPlace,
  radioValid,
  radioWarnings,
  statusChip,
  type LegacyState,
} from '../../app/screens/props/model';

const row = (p: Partial<DeviceRow>): DeviceRow => ({ mac: 'aa:bb:cc:dd:ee:01', online: true, ...p }) as DeviceRow;

describe('status chip', () => {
  it.each([
    [59_000, '59 s'],
    [59_999, '59 s'],
    [125_000, '2 min'],
    [3_700_000, '1 h 1 min'],
  ])('offline seen %i ms ago shows %s', (ms, t) => {
    expect(statusChip(row({ online: false, lastSeenMs: ms }), false)).toEqual({
      key: 'props.seenAgo',
      params: { t },
      tone: 'neutral',
    });
    expect(fmtAgo(ms)).toBe(t);
  });

  it.each([
    [{ state: 'error' }, false, 'props.notInShow', 'neutral'],
    [{ state: 'error' }, true, 'dev.state.error', 'danger'],
    [{ state: 'playing', renderMode: 'wrong_show' }, false, 'props.notInShow', 'neutral'],
    [{ state: 'playing' }, false, 'dev.state.playing', 'success'],
    [{ state: 'live' }, true, 'dev.state.live', 'success'],
    [{ state: 'armed' }, true, 'dev.state.armed', 'info'],
    [{ state: 'ota' }, false, 'dev.state.updating', 'info'],
  ] as const)('%o assigned %s → %s', (p, assigned, key, tone) => {
    expect(statusChip(row(p as Partial<DeviceRow>), assigned)).toMatchObject({ key, tone });
  });

  it('no chip when idle or without a state; an unknown state is shown as sent', () => {
    expect(statusChip(row({ state: 'idle' }), false)).toBeNull();
    expect(statusChip(row({ state: null }), false)).toBeNull();
    expect(statusChip(row({ state: 'booting' as never }), false)).toMatchObject({ raw: 'booting' });
  });
});

describe('battery chip tone', () => {
  it.each([
    [12, 'charging', 'info'],
    [12, 'full', 'info'],
    [12, 'no', 'danger'],
    [15, null, 'danger'],
    [30, 'no', 'warning'],
    [36, 'no', 'neutral'],
    [null, 'charging', 'neutral'],
  ] as const)('%s %% %s → %s', (batteryPct, charging, tone) => {
    expect(batteryTone({ batteryPct, charging })).toBe(tone);
  });
});

describe('radar', () => {
  it('hashes with FNV-1a 32', () => {
    expect(fnv1a('')).toBe(0x811c9dc5);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
  });
  it.each([
    ['aa:bb:cc:dd:ee:01', 0],
    ['aa:bb:cc:dd:ee:01', 3],
    ['24:6f:28:00:00:0a', 1],
  ])('places %s at index %i from its hash', (mac, i) => {
    const h = fnv1a(mac);
    const p = radarPlace(mac, i);
    expect(p.angle).toBe(((h % 360) + i * 47) % 360);
    expect(p.dist).toBeCloseTo(0.42 + ((h >>> 9) % 40) / 100, 12);
    expect(p.dist).toBeGreaterThanOrEqual(0.42);
    expect(p.dist).toBeLessThan(0.82);
  });
  it('gives fixed places for fixed MACs', () => {
    expect(radarPlace('foobar', 0).angle).toBe(0xbf9cf968 % 360);
    expect(radarPlace('foobar', 2).angle).toBe(((0xbf9cf968 % 360) + 94) % 360);
    expect(radarPlace('foobar', 0).dist).toBeCloseTo(0.42 + ((0xbf9cf968 >>> 9) % 40) / 100, 12);
  });
});

describe('radio form', () => {
  const wifi = { mode: 'wifi' as const, channel: 6, group: 0 };
  const espnow = { mode: 'espnow' as const, channel: 6, group: 0 };
  it.each([
    ['0', '0', false],
    ['1', '0', true],
    ['13', '65535', true],
    ['14', '0', false],
    ['6', '-1', false],
    ['6', '65536', false],
    ['6', '70000', false],
    ['6.5', '0', false],
    ['', '0', false],
    ['6', '', false],
    [' 6 ', '0', true],
  ])('channel %j group %j valid: %s', (channel, group, ok) => {
    expect(radioValid({ mode: 'wifi', channel, group })).toBe(ok);
  });

  it.each([
    [wifi, { mode: 'espnow', channel: '6', group: '0' }, ['leave', 'channel', 'reboot']],
    [wifi, { mode: 'espnow', channel: '6', group: '3' }, ['leave', 'channel', 'group', 'reboot']],
    [espnow, { mode: 'espnow', channel: '6', group: '0' }, ['channel']],
    [espnow, { mode: 'espnow', channel: '11', group: '2' }, ['channel', 'group', 'reboot']],
    [espnow, { mode: 'wifi', channel: '6', group: '0' }, ['rejoin', 'reboot']],
    [wifi, { mode: 'wifi', channel: '6', group: '0' }, []],
  ] as const)('warnings in order from %o to %o', (st, f, want) => {
    expect(radioWarnings(st, f)).toEqual(want);
  });

  it('Apply waits for the leave-router switch, a change, a valid form and an online prop', () => {
    const leave = { mode: 'espnow' as const, channel: '6', group: '0' };
    expect(canApply(wifi, leave, false, true)).toBe(false);
    expect(canApply(wifi, leave, true, true)).toBe(true);
    expect(canApply(wifi, leave, true, false)).toBe(false);
    expect(canApply(wifi, { mode: 'wifi', channel: '6', group: '0' }, true, true)).toBe(false);
    expect(canApply(wifi, { mode: 'wifi', channel: '14', group: '0' }, true, true)).toBe(false);
    expect(canApply(espnow, { mode: 'espnow', channel: '1', group: '0' }, false, true)).toBe(true);
  });
});

describe('OTA summary', () => {
  it('counts ok, skipped and failed rows and keeps the errors', () => {
    const r = (ok: boolean, skipped: boolean, error: string | null = null) =>
      ({ mac: 'm', ok, skipped, error }) as never;
    expect(
      otaSummary([r(true, false), r(true, true), r(false, false, 'x'), r(false, false, 'y'), r(true, false)]),
    ).toEqual({ ok: 2, skip: 1, fail: 2, errors: ['x', 'y'] });
  });
});

describe('legacy upgrade states', () => {
  const started: Record<string, LegacyState> = { 'aa:bb:cc:00:00:01': { s: 'upgrading', at: 1000 } };
  const dev = (p: Partial<DeviceRow>) => row({ mac: 'AA-BB-CC-00-00-01', source: 'hello', fw: '3.1.0', ...p });
  it('is done when a FW ≥ 3 row of the same MAC is online', () => {
    expect(evalLegacy(started, [dev({})], 2000)).toEqual({ 'aa:bb:cc:00:00:01': { s: 'done', fw: '3.1.0' } });
  });
  it.each([[dev({ fw: '2.15' })], [dev({ online: false })], [dev({ source: 'legacy' as never })]])(
    'stays upgrading for %o',
    (d) => {
      expect(evalLegacy(started, [d], 2000)).toEqual(started);
    },
  );
  it('times out at 150 s and not at 149.9 s', () => {
    expect(evalLegacy(started, [], 1000 + 149_900)).toEqual(started);
    expect(evalLegacy(started, [], 1000 + 150_000)).toEqual({ 'aa:bb:cc:00:00:01': { s: 'timeout' } });
  });
  it('merges new rows in front, replacing a known MAC', () => {
    const known = [
      { mac: 'a', ip: '1' },
      { mac: 'b', ip: '2' },
    ];
    expect(
      mergeLegacy(known, [
        { mac: 'B', ip: '9' },
        { mac: 'c', ip: '3' },
      ]),
    ).toEqual([
      { mac: 'B', ip: '9' },
      { mac: 'c', ip: '3' },
      { mac: 'a', ip: '1' },
    ]);
  });
});
